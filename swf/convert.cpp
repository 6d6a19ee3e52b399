#include "swf/convert.h"

#include "platform/io.h"
#include "stage/dest.h"
#include "stage/report.h"
#include "stage/source.h"

#include <cerrno>
#include <cstring>

int open_swf_input(const char *input_path, int kind, const char *wrong_kind, SwfHeader *header) {
    open_source(input_path);
    // The probe has read the header already: this is the same file, read again from its start,
    // or a stream that goes on after the header that was kept.
    ssize_t n = sizeof *header;
    if (source_is_stream) {
        memcpy(header, source_head, sizeof *header);
    } else {
        n = source_seek(0) ? source_read(header, sizeof *header) : -1;
    }
    if (n < 0) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    if (n != sizeof *header) {
        conversion_failed(FAILED_HEADER);
    }
    if (swf_kind(*header) != kind) {
        conversion_failed(FAILED_KIND, 0, wrong_kind);
    }
    return source_fd;
}

uint32_t uncompressed_length(int in, const char *input_path) {
    uint64_t size = 0;
    if (!file_size(in, &size)) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    check_body_length(size > sizeof(SwfHeader) ? size - sizeof(SwfHeader) : 0, FAILED_TOO_LARGE_IN);
    auto length = static_cast<uint32_t>(size);
    report("Uncompressed size: %lu\n", static_cast<unsigned long>(length - 4));
    return length;
}

int open_compressed(const char *input_path, int kind, SwfHeader *header, uint64_t *size) {
    int in = open_swf_input(input_path, kind, "Not a compressed flash file\n", header);
    *size = 0;
    if (!source_is_stream && !file_size(in, size)) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    report("Compressed size: %lu Uncompressed size: %lu\n",
           static_cast<unsigned long>(static_cast<uint32_t>(*size) - 4),
           static_cast<unsigned long>(swf_file_length(*header) - 4));
    return in;
}

void finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body,
                         int dest_fd) {
    last_decoded.file_size = size;
    last_decoded.body = body;
    last_decoded.trailing = size > used ? size - used : 0;
    // What follows the compressed data is not part of the movie; say so, since an in-place
    // conversion drops it for good.
    if (size > used) {
        report("Ignoring %lu bytes after the compressed data\n",
               static_cast<unsigned long>(size - used));
    }
    uint32_t length = swf_file_length(*header);
    auto body32 = static_cast<uint32_t>(body);
    if (body32 != length - 8) {
        report("Size mismatch (%lu != %lu), updating header...\n",
               static_cast<unsigned long>(body32), static_cast<unsigned long>(length - 8));
        set_swf_file_length(*header, body32 + 8);
        dest_patch(dest_fd, 4, header->file_length, sizeof header->file_length);
    }
}
