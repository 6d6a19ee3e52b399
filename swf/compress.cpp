// The zlib compressor: an uncompressed movie into the CWS form.
#include "swf/convert.h"
#include "swf/swf.h"

#include <cerrno>
#include <zlib.h>

namespace {

// Larger pieces were measured and gain nothing worth their stack (bench/pieces.sh); the
// benchmark builds other sizes to compare.
#ifndef SWFCONV_DEFLATE_PIECE
#define SWFCONV_DEFLATE_PIECE 4096
#endif
const size_t buffer_size = SWFCONV_DEFLATE_PIECE;

// Deflates the rest of the input through `stream` into `out`, to the stream's end, in the pieces
// `inbuf` and `outbuf`.
Failure deflate_pieces(z_stream &stream, Source &src, const Output &out, const char *input_path,
                       unsigned char *inbuf, unsigned char *outbuf) {
    stream.next_out = outbuf;
    stream.avail_out = buffer_size;
    uint64_t body = 0;
    int flush = Z_NO_FLUSH;
    int ret = Z_OK;
    do {
        // Once the last piece has been read, deflate only drains what it holds.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            ssize_t n = source_read(src, inbuf, buffer_size);
            if (n < 0) {
                return failure(FAILED_READ, errno, input_path);
            }
            body += static_cast<uint64_t>(n);
            if (body > max_body_length) {
                return failure(FAILED_TOO_LARGE_IN);
            }
            stream.next_in = inbuf;
            stream.avail_in = static_cast<uInt>(n);
            if (static_cast<size_t>(n) < buffer_size) {
                flush = Z_FINISH;
            }
        }
        ret = deflate(&stream, flush);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            return failure(FAILED_DEFLATE, ret, stream.msg);
        }
        if (stream.avail_out == 0) {
            Failure f = output_write(out, outbuf, buffer_size);
            if (failed(f)) {
                return f;
            }
            stream.next_out = outbuf;
            stream.avail_out = buffer_size;
        }
    } while (ret != Z_STREAM_END);
    return output_write(out, outbuf, buffer_size - stream.avail_out);
}

// deflate_pieces with pieces of its own, which the stream no longer points to once it returns.
Failure deflate_all(z_stream &stream, Source &src, const Output &out, const char *input_path) {
    unsigned char inbuf[buffer_size];
    unsigned char outbuf[buffer_size];
    Failure f = deflate_pieces(stream, src, out, input_path, inbuf, outbuf);
    forget_pieces(stream);
    return f;
}

} // namespace

Failure compress_cws(Source &src, SwfHeader header, int level, const Output &out,
                     const char *input_path) {
    uint32_t length = 0;
    Failure f = uncompressed_length(src, out, input_path, &length);
    if (failed(f)) {
        return f;
    }
    // The length field always gets the input's true length; a wrong one is mended silently.
    header.signature[0] = 'C';
    set_swf_file_length(header, length);
    f = output_write(out, &header, sizeof header);
    if (failed(f)) {
        return f;
    }

    z_stream stream{};
    int ret = deflateInit2(&stream, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) {
        return failure(FAILED_DEFLATE_INIT, ret, stream.msg);
    }
    f = deflate_all(stream, src, out, input_path);
    if (failed(f)) {
        deflateEnd(&stream);
        return f;
    }
    // A file that grew or shrank while it was read: the field tells what was actually read.
    auto read_length = static_cast<uint32_t>(stream.total_in + sizeof header);
    uLong total_out = stream.total_out;
    ret = deflateEnd(&stream);
    if (read_length != length) {
        set_swf_file_length(header, read_length);
        f = output_patch(out, 4, header.file_length, sizeof header.file_length);
        if (failed(f)) {
            return f;
        }
    }
    output_report(out, "Compressed size: %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(total_out + 4)));
    if (ret != Z_OK) {
        return failure(FAILED_DEFLATE_END, ret, stream.msg);
    }
    return no_failure();
}
