// The input record: reading it with a count, its window and its end.
#include "swf/source.h"

#include "platform/io.h"

#include <cerrno>
#include <unistd.h>

Source source_none() {
    Source src{};
    src.fd = -1;
    return src;
}

// Only the reading position, the window and the pull hooks are set; `tee` and `progress` stay as
// they were. `rewind` is cleared, so a caller whose stream can start over must set it after this
// call.
void source_pull(Source &src, ssize_t (*pull)(void *, void *, size_t), void *context) {
    src.fd = -1;
    src.is_stream = true;
    src.consumed = 0;
    src.base = 0;
    src.end = 0;
    src.pull = pull;
    src.pull_context = context;
    src.rewind = nullptr;
}

// Works for pulled streams alone; a record that reads a descriptor gets ESPIPE and goes back with
// source_seek instead. `consumed` returns to 0 only once the hook has succeeded.
bool source_rewind(Source &src) {
    if (src.pull == nullptr || src.rewind == nullptr) {
        errno = ESPIPE;
        return false;
    }
    if (!src.rewind(src.pull_context)) {
        return false;
    }
    src.consumed = 0;
    return true;
}

// Counting starts at 0 wherever the descriptor stands, while `base` is 0 too, so a later
// source_seek counts from the start of the file.
void source_adopt(Source &src, int fd, InputKind kind) {
    src.pull = nullptr;
    src.pull_context = nullptr;
    src.rewind = nullptr;
    src.fd = fd;
    src.is_stream = kind == INPUT_STREAM;
    src.consumed = 0;
    src.base = 0;
    src.end = 0;
}

bool source_window(Source &src, uint64_t base, uint64_t end) {
    // The seek comes first, so that a failure leaves the record's old window and count in place.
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
    // Without a window the length runs from `base` to the file's present end; a file now shorter
    // than `base` has length 0 rather than a wrapped one.
    uint64_t size = 0;
    if (!file_size(src.fd, &size)) {
        return false;
    }
    *length = size > src.base ? size - src.base : 0;
    return true;
}

ssize_t source_read(Source &src, void *buf, size_t count) {
    if (src.end != 0) {
        // With a window from 100 to 150 and 40 bytes consumed, 10 are left. A position past the
        // window leaves 0, which reads as the end.
        uint64_t left = src.end - src.base > src.consumed ? src.end - src.base - src.consumed : 0;
        count = left < count ? static_cast<size_t>(left) : count;
    }
    ssize_t n = 0;
    if (src.pull != nullptr) {
        // As full_read does: a short count only at the end.
        auto *bytes = static_cast<unsigned char *>(buf);
        size_t got = 0;
        while (got < count) {
            ssize_t part = src.pull(src.pull_context, bytes + got, count - got);
            // Bytes pulled before the failure are in `buf`, but they are neither counted nor fed
            // to the digest.
            if (part < 0) {
                return -1;
            }
            if (part == 0) {
                break;
            }
            got += static_cast<size_t>(part);
        }
        n = static_cast<ssize_t>(got);
    } else {
        n = full_read(src.fd, buf, count);
    }
    if (n > 0) {
        if (src.tee != nullptr) {
            digest_feed(*src.tee, buf, static_cast<size_t>(n));
        }
        src.consumed += static_cast<uint64_t>(n);
        if (src.progress.read != nullptr) {
            src.progress.read(src.progress.context, src.consumed);
        }
    }
    return n;
}

bool source_seek(Source &src, uint64_t offset) {
    // The offset is not held against `end`: a position beyond the window is accepted, and the next
    // read there returns 0.
    if (src.pull != nullptr) {
        errno = ESPIPE;
        return false;
    }
    if (!seek_to(src.fd, static_cast<off_t>(src.base + offset))) {
        return false;
    }
    src.consumed = offset;
    return true;
}

void source_next_pass(const Source &src, uint64_t total) {
    if (src.progress.next_pass != nullptr) {
        src.progress.next_pass(src.progress.context, total);
    }
}

Failure source_skip_to_end(Source &src) {
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = source_read(src, buf, sizeof buf);
        if (n < 0) {
            return failure(FAILED_READ, errno);
        }
        if (n == 0) {
            return no_failure();
        }
        // Tested after each read, so `consumed` can pass the limit by up to one buffer before this
        // fails; a stream of exactly the limit passes.
        if (src.consumed > max_stream_length) {
            return failure(FAILED_TOO_LARGE_OUT);
        }
    }
}
