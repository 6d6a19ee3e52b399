// The scan: candidates found by their signature, each checked in a child process, since a
// candidate that fails ends its check the way every failure does; the cost of overlapping
// candidates is bounded.
#include "front/scan.h"

#include "front/check_file.h"
#include "platform/io.h"
#include "stage/failure.h"
#include "stage/signals.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a candidate's child leaves for the scan.
struct Candidate {
    MovieFacts facts;
    FailureSlot failure;
    TagWalk walk; // how far the check got, decoded and walked
};

// Whether `p` (4 bytes) begins a candidate: a signature that this program reads, then a version
// from 1 to 50.
bool is_candidate(const unsigned char *p) {
    SwfHeader header{};
    memcpy(&header, p, 4);
    return swf_kind(header) != SWF_KIND_NONE && p[3] >= 1 && p[3] <= 50;
}

// The offset of the next candidate from `from` on, or UINT64_MAX.
uint64_t next_candidate(int fd, uint64_t size, uint64_t from) {
    unsigned char buf[65536];
    while (from + 4 <= size) {
        size_t want = size - from < sizeof buf ? static_cast<size_t>(size - from) : sizeof buf;
        ssize_t n = pread(fd, buf, want, static_cast<off_t>(from));
        if (n < 0) {
            conversion_failed(FAILED_READ, errno);
        }
        if (n < 4) {
            break;
        }
        for (size_t i = 0; i + 4 <= static_cast<size_t>(n); i++) {
            if (is_candidate(buf + i)) {
                return from + i;
            }
        }
        // The last three bytes may begin a candidate that the next piece completes.
        from += static_cast<uint64_t>(n) - 3;
    }
    return UINT64_MAX;
}

// In the child: checks the candidate at `offset`, leaving its facts in `c`.
[[noreturn]] void check_candidate(const Scan &scan, const char *path, uint64_t offset,
                                  Candidate *c) {
    fail_into(&c->failure);
    Source src = source_none();
    int fd = dup(scan.src.fd);
    if (fd < 0) {
        conversion_failed(FAILED_READ, errno);
    }
    source_adopt(src, fd, false);
    MovieFacts &f = c->facts;
    f.has_file_size = true;
    f.file_size = scan.size;
    f.container = offset > 0 ? CONTAINER_EMBEDDED : CONTAINER_NONE;
    f.offset = offset;
    SwfHeader header{};
    if (probe_at(src, path, offset, &header) == SWF_KIND_NONE) {
        conversion_failed(FAILED_HEADER);
    }
    // Its extent: an uncompressed one ends at its length field, cut at the file's end; a
    // compressed one where its data ends, which its check finds.
    bool compressed = !swf_kind_uncompressed(swf_kind(header));
    if (compressed) {
        if (!source_window(src, offset, scan.size) || !source_seek(src, sizeof header)) {
            conversion_failed(FAILED_READ, errno);
        }
    } else {
        limit_to_movie(src, header, path, true);
    }
    check_movie(src, header, f, path, &c->walk, compressed);
    _exit(0);
}

} // namespace

void scan_open(Scan &scan, const char *path) {
    scan = Scan{};
    scan.src = source_none();
    open_checked(scan.src, path);
    if (scan.src.is_stream) {
        copy_stream(scan.src, nullptr, 0, path);
    }
    if (!file_size(scan.src.fd, &scan.size)) {
        conversion_failed(FAILED_READ, errno);
    }
}

bool scan_next(Scan &scan, const char *path, MovieFacts &facts, uint64_t *stopped_at) {
    *stopped_at = UINT64_MAX;
    // Overlapping candidates could make every check cover the rest of the file.
    const uint64_t bound = 8 * scan.size + (uint64_t{4} << 30);
    void *mem =
        mmap(nullptr, sizeof(Candidate), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        conversion_failed(FAILED_START_CHECK, errno);
    }
    auto *c = static_cast<Candidate *>(mem);
    bool found = false;
    for (;;) {
        uint64_t at = next_candidate(scan.src.fd, scan.size, scan.next);
        if (at == UINT64_MAX) {
            break;
        }
        scan.next = at + 1;
        if (scan.work > bound) {
            *stopped_at = at;
            break;
        }
        memset(c, 0, sizeof *c);
        c->failure.kind = -1;
        pid_t pid = fork_worker();
        if (pid == 0) {
            check_candidate(scan, path, at, c);
        }
        if (pid < 0) {
            conversion_failed(FAILED_START_CHECK, errno);
        }
        int status = wait_worker(pid);
        if (status < 0) {
            conversion_failed(FAILED_START_CHECK, errno);
        }
        bool good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // What it cost: what was decoded and walked, whatever its end.
        scan.work += c->walk.pos;
        if (good) {
            facts = c->facts;
            found = true;
            scan.found++;
            break;
        }
    }
    munmap(mem, sizeof(Candidate));
    return found;
}

void scan_close(Scan &scan) {
    source_close(scan.src);
}
