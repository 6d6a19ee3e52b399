#include "swf/swf.h"

#include "platform/io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int swf_kind(const SwfHeader &header) {
    if (memcmp(header.signature, "CWS", 3) == 0) {
        return SWF_KIND_CWS;
    }
    if (memcmp(header.signature, "FWS", 3) == 0) {
        return SWF_KIND_FWS;
    }
    if (memcmp(header.signature, "ZWS", 3) == 0) {
        return SWF_KIND_ZWS;
    }
    return SWF_KIND_NONE;
}

uint32_t swf_file_length(const SwfHeader &header) {
    return get_le32(header.file_length);
}

void set_swf_file_length(SwfHeader &header, uint32_t length) {
    put_le32(header.file_length, length);
}

int probe_swf_kind(const char *path, SwfHeader *header) {
    struct stat st {};
    int fd = open_input(path, follow_input_links, &st);
    if (fd < 0) {
        fprintf(stderr, "Error while opening: %s : %s\n", strerror(errno), path);
        exit(1);
    }
    ssize_t n = full_read(fd, header, sizeof *header);
    if (n < 0) {
        fprintf(stderr, "Read error: %s : %s\n", strerror(errno), path);
        close(fd);
        exit(1);
    }
    close(fd);
    if (n != sizeof *header) {
        fputs("Header error\n", stderr);
        exit(1);
    }
    return swf_kind(*header);
}
