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

// Larger input pieces save system calls, not zlib's work; beyond 64 KiB the copy out of the page
// cache no longer stays in the processor's cache. The benchmark builds other sizes to compare.
#ifndef SWFCONV_INFLATE_PIECE
#define SWFCONV_INFLATE_PIECE 65536
#endif
const size_t in_size = SWFCONV_INFLATE_PIECE;
const size_t out_size = 65536;

[[noreturn]] void write_failed(z_stream *stream, int input_fd, int dest_fd) {
    fprintf(stderr, "Write error: %s\n", strerror(errno));
    inflateEnd(stream);
    conversion_failed(input_fd, dest_fd);
}

// Writes what the output buffer holds and makes it free again.
void flush_output(z_stream *stream, unsigned char *outbuf, int input_fd, int dest_fd) {
    size_t have = out_size - stream->avail_out;
    if (have > 0 && !full_write(dest_fd, outbuf, have)) {
        write_failed(stream, input_fd, dest_fd);
    }
    stream->next_out = outbuf;
    stream->avail_out = out_size;
}

} // namespace

int decompress_swf(const char *input_path, int dest_fd) {
    SwfHeader header{};
    uint64_t size = 0;
    int in = open_compressed(input_path, SWF_KIND_CWS, &header, &size);

    header.signature[0] = 'F';
    if (!full_write(dest_fd, &header, sizeof header)) {
        fprintf(stderr, "Write error: %s\n", strerror(errno));
        conversion_failed(in, dest_fd);
    }

    z_stream stream{};
    int ret = inflateInit(&stream);
    if (ret != Z_OK) {
        fprintf(stderr, "inflateInit: %s\n", text_or_unknown(stream.msg));
        conversion_failed(in, dest_fd);
    }

    unsigned char inbuf[in_size];
    unsigned char outbuf[out_size];
    stream.next_out = outbuf;
    stream.avail_out = out_size;
    // Bytes after the end of the stream are never handed to inflate: they are not part of it.
    while (ret != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            ssize_t n = full_read(in, inbuf, in_size);
            if (n < 0) {
                inflateEnd(&stream);
                read_failed(input_path, in, dest_fd);
            }
            if (n == 0) {
                break;
            }
            stream.next_in = inbuf;
            stream.avail_in = static_cast<uInt>(n);
        }
        ret = inflate(&stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            fprintf(stderr, "Error while decompressing: %d : %s\n", ret, text_or_null(stream.msg));
            inflateEnd(&stream);
            conversion_failed(in, dest_fd);
        }
        if (stream.avail_out == 0) {
            flush_output(&stream, outbuf, in, dest_fd);
        }
    }

    // The input is exhausted: what inflate still holds comes out now, and a stream that has not
    // ended by then was cut short.
    flush_output(&stream, outbuf, in, dest_fd);
    while (ret != Z_STREAM_END) {
        ret = inflate(&stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            fprintf(stderr, "Error: %d : %s\n", ret, text_or_null(stream.msg));
            inflateEnd(&stream);
            conversion_failed(in, dest_fd);
        }
        flush_output(&stream, outbuf, in, dest_fd);
    }

    uint64_t used = sizeof header + stream.total_in;
    uint64_t body = stream.total_out;
    if (inflateEnd(&stream) != Z_OK) {
        fprintf(stderr, "inflateEnd: %s\n", text_or_unknown(stream.msg));
        conversion_failed(in, dest_fd);
    }
    finish_decompressed(&header, size, used, body, in, dest_fd);
    close(in);
    if (close_dest(dest_fd) != 0) {
        fprintf(stderr, "Write error: %s\n", strerror(errno));
        conversion_failed(-1, -1);
    }
    return 0;
}
