// One file checked: opened as the modes that only read open it, decoded into the tag walk, and
// judged, with its facts and warnings kept as they are found.
#include "front/check_file.h"

#include "platform/archive.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include "platform/digest.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "print/progress.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t piece = 65536;

} // namespace

int own_descriptor(const char *path) {
    if (strcmp(path, "-") == 0 || strcmp(path, "/dev/stdin") == 0) {
        return 0;
    }
    static const char *const prefixes[] = {"/dev/fd/", "/proc/self/fd/"};
    for (const char *prefix : prefixes) {
        size_t len = strlen(prefix);
        if (strncmp(path, prefix, len) != 0) {
            continue;
        }
        const char *digits = path + len;
        size_t count = strspn(digits, "0123456789");
        if (count == 0 || count > 9 || digits[count] != '\0') {
            return -1;
        }
        return atoi(digits);
    }
    return -1;
}

// Makes `path` the input. A regular file or a block device is read directly, and nothing else
// named in a directory is opened at all, whatever is swapped meanwhile: a FIFO, a socket or a
// character device is not a regular file. The user's own descriptors are read as streams where
// they stand (only a file read from its start is a file), duplicated, never opened by name.
Failure open_checked(Source &src, const char *path, InFolder in) {
    struct stat st {};
    if (in.dir_fd >= 0) {
        int fd = open_input_at(in.dir_fd, in.name, LINKS_REFUSED, &st);
        if (fd < 0) {
            return failure(errno == ESPIPE ? FAILED_NOT_REGULAR : FAILED_OPEN, errno);
        }
        source_adopt(src, fd, INPUT_FILE);
        return no_failure();
    }
    int own = own_descriptor(path);
    if (own >= 0) {
        int fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            return failure(FAILED_OPEN, errno);
        }
        if (fstat(fd, &st) != 0) {
            int err = errno;
            close(fd);
            return failure(FAILED_OPEN, err);
        }
        bool from_start =
            (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && lseek(fd, 0, SEEK_CUR) == 0;
        source_adopt(src, fd, from_start ? INPUT_FILE : INPUT_STREAM);
        return no_failure();
    }
    int fd = open_input(path, LINKS_FOLLOWED, &st);
    if (fd < 0) {
        return failure(errno == ESPIPE ? FAILED_NOT_REGULAR : FAILED_OPEN, errno);
    }
    source_adopt(src, fd, INPUT_FILE);
    return no_failure();
}

void close_checked(Source &src) {
    if (src.fd >= 0) {
        close(src.fd);
        src.fd = -1;
    }
}

