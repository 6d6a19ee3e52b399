#include "swf/convert.h"

#include "front/staging.h"
#include "platform/io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

bool follow_input_links = true;
struct stat source_stat;

namespace {

bool source_seen = false;

} // namespace

void conversion_failed(int input_fd, int dest_fd) {
    if (input_fd >= 0) {
        close(input_fd);
    }
    if (dest_fd >= 0) {
        close_dest(dest_fd);
    }
    discard_temp(nullptr);
    exit(1);
}

void read_failed(const char *input_path, int input_fd, int dest_fd) {
    fprintf(stderr, "Read error: %s : %s\n", strerror(errno), input_path);
    conversion_failed(input_fd, dest_fd);
}

int open_swf_input(const char *input_path, int kind, const char *wrong_kind, SwfHeader *header) {
    struct stat st {};
    int fd = open_input(input_path, follow_input_links, &st);
    if (fd < 0) {
        fprintf(stderr, "Error while opening: %s : %s\n", strerror(errno), input_path);
        discard_temp(nullptr);
        exit(1);
    }
    if (!source_seen) {
        source_stat = st;
        source_seen = true;
    }
    ssize_t n = full_read(fd, header, sizeof *header);
    if (n < 0) {
        read_failed(input_path, fd, -1);
    }
    if (n != sizeof *header || swf_kind(*header) != kind) {
        close(fd);
        discard_temp(n != sizeof *header ? "Header error\n" : wrong_kind);
        exit(1);
    }
    return fd;
}
