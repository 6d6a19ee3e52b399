// "--repair": the body decoded as far as it goes, cut after its last whole tag, ended with an
// End tag, its header made true, and compressed again as "-r" would compress it.
#include "front/repair.h"

#include "front/smallest.h"
#include "platform/io.h"
#include "platform/text.h"
#include "print/report.h"
#include "stage/staging.h"
#include "swf/output.h"
#include "swf/projector.h"
#include "swf/salvage.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Adds a line of what was repaired.
__attribute__((format(printf, 2, 3))) void repaired(Conversion &c, const char *format, ...) {
    if (c.repair_count == Conversion::max_repairs) {
        return;
    }
    va_list args;
    va_start(args, format);
    // The analyzer of clang 14 does not see the va_start just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    vsnprintf(c.repairs[c.repair_count++], sizeof c.repairs[0], format, args);
    va_end(args);
}

unsigned long long ull(uint64_t n) {
    return static_cast<unsigned long long>(n);
}

// The form that the repaired movie is written in: the input's own without an option.
Target target_for(const Request &req, SwfKind kind) {
    if (!req.own_form) {
        return req.target;
    }
    if (swf_kind_uncompressed(kind)) {
        return TARGET_FWS;
    }
    return kind == SWF_KIND_ZWS ? TARGET_ZWS : TARGET_CWS;
}

// The lines of the body's reading: the stream, the bytes after it, the LZMA length field, and
// what decoded beyond the header's length.
void reading_lines(SwfKind kind, uint64_t expected, const Salvaged &s, Conversion &c) {
    const char *data = kind == SWF_KIND_ZWS ? "LZMA" : "zlib";
    bool stored = swf_kind_uncompressed(kind);
    bool whole = s.stop == SALVAGE_STREAM_END ||
                 (kind == SWF_KIND_ZWS && s.stop == SALVAGE_CUT && s.decoded >= expected);
    if (!stored && s.stop == SALVAGE_CHECK) {
        repaired(c, "zlib checksum (Adler-32) of the data is wrong");
    } else if (!stored && !whole) {
        repaired(c, "%s data %s at byte %llu of the file; %llu bytes expected, %llu decoded", data,
                 s.stop == SALVAGE_CUT ? "cut" : "corrupt", ull(s.stopped_at), ull(expected),
                 ull(s.decoded));
    }
    if (s.trailing > 0) {
        repaired(c, "%llu bytes after the compressed data dropped", ull(s.trailing));
    }
    if (s.has_lzma_field && s.lzma_field != s.lzma_data) {
        repaired(c, "LZMA length field %llu -> %llu", ull(s.lzma_field), ull(s.lzma_data));
    }
    if (s.decoded > expected) {
        repaired(c, "%llu bytes beyond the header's length dropped", ull(s.decoded - expected));
    }
}

// Writes the movie's new end, frame count and header into `fd`, which holds its body at byte 8,
// and adds the lines that say so.
Failure mend(int fd, SwfHeader header, const TagCut &cut, Conversion &c) {
    uint64_t length = 8 + cut.kept;
    if (cut.cut_tag > 0) {
        repaired(c, "a cut tag dropped after byte %llu (%llu bytes)", ull(length),
                 ull(cut.cut_tag));
    }
    if (cut.has_end && cut.after_end > 0) {
        repaired(c, "%llu bytes after the End tag dropped", ull(cut.after_end));
    }
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        return failure(FAILED_WRITE, errno);
    }
    if (!cut.has_end) {
        static const unsigned char end_tag[2] = {0, 0};
        if (pwrite(fd, end_tag, 2, static_cast<off_t>(length)) != 2) {
            return failure(FAILED_WRITE, errno);
        }
        length += 2;
        repaired(c, "End tag added");
        // A movie cut before its End tag has the frames it kept, at least one.
        uint64_t frames = cut.show_frames > 0 ? cut.show_frames : 1;
        if (frames < cut.frame_count) {
            unsigned char count[2] = {static_cast<unsigned char>(frames),
                                      static_cast<unsigned char>(frames >> 8)};
            if (pwrite(fd, count, 2, static_cast<off_t>(8 + cut.frame_end - 2)) != 2) {
                return failure(FAILED_WRITE, errno);
            }
            repaired(c, "frame count %u -> %llu", static_cast<unsigned>(cut.frame_count),
                     ull(frames));
        }
    }
    uint32_t declared = swf_file_length(header);
    if (declared != length) {
        repaired(c, "length %llu -> %llu", ull(declared), ull(length));
    }
    header.signature[0] = swf_uncompressed_letter(header);
    set_swf_file_length(header, static_cast<uint32_t>(length));
    if (pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return failure(FAILED_WRITE, errno);
    }
    return no_failure();
}

