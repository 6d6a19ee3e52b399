// The pass-through copy: any file, byte for byte, and its entry point.
#include "swf/convert.h"
#include "swf/swf.h"

#include "platform/io.h"

#include <cerrno>

int copy_swf(const char *input_path, int dest_fd) {
    Source src = source_none();
    Staging none{};
    staging_init(none);
    source_open(src, input_path, none, FAILED_OPEN_COPY);
    SwfHeader header{};
    ssize_t n = source_read(src, &header, sizeof header);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    if (n != sizeof header) {
        conversion_failed(FAILED_HEADER);
    }
    copy_movie(src, header, output_to_file(dest_fd), input_path);
    return 0;
}

void copy_movie(Source &src, const SwfHeader &header, const Output &out, const char *input_path) {
    // The header was read by the probe; the rest follows it.
    output_write(out, &header, sizeof header, FAILED_COPY_WRITE);
    unsigned char buf[4096];
    for (;;) {
        ssize_t n = source_read(src, buf, sizeof buf);
        if (n < 0) {
            conversion_failed(FAILED_READ, errno, input_path);
        }
        if (n == 0) {
            break;
        }
        output_write(out, buf, static_cast<size_t>(n), FAILED_COPY_WRITE);
    }
    source_close(src);
    output_close(out, FAILED_COPY_WRITE);
}
