// The destination file: written, mended in place, rewound and closed, each failure reported.
#include "stage/dest.h"

#include "platform/io.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The destination a converter holds; -1 while none is open.
int open_dest = -1;

} // namespace

int dest_begin(int fd) {
    open_dest = fd;
    return fd;
}

int dest_from_staged(int staged_fd) {
    // The duplicate shares its file offset with staged_fd, so the seek below rewinds both.
    int fd = dup(staged_fd);
    if (fd < 0) {
        conversion_failed(FAILED_WRITE, errno);
    }
    // Registered before the seek, so that if that fails, conversion_failed closes the duplicate
    // through dest_abandon.
    dest_begin(fd);
    if (!seek_to(fd, 0)) {
        conversion_failed(FAILED_WRITE, errno);
    }
    return fd;
}

void dest_write(int fd, const void *buf, size_t count, FailureKind on_failure) {
    if (!full_write(fd, buf, count)) {
        conversion_failed(on_failure, errno);
    }
}

void dest_patch(int fd, off_t offset, const void *buf, size_t count) {
    if (!seek_to(fd, offset) || !full_write(fd, buf, count)) {
        conversion_failed(FAILED_WRITE, errno);
    }
}

void dest_rewind(int fd, off_t offset) {
    // Truncation does not move the offset: without the seek, the next write could land past the
    // new end and leave a gap of zeros.
    if (!seek_to(fd, offset) || ftruncate(fd, offset) != 0) {
        conversion_failed(FAILED_WRITE, errno);
    }
}

void dest_close(int fd, FailureKind on_failure) {
    // Forgotten before the close: Linux frees the number even when close fails, and dest_abandon
    // would close it again.
    if (fd == open_dest) {
        open_dest = -1;
    }
    if (close(fd) != 0) {
        conversion_failed(on_failure, errno);
    }
}

void dest_abandon() {
    if (open_dest >= 0) {
        close(open_dest);
        open_dest = -1;
    }
}
