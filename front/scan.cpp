// The scan: candidates found by their signature, each checked in turn in this process, a failed
// check being only a candidate that is no movie; the cost of overlapping candidates is bounded.
#include "front/scan.h"

#include "platform/io.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Whether `p` (4 bytes) begins a candidate: a signature that this program reads, then a version
// from 1 to 50.
bool is_candidate(const unsigned char *p) {
    SwfHeader header{};
    memcpy(&header, p, 4);
    return swf_kind(header) != SWF_KIND_NONE && p[3] >= 1 && p[3] <= 50;
}

// The offset of the next candidate from `from` on into `at`, or UINT64_MAX.
Failure next_candidate(int fd, uint64_t size, uint64_t from, uint64_t *at) {
    *at = UINT64_MAX;
    unsigned char buf[65536];
    while (from + 4 <= size) {
        size_t want = size - from < sizeof buf ? static_cast<size_t>(size - from) : sizeof buf;
        ssize_t n = pread(fd, buf, want, static_cast<off_t>(from));
        if (n < 0) {
            return failure(FAILED_READ, errno);
        }
        if (n < 4) {
            break;
        }
        for (size_t i = 0; i + 4 <= static_cast<size_t>(n); i++) {
            if (is_candidate(buf + i)) {
                *at = from + i;
                return no_failure();
            }
        }
        // The last three bytes may begin a candidate that the next piece completes.
        from += static_cast<uint64_t>(n) - 3;
    }
    return no_failure();
}

// Checks the candidate at `offset` through the descriptor `fd`, leaving its facts in `f` and
// how far its check got in `walk`.
Failure check_candidate(const Scan &scan, int fd, const char *path, uint64_t offset,
                        const CheckSetup &setup, MovieFacts &f, TagWalk &walk) {
    Source src = source_none();
    source_adopt(src, fd, INPUT_FILE);
    f.has_file_size = true;
    f.file_size = scan.size;
    f.container = offset > 0 ? CONTAINER_EMBEDDED : CONTAINER_NONE;
    f.offset = offset;
    SwfHeader header{};
    SwfKind kind = SWF_KIND_NONE;
    Failure fail = probe_at(src, path, offset, &header, &kind);
    if (failed(fail)) {
        return fail;
    }
    if (kind == SWF_KIND_NONE) {
        return failure(FAILED_HEADER);
    }
    // Its extent: an uncompressed one ends at its length field, cut at the file's end; a
    // compressed one where its data ends, which its check finds.
    if (!swf_kind_uncompressed(kind)) {
        if (!source_window(src, offset, scan.size) || !source_seek(src, sizeof header)) {
            return failure(FAILED_READ, errno);
        }
        return check_movie(src, header, f, path, setup, &walk, DATA_ENDS_MOVIE);
    }
    fail = limit_to_movie(src, header, path, CUT_AT_LENGTH);
    if (failed(fail)) {
        return fail;
    }
    return check_movie(src, header, f, path, setup, &walk, DATA_THEN_TRAILING);
}

} // namespace

Failure scan_open(Scan &scan, const char *path) {
    scan = Scan{};
    scan.src = source_none();
    Failure f = open_checked(scan.src, path);
    if (failed(f)) {
        return f;
    }
    if (scan.src.is_stream) {
        uint64_t length = 0;
        f = copy_stream(scan.src, nullptr, 0, path, &length);
        if (failed(f)) {
            return f;
        }
    }
    if (!file_size(scan.src.fd, &scan.size)) {
        return failure(FAILED_READ, errno);
    }
    return no_failure();
}

Failure scan_next(Scan &scan, const char *path, const CheckSetup &setup, MovieFacts &facts,
                  bool *found, uint64_t *stopped_at) {
    *stopped_at = UINT64_MAX;
    *found = false;
    // Overlapping candidates could make every check cover the rest of the file.
    const uint64_t bound = 8 * scan.size + (uint64_t{4} << 30);
    for (;;) {
        uint64_t at = UINT64_MAX;
        Failure f = next_candidate(scan.src.fd, scan.size, scan.next, &at);
        if (failed(f) || at == UINT64_MAX) {
            return f;
        }
        scan.next = at + 1;
        if (scan.work > bound) {
            *stopped_at = at;
            return no_failure();
        }
        // Each candidate reads through a descriptor of its own, whose offset it may move.
        int fd = dup(scan.src.fd);
        if (fd < 0) {
            return failure(FAILED_READ, errno);
        }
        MovieFacts candidate{};
        TagWalk walk{};
        f = check_candidate(scan, fd, path, at, setup, candidate, walk);
        close(fd);
        // What it cost: what was decoded and walked, whatever its end.
        scan.work += walk.pos;
        if (!failed(f)) {
            facts = candidate;
            *found = true;
            scan.found++;
            return no_failure();
        }
    }
}

void scan_close(Scan &scan) {
    close_checked(scan.src);
}
