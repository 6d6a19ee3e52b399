#include "swf/convert.h"
#include "swf/swf.h"

#include "front/staging.h"
#include "platform/io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int copy_swf(const char *input_path, int dest_fd) {
    struct stat st {};
    int in = open_input(input_path, follow_input_links, &st);
    if (in < 0) {
        fprintf(stderr, "Error while opening: %s : %s \n", strerror(errno), input_path);
        discard_temp(nullptr);
        exit(1);
    }
    unsigned char buf[4096];
    for (;;) {
        ssize_t n = full_read(in, buf, sizeof buf);
        if (n < 0) {
            read_failed(input_path, in, dest_fd);
        }
        if (n == 0) {
            break;
        }
        if (!full_write(dest_fd, buf, static_cast<size_t>(n))) {
            fprintf(stderr, "Write error: %s : %s\n", strerror(errno), temp_path);
            conversion_failed(in, dest_fd);
        }
    }
    close(in);
    if (close_dest(dest_fd) != 0) {
        fprintf(stderr, "Write error: %s : %s\n", strerror(errno), temp_path);
        conversion_failed(-1, -1);
    }
    return 0;
}
