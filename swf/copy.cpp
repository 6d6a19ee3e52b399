#include "swf/convert.h"
#include "swf/swf.h"

#include "platform/io.h"
#include "stage/dest.h"
#include "stage/source.h"

#include <cerrno>

int copy_swf(const char *input_path, int dest_fd) {
    open_source(input_path, FAILED_OPEN_COPY);
    if (!source_seek(0)) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    dest_begin(dest_fd);
    unsigned char buf[4096];
    for (;;) {
        ssize_t n = source_read(buf, sizeof buf);
        if (n < 0) {
            conversion_failed(FAILED_READ, errno, input_path);
        }
        if (n == 0) {
            break;
        }
        dest_write(dest_fd, buf, static_cast<size_t>(n), FAILED_COPY_WRITE);
    }
    close_source();
    dest_close(dest_fd, FAILED_COPY_WRITE);
    return 0;
}
