// The converters' one way out: each byte goes to the destination file or to the tag walk.
#include "swf/output.h"

#include "stage/dest.h"
#include "stage/report.h"

#include <cstdarg>
#include <cstdio>

// Sends a converter's bytes to a file or a tag walk, so the coding loops need not know which. A
// non-null walk decides the route in each call that moves or closes data. Both factories leave the
// digest unset; a caller that wants one sets it before the first write.
Output output_to_file(int fd) {
    return {dest_begin(fd), nullptr, nullptr, false};
}

Output output_to_walk(TagWalk *walk) {
    walk_begin(*walk);
    return {-1, walk, nullptr, true};
}

void output_write(const Output &out, const void *buf, size_t count, FailureKind on_failure) {
    if (out.movie != nullptr) {
        digest_feed(*out.movie, buf, count);
    }
    if (out.walk != nullptr) {
        walk_feed(*out.walk, static_cast<const unsigned char *>(buf), count);
    } else {
        dest_write(out.fd, buf, count, on_failure);
    }
}

void output_patch(const Output &out, off_t offset, const void *buf, size_t count) {
    if (out.walk == nullptr) {
        dest_patch(out.fd, offset, buf, count);
    }
}

void output_rewind(const Output &out, off_t offset) {
    // Unlike a patch, a rewind must reach the walk too, since it has already followed the bytes
    // being dropped.
    if (out.walk != nullptr) {
        walk_rewind(*out.walk, static_cast<uint64_t>(offset));
    } else {
        dest_rewind(out.fd, offset);
    }
}

void output_close(const Output &out, FailureKind on_failure) {
    // A walk has nothing to close; its findings stay in the caller's TagWalk.
    if (out.walk == nullptr) {
        dest_close(out.fd, on_failure);
    }
}

void output_report(const Output &out, const char *format, ...) {
    if (out.quiet) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    // The analyzer of clang 14 does not see the va_start just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished text is passed as an argument, so a percent sign in it is not read as a format.
    print_line("%s", line);
}