// Copies the input, from its start, into the staged result as it is.
Failure copy_as_it_is(Job &job, const char *path) {
    if (!source_seek(job.src, 0) || ftruncate(temp_fd, 0) != 0 ||
        lseek(temp_fd, 0, SEEK_SET) != 0) {
        return failure(FAILED_READ, errno, path);
    }
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = source_read(job.src, buf, sizeof buf);
        if (n < 0) {
            return failure(FAILED_READ, errno, path);
        }
        if (n == 0) {
            return no_failure();
        }
        if (!full_write(temp_fd, buf, static_cast<size_t>(n))) {
            return failure(FAILED_WRITE, errno);
        }
    }
}

// Compresses the repaired movie of `stage_fd` into the staged result as "-r" would.
Failure compress_repaired(const Request &req, Job &job, int stage_fd, Target target) {
    Source stage = source_none();
    stage.progress = job.src.progress;
    source_adopt(stage, stage_fd, INPUT_FILE);
    SwfHeader header{};
    SwfKind kind = SWF_KIND_NONE;
    if (!source_seek(stage, 0)) {
        return failure(FAILED_READ, errno, req.input);
    }
    Failure f = read_swf_header(stage, req.input, &header, &kind);
    if (failed(f)) {
        return f;
    }
    Output out = output_to_file(temp_fd);
    out.say = nullptr;
    if (target == TARGET_ZWS) {
        return compress_zws(stage, header, req.level, out, req.input);
    }
    if (target == TARGET_SMALLEST) {
        return compress_smallest(stage, header, out, req.input, *job.line);
    }
    return compress_cws(stage, header, req.level, out, req.input);
}

} // namespace

Failure repair_movie(const Request &req, Job &job, Conversion &c) {
    SwfHeader header{};
    SwfKind kind = SWF_KIND_NONE;
    Failure f = read_swf_header(job.src, req.input, &header, &kind);
    if (f.kind == FAILED_HEADER) {
        return failure(FAILED_NOTHING_TO_REPAIR, REPAIR_NO_HEADER, req.input);
    }
    if (failed(f)) {
        return f;
    }
    if (kind == SWF_KIND_NONE) {
        // An executable's movie is no repair's business.
        return projector_magic(reinterpret_cast<const unsigned char *>(&header), sizeof header)
                   ? failure(FAILED_NOT_FLASH)
                   : failure(FAILED_NOTHING_TO_REPAIR, REPAIR_SIGNATURE, req.input);
    }
    c.has_from = true;
    c.from = kind;
    if (header.version == 0) {
        return failure(FAILED_NOTHING_TO_REPAIR, REPAIR_VERSION_0, req.input);
    }
    Target target = target_for(req, kind);
    if (target == TARGET_ZWS && swf_kind_scaleform(kind)) {
        return failure(FAILED_SCALEFORM_LZMA);
    }
    if (target == TARGET_ZWS && header.version < swf_min_version(SWF_KIND_ZWS)) {
        return failure(FAILED_LZMA_VERSION);
    }
    // The repaired movie, uncompressed: the result itself, or a first stage to compress from.
    int body_fd = temp_fd;
    if (target != TARGET_FWS) {
        f = job_stage_first(job, FIRST_STAGE_UNNAMED);
        if (failed(f)) {
            return f;
        }
        body_fd = job.staging.stage_fd;
    }
    uint64_t size = 0;
    progress_begin(*job.line, file_size(job.src.fd, &size) ? size : 0,
                   target == TARGET_FWS ? 1 : 2);
    Salvaged s{};
    f = salvage_body(job.src, header, req.input, body_fd, &s);
    if (failed(f)) {
        return f;
    }
    uint32_t declared = swf_file_length(header);
    uint64_t expected = declared >= 8 ? declared - 8ULL : 0;
    uint64_t body = s.decoded < expected ? s.decoded : expected;
    TagCut cut{};
    f = salvage_tags(body_fd, body, req.input, &cut);
    if (failed(f)) {
        return f;
    }
    if (!cut.frame_header) {
        return failure(FAILED_NOTHING_TO_REPAIR, REPAIR_NO_FRAME_HEADER, req.input);
    }
    reading_lines(kind, expected, s, c);
    f = mend(body_fd, header, cut, c);
    if (failed(f)) {
        return f;
    }
    if (c.repair_count == 0 && req.own_form) {
        // Nothing to mend: the movie as it is.
        return copy_as_it_is(job, req.input);
    }
    if (target == TARGET_FWS) {
        return no_failure();
    }
    progress_next_pass(*job.line, 8 + cut.kept);
    return compress_repaired(req, job, body_fd, target);
}

void print_repairs(const char *path, const Conversion &c) {
    std::string shown = name_on(2, path);
    for (size_t i = 0; i < c.repair_count; i++) {
        print_message("%s: repaired: %s\n", shown.c_str(), c.repairs[i]);
    }
}
