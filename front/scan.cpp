// The scan: candidates found by their signature, each checked in turn in this process, a failed
// check being only a candidate that is no movie; the cost of overlapping candidates is bounded.
#include "front/scan.h"

#include "platform/io.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Whether `p` (4 bytes) begins a candidate: a signature that this program reads, with any version,
// as -t reads any.
bool is_candidate(const unsigned char *p) {
    SwfHeader header{};
    memcpy(&header, p, 4);
    return swf_kind(header) != SWF_KIND_NONE;
}

// What a candidate costs beyond the bytes it reads: its search and set-up.
const uint64_t candidate_cost = 64;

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

// Whether a candidate inside a larger file is a movie that is there, beyond a check without
// error: one whose extent is the whole file from byte 0 is judged as -t judges the file; any
// other must end exactly where its header says, its tags (uncompressed) or its decoded body at
// the declared length, and its LZMA data at the extent that its length field gives. Text that
// happens to hold a signature has none of these.
bool really_there(const Scan &scan, uint64_t offset, const MovieFacts &f, uint64_t lzma_extent) {
    if (offset == 0 && f.stored_size == scan.size) {
        return true;
    }
    if (f.movie_length != f.declared_length) {
        return false;
    }
    if (swf_kind_uncompressed(f.kind)) {
        return !(f.walk.has_end && f.walk.after_end > 0);
    }
    return f.kind != SWF_KIND_ZWS || f.stored_size == lzma_extent;
}

// Checks the candidate at `offset` through the descriptor `fd`, leaving its facts in `f`, how far
// its check got in `walk`, the bytes it read in `read`, and whether it is a movie in `movie`.
// A failure that says nothing of the data is returned.
Failure check_candidate(const Scan &scan, int fd, const char *path, uint64_t offset,
                        const CheckSetup &setup, MovieFacts &f, TagWalk &walk, uint64_t *read,
                        bool *movie) {
    *movie = false;
    Source src = source_none();
    source_adopt(src, fd, INPUT_FILE);
    f.has_file_size = true;
    f.file_size = scan.size;
    f.container = offset > 0 ? CONTAINER_EMBEDDED : CONTAINER_NONE;
    f.offset = offset;
    SwfHeader header{};
    SwfKind kind = SWF_KIND_NONE;
    Failure fail = probe_at(src, path, offset, &header, &kind);
    if (failed(fail) || kind == SWF_KIND_NONE) {
        return fail;
    }
    // Its extent: an uncompressed one ends at its length field, and a compressed one where its
    // data ends, which its check finds; an LZMA one inside a file within what its length field
    // gives. What lies beyond the file is no movie's.
    uint64_t declared = swf_file_length(header);
    uint64_t lzma_extent = 0;
    bool inside = offset > 0;
    if (swf_kind_uncompressed(kind)) {
        if (inside && declared > scan.size - offset) {
            return no_failure();
        }
        fail = limit_to_movie(src, header, path, CUT_AT_LENGTH);
    } else {
        uint64_t end = scan.size;
        if (kind == SWF_KIND_ZWS) {
            unsigned char field[4];
            if (pread(fd, field, sizeof field, static_cast<off_t>(offset + 8)) == sizeof field) {
                lzma_extent = 17 + uint64_t{get_le32(field)};
            }
            if (inside && lzma_extent > scan.size - offset) {
                return no_failure();
            }
            end = inside ? offset + lzma_extent : end;
        }
        if (!source_window(src, offset, end) || !source_seek(src, sizeof header)) {
            fail = failure(FAILED_READ, errno);
        }
    }
    if (!failed(fail)) {
        DataEnds ends = swf_kind_uncompressed(kind) ? DATA_THEN_TRAILING : DATA_ENDS_MOVIE;
        fail = check_movie(src, header, f, path, setup, &walk, ends);
    }
    *read = src.consumed;
    if (failed(fail)) {
        return failure_of_the_data(fail) ? no_failure() : fail;
    }
    *movie = really_there(scan, offset, f, lzma_extent);
    return no_failure();
}

} // namespace

Failure scan_open(Scan &scan, const char *path, InFolder in) {
    Source src = source_none();
    Failure f = open_checked(src, path, in);
    if (failed(f)) {
        scan = Scan{};
        scan.src = source_none();
        return f;
    }
    return scan_adopt(scan, src, path);
}

Failure scan_adopt(Scan &scan, Source &src, const char *path) {
    scan = Scan{};
    scan.src = src;
    src = source_none();
    if (scan.src.is_stream) {
        uint64_t length = 0;
        Failure f = copy_stream(scan.src, nullptr, 0, path, &length);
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
    // Overlapping candidates could make every check cover the rest of the file: what they
    // decode and walk, and what they read, each stay in proportion to the file's size.
    const uint64_t work_bound = 8 * scan.size + (uint64_t{4} << 30);
    const uint64_t read_bound = 8 * scan.size + (uint64_t{64} << 20);
    for (;;) {
        uint64_t at = UINT64_MAX;
        Failure f = next_candidate(scan.src.fd, scan.size, scan.next, &at);
        if (failed(f) || at == UINT64_MAX) {
            return f;
        }
        scan.next = at + 1;
        if (scan.work > work_bound || scan.read > read_bound) {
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
        uint64_t read = 0;
        bool movie = false;
        f = check_candidate(scan, fd, path, at, setup, candidate, walk, &read, &movie);
        close(fd);
        scan.work += walk.pos;
        scan.read += candidate_cost + read;
        if (failed(f)) {
            return f;
        }
        if (movie) {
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

Failure scan_into_ring(Scan &scan, const char *path, const CheckSetup &setup, uint64_t file,
                       const char *member, WorkerRing &ring) {
    for (;;) {
        MovieFacts facts{};
        bool found = false;
        uint64_t stopped_at = UINT64_MAX;
        Failure f = scan_next(scan, path, setup, facts, &found, &stopped_at);
        if (failed(f)) {
            return f;
        }
        if (!found) {
            return stopped_at == UINT64_MAX ? no_failure()
                                            : failure(FAILED_SCAN_STOPPED, 0, nullptr, stopped_at);
        }
        Outcome &o = outcome_begin(ring, file);
        o.facts = facts;
        o.kind = OUTCOME_MOVIE;
        if (member != nullptr) {
            snprintf(o.member, sizeof o.member, "%s", member);
        }
        outcome_end(ring, MORE_OF_FILE);
    }
}
