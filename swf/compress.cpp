#include "swf/convert.h"
#include "swf/swf.h"

#include "front/staging.h"
#include "platform/io.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {

// Larger pieces were measured and gain nothing worth their stack (bench/pieces.sh); the
// benchmark builds other sizes to compare.
#ifndef SWFCONV_DEFLATE_PIECE
#define SWFCONV_DEFLATE_PIECE 4096
#endif
const size_t buffer_size = SWFCONV_DEFLATE_PIECE;

[[noreturn]] void write_failed(int input_fd, int dest_fd) {
    fprintf(stderr, "Write error: %s\n", strerror(errno));
    conversion_failed(input_fd, dest_fd);
}

} // namespace

int compress_swf(const char *input_path, const char *output_path, int level, int dest_fd) {
    SwfHeader header{};
    int in = open_swf_input(input_path, SWF_KIND_FWS, "Not a uncompressed flash file\n", &header);

    if (dest_fd < 0) {
        dest_fd = open_output(output_path);
        if (dest_fd < 0) {
            fprintf(stderr, "Error while opening: %s : %s\n", strerror(errno), output_path);
            conversion_failed(in, -1);
        }
    }

    uint64_t size = 0;
    if (!file_size(in, &size)) {
        read_failed(input_path, in, dest_fd);
    }
    auto length = static_cast<uint32_t>(size);
    printf("Uncompressed size: %lu\n", static_cast<unsigned long>(length - 4));

    // The length field always gets the input's true length; a wrong one is mended silently.
    header.signature[0] = 'C';
    set_swf_file_length(header, length);
    if (!full_write(dest_fd, &header, sizeof header)) {
        write_failed(in, dest_fd);
    }

    z_stream stream{};
    int ret = deflateInit2(&stream, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) {
        fprintf(stderr, "deflateInit: %s\n", text_or_unknown(stream.msg));
        conversion_failed(in, dest_fd);
    }

    unsigned char inbuf[buffer_size];
    unsigned char outbuf[buffer_size];
    stream.next_out = outbuf;
    stream.avail_out = buffer_size;
    int flush = Z_NO_FLUSH;
    do {
        // Once the last piece has been read, deflate only drains what it holds.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            ssize_t n = full_read(in, inbuf, buffer_size);
            if (n < 0) {
                deflateEnd(&stream);
                read_failed(input_path, in, dest_fd);
            }
            stream.next_in = inbuf;
            stream.avail_in = static_cast<uInt>(n);
            if (static_cast<size_t>(n) < buffer_size) {
                flush = Z_FINISH;
            }
        }
        ret = deflate(&stream, flush);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            fprintf(stderr, "Error while compressing: %d: %s\n", ret, text_or_null(stream.msg));
            deflateEnd(&stream);
            conversion_failed(in, dest_fd);
        }
        if (stream.avail_out == 0) {
            if (!full_write(dest_fd, outbuf, buffer_size)) {
                deflateEnd(&stream);
                write_failed(in, dest_fd);
            }
            stream.next_out = outbuf;
            stream.avail_out = buffer_size;
        }
    } while (ret != Z_STREAM_END);

    size_t pending = buffer_size - stream.avail_out;
    if (pending > 0 && !full_write(dest_fd, outbuf, pending)) {
        deflateEnd(&stream);
        write_failed(in, dest_fd);
    }
    // A file that grew or shrank while it was read: the field tells what was actually read.
    auto read_length = static_cast<uint32_t>(stream.total_in + sizeof header);
    if (read_length != length) {
        if (!rewrite_file_length(dest_fd, &header, read_length)) {
            deflateEnd(&stream);
            write_failed(in, dest_fd);
        }
    }
    printf("Compressed size: %lu\n",
           static_cast<unsigned long>(static_cast<uint32_t>(stream.total_out + 4)));

    if (deflateEnd(&stream) != Z_OK) {
        fprintf(stderr, "deflateEnd: %s\n", text_or_unknown(stream.msg));
        conversion_failed(in, dest_fd);
    }
    close(in);
    if (close_dest(dest_fd) != 0) {
        write_failed(-1, -1);
    }
    return 0;
}