namespace {

// Reads the next piece of the input into `buf` (`piece` bytes), its length into `n`, 0 at the
// end. Past `bound` bytes of the input it fails as `too_large`.
Failure next_piece(Source &src, unsigned char *buf, uint64_t bound, FailureKind too_large,
                   size_t *n, const char *path = nullptr) {
    ssize_t got = source_read(src, buf, piece);
    if (got < 0) {
        return failure(FAILED_READ, errno);
    }
    if (src.consumed > bound) {
        return failure(too_large, 0, path);
    }
    *n = static_cast<size_t>(got);
    return no_failure();
}

// Walks an uncompressed movie, after its `header`, as it is read; its length goes into `length`.
Failure walk_uncompressed(Source &src, const SwfHeader &header, const Output &out,
                          uint64_t *length) {
    Failure f = output_write(out, &header, sizeof header);
    unsigned char buf[piece];
    size_t n = 0;
    while (!failed(f)) {
        f = next_piece(src, buf, 0xFFFFFFFFULL, FAILED_TOO_LARGE_IN, &n);
        if (failed(f) || n == 0) {
            break;
        }
        f = output_write(out, buf, n);
    }
    if (!failed(f)) {
        *length = src.consumed;
    }
    return f;
}

void warn(MovieFacts &f, const char *format, ...) __attribute__((format(printf, 2, 3)));

void warn(MovieFacts &f, const char *format, ...) {
    char *text = f.warnings[f.warning_count < MovieFacts::max_warnings ? f.warning_count++ : 0];
    va_list args;
    va_start(args, format);
    // The analyzer of clang 14 does not see the va_start just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    vsnprintf(text, sizeof f.warnings[0], format, args);
    va_end(args);
}

// Reads the ZWS's length field of its LZMA data, when the file is long enough to have one.
void read_lzma_length(const Source &src, MovieFacts &f) {
    unsigned char field[4];
    if (pread(src.fd, field, sizeof field, static_cast<off_t>(src.base + 8)) == sizeof field &&
        (src.end == 0 || src.end - src.base >= 12)) {
        f.has_lzma_length = true;
        f.lzma_length = get_le32(field);
    }
}

Failure judge(MovieFacts &f, const Decoded &found) {
    if (f.walk.error == WALK_FRAME_HEADER_SHORT) {
        return failure(FAILED_FRAME_HEADER);
    }
    if (f.walk.error == WALK_TAG_PAST_END) {
        return failure(FAILED_TAG_PAST_END, 0, nullptr, f.walk.bad_tag_at);
    }
    if (f.version < swf_min_version(f.kind)) {
        warn(f, "%s needs SWF version %u or later", swf_form_name(f.kind), swf_min_version(f.kind));
    }
    if (f.declared_length != f.movie_length) {
        warn(f, "the header gives %lu bytes; the movie is %llu bytes",
             static_cast<unsigned long>(f.declared_length),
             static_cast<unsigned long long>(f.movie_length));
    }
    if (f.kind == SWF_KIND_ZWS && f.lzma_length != found.lzma_data) {
        warn(f, "the LZMA length field gives %lu bytes; the data is %llu bytes",
             static_cast<unsigned long>(f.lzma_length),
             static_cast<unsigned long long>(found.lzma_data));
    }
    if (f.trailing > 0) {
        warn(f, "%llu bytes after the compressed data",
             static_cast<unsigned long long>(f.trailing));
    }
    if (!f.walk.has_end) {
        warn(f, "no End tag");
    } else if (f.walk.after_end > 0) {
        warn(f, "%llu bytes after the End tag", static_cast<unsigned long long>(f.walk.after_end));
    }
    return no_failure();
}

// The digests of a check with --hash, and a descriptor of the input for the passes after it.
struct Hashes {
    const DigestCalls *calls;
    int fd; // -1 while none is open
    Digest movie;
    bool movie_is_stored; // one hash serves both: the stored bytes are the movie's
    // A stream with no descriptor (a member of an archive) is hashed as it is read, into
    // `stored`, and pulled again from its start only when the movie's digest needs a second pass.
    bool streamed;
    Digest *stored; // the stream's own digest, begun with its first byte
};

// Feeds `length` bytes of `fd` from `offset` on into `d`.
Failure hash_range(int fd, uint64_t offset, uint64_t length, Digest &d) {
    unsigned char buf[piece];
    while (length > 0) {
        size_t want = length < sizeof buf ? static_cast<size_t>(length) : sizeof buf;
        ssize_t n = pread(fd, buf, want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return failure(FAILED_READ, n < 0 ? errno : EIO);
        }
        digest_feed(d, buf, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return no_failure();
}

void finish_into(Digest &d, bool *has, char *hex) {
    digest_hex(d, hex);
    *has = true;
}

// Before the check: a stream is copied, so that both digests can be had; a whole file's stored
// bytes are hashed first, so that a movie that turns out damaged keeps them; the movie's digest
// follows what is decoded, an uncompressed movie's with its real length in its header.
Failure begin_hashes(Source &src, SwfHeader &as_read, MovieFacts &f, Output &out, Hashes &h) {
    if (src.pull != nullptr) {
        // check_source has hashed it from its first byte.
        h.streamed = true;
        h.stored = src.tee;
        // Until its end shows otherwise, an uncompressed movie is what is stored.
        h.movie_is_stored = swf_kind_uncompressed(swf_kind(as_read));
        if (!h.movie_is_stored) {
            digest_begin(h.movie, *h.calls);
            out.movie = &h.movie;
        }
        return no_failure();
    }
    if (src.is_stream) {
        // The copy is hashed whole.
        src.tee = nullptr;
        Failure failed_copy = copy_stream(src, &as_read, sizeof as_read, nullptr, &f.file_size);
        if (failed(failed_copy)) {
            return failed_copy;
        }
        f.has_file_size = true;
    }
    h.fd = dup(src.fd);
    if (h.fd < 0) {
        return failure(FAILED_READ, errno);
    }
    if (src.end == 0) {
        uint64_t size = 0;
        if (!file_size(h.fd, &size)) {
            return failure(FAILED_READ, errno);
        }
        Digest stored{};
        digest_begin(stored, *h.calls);
        Failure fh = hash_range(h.fd, 0, size, stored);
        if (failed(fh)) {
            return fh;
        }
        finish_into(stored, &f.has_sha256, f.sha256);
    }
    if (swf_kind_uncompressed(swf_kind(as_read))) {
        uint64_t real = 0;
        if (!source_length(src, &real)) {
            return failure(FAILED_READ, errno);
        }
        h.movie_is_stored = src.end == 0 && swf_file_length(as_read) == real;
        set_swf_file_length(as_read, static_cast<uint32_t>(real));
    }
    if (!h.movie_is_stored) {
        digest_begin(h.movie, *h.calls);
        out.movie = &h.movie;
    }
    return no_failure();
}

// The movie's digest, once it is whole: the stored bytes' when they are the movie.
void finish_movie_digest(MovieFacts &f, Hashes &h) {
    if (h.movie_is_stored) {
        f.has_movie_sha256 = f.has_sha256;
        memcpy(f.movie_sha256, f.sha256, sizeof f.sha256);
    } else {
        finish_into(h.movie, &f.has_movie_sha256, f.movie_sha256);
    }
}

// Reads the rest of a stream hashed as it is read, so that its digest is of all its bytes, and
// keeps that digest and its length.
Failure finish_streamed(Source &src, MovieFacts &f, Hashes &h) {
    Failure fs = source_skip_to_end(src);
    src.tee = nullptr;
    if (failed(fs)) {
        return fs;
    }
    f.file_size = src.consumed;
    f.has_file_size = true;
    finish_into(*h.stored, &f.has_sha256, f.sha256);
    return no_failure();
}

// The movie's digest of a stream hashed as it was read, whose length field was wrong: its
// header, with the real length, comes first, so the stream is read again from its start.
Failure hash_streamed_again(Source &src, const SwfHeader &header, uint64_t real, Hashes &h,
                            const char *path) {
    if (!source_rewind(src)) {
        return failure(FAILED_READ, errno);
    }
    src.progress = Progress{};
    SwfHeader fixed = header;
    set_swf_file_length(fixed, static_cast<uint32_t>(real));
    SwfHeader skipped{};
    if (source_read(src, &skipped, sizeof skipped) != static_cast<ssize_t>(sizeof skipped)) {
        return failure(FAILED_READ, EIO);
    }
    digest_begin(h.movie, *h.calls);
    if (!swf_kind_uncompressed(swf_kind(header))) {
        TagWalk scratch{};
        Output out = output_to_walk(&scratch);
        out.movie = &h.movie;
        Decoded again{};
        return decompress_movie(src, fixed, out, path, &again);
    }
    digest_feed(h.movie, &fixed, sizeof fixed);
    unsigned char buf[piece];
    for (uint64_t left = real - sizeof fixed; left > 0;) {
        ssize_t n =
            source_read(src, buf, left < sizeof buf ? static_cast<size_t>(left) : sizeof buf);
        if (n <= 0) {
            return failure(FAILED_READ, n < 0 ? errno : EIO);
        }
        digest_feed(h.movie, buf, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    return no_failure();
}

// The digests of a stream hashed as it was read, after its check.
Failure end_streamed(Source &src, const SwfHeader &header, MovieFacts &f, const Decoded &found,
                     Hashes &h, const char *path) {
    Failure fs = finish_streamed(src, f, h);
    if (failed(fs)) {
        return fs;
    }
    bool compressed = !swf_kind_uncompressed(f.kind);
    uint64_t real = compressed ? sizeof header + found.body : f.movie_length;
    if (static_cast<uint32_t>(real) != swf_file_length(header)) {
        fs = hash_streamed_again(src, header, real, h, path);
        if (failed(fs)) {
            return fs;
        }
        h.movie_is_stored = false;
    }
    finish_movie_digest(f, h);
    return no_failure();
}

// After the check: the movie's digest, again from its start when a compressed movie's length
// field was wrong (its header comes first), and the stored bytes of a movie inside another file.
Failure end_hashes(const Source &src, const SwfHeader &header, MovieFacts &f, const Decoded &found,
                   Hashes &h, const char *path) {
    bool compressed = !swf_kind_uncompressed(f.kind);
    uint64_t real = compressed ? sizeof header + found.body : f.movie_length;
    if (compressed && static_cast<uint32_t>(real) != swf_file_length(header)) {
        // The descriptor kept for the hashes reads it again.
        Source kept = src;
        kept.fd = h.fd;
        kept.progress = Progress{};
        SwfHeader fixed = header;
        set_swf_file_length(fixed, static_cast<uint32_t>(real));
        TagWalk scratch{};
        Output out = output_to_walk(&scratch);
        digest_begin(h.movie, *h.calls);
        out.movie = &h.movie;
        Decoded again{};
        Failure fa = decompress_again(kept, fixed, out, path, &again);
        if (failed(fa)) {
            return fa;
        }
    }
    if (src.end != 0) {
        // What --extract writes of it: a compressed movie up to the end of its data.
        uint64_t extent = compressed ? found.file_size - found.trailing : src.end - src.base;
        Digest stored{};
        digest_begin(stored, *h.calls);
        Failure fh = hash_range(h.fd, src.base, extent, stored);
        if (failed(fh)) {
            return fh;
        }
        finish_into(stored, &f.has_sha256, f.sha256);
    }
    finish_movie_digest(f, h);
    return no_failure();
}

// The check proper of check_movie, with the digests' descriptor in `hashes`.
Failure check_decoded(Source &src, const SwfHeader &header, MovieFacts &f, const char *path,
                      const CheckSetup &setup, TagWalk &walk, DataEnds data_ends, Hashes &hashes,
                      Decoded &found) {
    SwfKind kind = swf_kind(header);
    Output out = output_to_walk(&walk);
    SwfHeader as_read = header;
    Failure fail = no_failure();
    if (setup.digests != nullptr) {
        fail = begin_hashes(src, as_read, f, out, hashes);
        if (failed(fail)) {
            return fail;
        }
    }
    // A movie inside a larger file (a projector's, or one found at an offset): the size is the
    // whole file's, known from the start.
    bool whole_file_known = src.end != 0;
    if (swf_kind_uncompressed(kind)) {
        fail = walk_uncompressed(src, as_read, out, &f.movie_length);
        if (failed(fail)) {
            return fail;
        }
        if (!whole_file_known) {
            f.file_size = f.movie_length;
        }
    } else {
        if (kind == SWF_KIND_ZWS && src.is_stream) {
            // Known from here on, whatever the decoding finds.
            fail = copy_stream(src, &header, sizeof header, path, &f.file_size);
            if (failed(fail)) {
                return fail;
            }
            f.has_file_size = true;
        }
        if (kind == SWF_KIND_ZWS) {
            read_lzma_length(src, f);
        }
        fail = decompress_movie(src, header, out, path, &found);
        if (failed(fail)) {
            return fail;
        }
        if (!whole_file_known) {
            f.file_size = found.file_size;
        }
        f.movie_length = sizeof header + found.body;
        // Found inside another file, a movie ends where its data ends: what follows is not its.
        f.trailing = data_ends == DATA_ENDS_MOVIE ? 0 : found.trailing;
    }
    f.has_file_size = true;
    f.decoded = true;
    if (!whole_file_known) {
        f.stored_size = f.file_size;
    } else if (swf_kind_uncompressed(kind)) {
        f.stored_size = src.end - src.base;
    } else {
        f.stored_size = found.file_size - found.trailing;
    }
    progress_end(*setup.line);

    f.walk = walk_finish(walk);
    f.walked = true;
    if (hashes.streamed) {
        fail = end_streamed(src, header, f, found, hashes, path);
        if (failed(fail)) {
            return fail;
        }
    } else if (setup.digests != nullptr) {
        fail = end_hashes(src, header, f, found, hashes, path);
        if (failed(fail)) {
            return fail;
        }
    }
    return judge(f, found);
}

} // namespace

Failure copy_stream(Source &src, const void *head, size_t head_size, const char *path,
                    uint64_t *length) {
    int fd = make_unnamed_file();
    if (fd < 0) {
        return failure(FAILED_TEMP_CREATE, errno);
    }
    Failure f = no_failure();
    if (!full_write(fd, head, head_size)) {
        f = failure(FAILED_WRITE, errno);
    }
    unsigned char buf[piece];
    size_t n = 0;
    while (!failed(f)) {
        f = next_piece(src, buf, max_stream_length, FAILED_STREAM_TOO_LARGE, &n, path);
        if (failed(f) || n == 0) {
            break;
        }
        if (!full_write(fd, buf, n)) {
            f = failure(FAILED_WRITE, errno);
        }
    }
    if (!failed(f) && !seek_to(fd, static_cast<off_t>(head_size))) {
        f = failure(FAILED_WRITE, errno);
    }
    if (failed(f)) {
        close(fd);
        return f;
    }
    *length = src.consumed;
    close_checked(src);
    Progress progress = src.progress;
    source_adopt(src, fd, INPUT_FILE);
    src.progress = progress;
    src.consumed = head_size;
    return no_failure();
}

namespace {

// check_source's own work on the open input.
Failure check_open(Source &src, const char *path, MovieFacts &f, const CheckSetup &setup) {
    uint64_t size = 0;
    if (!src.is_stream && file_size(src.fd, &size)) {
        f.has_file_size = true;
        f.file_size = size;
    }
    SwfHeader header{};
    ssize_t n = source_read(src, &header, sizeof header);
    if (n < 0) {
        return failure(FAILED_READ, errno);
    }
    SwfKind kind = n == sizeof header ? swf_kind(header) : SWF_KIND_NONE;
    MovieSpan span{};
    if (kind == SWF_KIND_NONE) {
        Failure fp = probe_projector(src, path, &header, &span, &kind);
        if (failed(fp)) {
            return fp;
        }
    }
    if (kind == SWF_KIND_NONE && n == sizeof header && swf_encrypted_signature(header.signature)) {
        // What AIR's tools write: no movie to read, but no stranger either.
        return failure(FAILED_ENCRYPTED_MOVIE, header.signature[0]);
    }
    if (kind == SWF_KIND_NONE && !src.is_stream && src.end == 0 && src.pull == nullptr) {
        unsigned char head[512];
        ssize_t got = pread(src.fd, head, sizeof head, 0);
        if (got > 0 && archive_magic(head, static_cast<size_t>(got))) {
            return failure(FAILED_IS_ARCHIVE);
        }
    }
    if (kind == SWF_KIND_NONE) {
        return failure(FAILED_HEADER);
    }
    f.container = span.container;
    f.offset = span.offset;
    return check_movie(src, header, f, path, setup);
}

} // namespace

void describe_whole_file(int fd, const CheckSetup &setup, MovieFacts &facts) {
    uint64_t size = 0;
    if (!file_size(fd, &size)) {
        return;
    }
    facts.has_file_size = true;
    facts.file_size = size;
    Digest all{};
    if (setup.digests != nullptr) {
        digest_begin(all, *setup.digests);
        if (!failed(hash_range(fd, 0, size, all))) {
            finish_into(all, &facts.has_sha256, facts.sha256);
        }
    }
}

Failure check_source(Source &src, const char *path, MovieFacts &f, const CheckSetup &setup) {
    // With digests, every byte of a stream is hashed as it is read: a file that is no movie has
    // the digest of all its bytes too.
    Digest read{};
    if (setup.digests != nullptr && src.is_stream) {
        digest_begin(read, *setup.digests);
        src.tee = &read;
    }
    Failure fail = check_open(src, path, f, setup);
    bool whole = false;
    if (failed(fail) && fail.kind == FAILED_READ) {
        f.has_file_size = false;
        f.has_sha256 = false;
    } else if (failed(fail) && src.is_stream) {
        // Read to its end, the stream's writer is not cut off, and its length is known.
        if (!failed(source_skip_to_end(src))) {
            f.has_file_size = true;
            f.file_size = src.consumed;
            whole = true;
        }
    }
    // An archive is read member by member, through the descriptor that is left open for it.
    bool archive = fail.kind == FAILED_IS_ARCHIVE;
    if (failed(fail) && fail.kind != FAILED_READ && !archive && setup.digests != nullptr &&
        !f.has_sha256) {
        if (src.tee != nullptr && whole) {
            finish_into(*src.tee, &f.has_sha256, f.sha256);
        } else if (!src.is_stream && src.fd >= 0) {
            describe_whole_file(src.fd, setup, f);
        }
    }
    src.tee = nullptr;
    progress_end(*setup.line);
    if (!archive) {
        close_checked(src);
    }
    return fail;
}

Failure check_movie(Source &src, const SwfHeader &header, MovieFacts &f, const char *path,
                    const CheckSetup &setup, TagWalk *shared_walk, DataEnds data_ends,
                    Decoded *decoded) {
    f.is_swf = true;
    f.kind = swf_kind(header);
    f.version = header.version;
    f.declared_length = swf_file_length(header);

    progress_begin(*setup.line, f.has_file_size ? f.file_size : 0, 1);
    TagWalk own_walk{};
    TagWalk &walk = shared_walk != nullptr ? *shared_walk : own_walk;
    Hashes hashes{};
    hashes.calls = setup.digests;
    hashes.fd = -1;
    Decoded found{};
    Failure fail = check_decoded(src, header, f, path, setup, walk, data_ends, hashes, found);
    if (failed(fail) && hashes.streamed && src.tee != nullptr) {
        // A damaged movie keeps the digest of its bytes, when they can all be read.
        (void)finish_streamed(src, f, hashes);
    }
    if (decoded != nullptr) {
        *decoded = found;
    }
    if (hashes.fd >= 0) {
        close(hashes.fd);
    }
    return fail;
}
