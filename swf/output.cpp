// The converters' one way out: each byte goes to the destination file or to the tag walk.
#include "swf/output.h"

#include "platform/io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

// Sends a converter's bytes either to a file descriptor or into a tag walk, so that the converters
// need not know which. When `walk` is set it takes precedence and the descriptor, -1 there, is
// never touched. Writing, patching and rewinding each make that choice for themselves, and file
// errors come back as a Failure carrying errno.
Output output_to_file(int fd) {
    return {fd, nullptr, nullptr, nullptr};
}

Output output_to_walk(TagWalk *walk) {
    walk_begin(*walk);
    return {-1, walk, nullptr, nullptr};
}

Failure output_write(const Output &out, const void *buf, size_t count, FailureKind on_failure) {
    // The digest takes the bytes before they are written, so it has counted them even when the
    // write then fails.
    if (out.movie != nullptr) {
        digest_feed(*out.movie, buf, count);
    }
    if (out.walk != nullptr) {
        walk_feed(*out.walk, static_cast<const unsigned char *>(buf), count);
    } else if (!full_write(out.fd, buf, count)) {
        return failure(on_failure, errno);
    }
    return no_failure();
}

Failure output_patch(const Output &out, off_t offset, const void *buf, size_t count) {
    // With a walk nothing happens and the call succeeds. With a file, the offset ends just after
    // the patched bytes, not where it was before.
    if (out.walk == nullptr && (!seek_to(out.fd, offset) || !full_write(out.fd, buf, count))) {
        return failure(FAILED_WRITE, errno);
    }
    return no_failure();
}

Failure output_rewind(const Output &out, off_t offset) {
    if (out.walk != nullptr) {
        walk_rewind(*out.walk, static_cast<uint64_t>(offset));
    } else if (!seek_to(out.fd, offset) || ftruncate(out.fd, offset) != 0) {
        return failure(FAILED_WRITE, errno);
    }
    return no_failure();
}

void output_report(const Output &out, const char *format, ...) {
    if (out.say == nullptr) {
        return;
    }
    // A longer line is cut to 255 characters by vsnprintf.
    char line[256];
    va_list args;
    va_start(args, format);
    // The analyzer of clang 14 does not see the va_start just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out.say(line);
}
