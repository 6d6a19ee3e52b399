// The input record: opening it as the form asks, reading it with a count, and its end.
#include "stage/source.h"

#include "platform/io.h"
#include "stage/progress.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The input that is open, so that a worker's failure can read a stream to its end.
Source *open_source = nullptr;

// Starts the count and the window afresh but leaves `st`, `seen` and `is_stream` alone. It keeps
// the address of `src`, so the record must stay where it is until source_close.
void set_open(Source &src, int fd) {
    src.fd = fd;
    src.consumed = 0;
    src.base = 0;
    src.end = 0;
    open_source = &src;
}

} // namespace

Source source_none() {
    Source src{};
    src.fd = -1;
    src.follow_links = true;
    return src;
}

void source_open(Source &src, const char *path, const Staging &staging, FailureKind on_failure) {
    if (src.fd >= 0) {
        return;
    }
    struct stat st {};
    int fd = -1;
    if (src.follow_links) {
        fd = open_input(path, true, &st);
    } else if (staging.output_dir_fd >= 0) {
        fd = open_input_at(staging.output_dir_fd, staging.output_name, false, &st);
    } else {
        // Stands in for an open that was never tried: `fd` stays -1, and the failure below reports
        // why the directory could not be opened.
        errno = staging.output_dir_error;
    }
    if (fd < 0) {
        conversion_failed(on_failure, errno, path);
    }
    set_open(src, fd);
    // A later opening into the same record keeps the first status, which the in-place checks
    // compare with.
    if (!src.seen) {
        src.st = st;
        src.seen = true;
    }
}

void source_adopt(Source &src, int fd, bool is_stream) {
    set_open(src, fd);
    src.is_stream = is_stream;
}

void source_from_staged(Source &src, int staged_fd, const char *staged_path) {
    source_close(src);
    // The duplicate shares its file offset with `staged_fd`: reading starts where that one stands
    // and moves both. source_close closes only the duplicate.
    int fd = dup(staged_fd);
    if (fd < 0) {
        conversion_failed(FAILED_READ, errno, staged_path);
    }
    set_open(src, fd);
}

void source_close(Source &src) {
    if (src.fd >= 0) {
        close(src.fd);
        src.fd = -1;
    }
    if (open_source == &src) {
        open_source = nullptr;
    }
}

bool source_window(Source &src, uint64_t base, uint64_t end) {
    // Sought first, so that a failure leaves the old window and count in force.
    if (!seek_to(src.fd, static_cast<off_t>(base))) {
        return false;
    }
    src.base = base;
    src.end = end;
    src.consumed = 0;
    return true;
}

bool source_length(const Source &src, uint64_t *length) {
    if (src.end != 0) {
        *length = src.end - src.base;
        return true;
    }
    // A `base` past the file's end gives length 0, where the unsigned subtraction would wrap.
    uint64_t size = 0;
    if (!file_size(src.fd, &size)) {
        return false;
    }
    *length = size > src.base ? size - src.base : 0;
    return true;
}

ssize_t source_read(Source &src, void *buf, size_t count) {
    if (src.end != 0) {
        // With base 100, end 150 and 30 consumed, 20 are left, so a request for 64 is cut to 20.
        // At the window's end it becomes 0.
        uint64_t left = src.end - src.base > src.consumed ? src.end - src.base - src.consumed : 0;
        count = left < count ? static_cast<size_t>(left) : count;
    }
    ssize_t n = full_read(src.fd, buf, count);
    if (n > 0) {
        src.consumed += static_cast<uint64_t>(n);
        progress_update(src.consumed);
    }
    return n;
}

bool source_seek(Source &src, uint64_t offset) {
    if (!seek_to(src.fd, static_cast<off_t>(src.base + offset))) {
        return false;
    }
    // Keeps source_read's limit right after a move within a window.
    src.consumed = offset;
    return true;
}

bool source_skip_to_end(Source &src, FailureKind *failed) {
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = source_read(src, buf, sizeof buf);
        if (n < 0) {
            *failed = FAILED_READ;
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Tested after each read: exactly 5 GiB still passes, and `errno` is not set here.
        if (src.consumed > max_stream_length) {
            *failed = FAILED_TOO_LARGE_OUT;
            return false;
        }
    }
}

Source *source_in_use() {
    return open_source;
}
