// The pass-through copy: any file, byte for byte.
#include "swf/swf.h"

#include <cerrno>

Failure copy_movie(Source &src, const SwfHeader &header, const Output &out,
                   const char *input_path) {
    // The header was read by the probe; the rest follows it.
    Failure f = output_write(out, &header, sizeof header, FAILED_COPY_WRITE);
    unsigned char buf[4096];
    while (!failed(f)) {
        ssize_t n = source_read(src, buf, sizeof buf);
        if (n < 0) {
            return failure(FAILED_READ, errno, input_path);
        }
        if (n == 0) {
            break;
        }
        f = output_write(out, buf, static_cast<size_t>(n), FAILED_COPY_WRITE);
    }
    return f;
}
