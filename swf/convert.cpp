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

bool rewrite_file_length(int dest_fd, SwfHeader *header, uint32_t length) {
    set_swf_file_length(*header, length);
    return seek_to(dest_fd, 4) &&
           full_write(dest_fd, header->file_length, sizeof header->file_length);
}

int open_compressed(const char *input_path, int kind, SwfHeader *header, uint64_t *size) {
    int in = open_swf_input(input_path, kind, "Not a compressed flash file\n", header);
    if (!file_size(in, size)) {
        read_failed(input_path, in, -1);
    }
    printf("Compressed size: %lu Uncompressed size: %lu\n",
           static_cast<unsigned long>(static_cast<uint32_t>(*size) - 4),
           static_cast<unsigned long>(swf_file_length(*header) - 4));
    return in;
}

void finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body, int in,
                         int dest_fd) {
    // What follows the compressed data is not part of the movie; say so, since an in-place
    // conversion drops it for good.
    if (size > used) {
        printf("Ignoring %lu bytes after the compressed data\n",
               static_cast<unsigned long>(size - used));
    }
    uint32_t length = swf_file_length(*header);
    auto body32 = static_cast<uint32_t>(body);
    if (body32 != length - 8) {
        printf("Size mismatch (%lu != %lu), updating header...\n",
               static_cast<unsigned long>(body32), static_cast<unsigned long>(length - 8));
        if (!rewrite_file_length(dest_fd, header, body32 + 8)) {
            fprintf(stderr, "Write error: %s\n", strerror(errno));
            conversion_failed(in, dest_fd);
        }
    }
}
