// The zlib compressor: an uncompressed movie into the CWS form, and its entry point.
#include "swf/convert.h"
#include "swf/swf.h"

#include "platform/io.h"

#include <cerrno>
#include <zlib.h>

namespace {

// Larger pieces were measured and gain nothing worth their stack (bench/pieces.sh); the
// benchmark builds other sizes to compare.
#ifndef SWFCONV_DEFLATE_PIECE
#define SWFCONV_DEFLATE_PIECE 4096
#endif
const size_t buffer_size = SWFCONV_DEFLATE_PIECE;

[[noreturn]] void deflate_failed(z_stream *stream, FailureKind kind, int ret) {
    deflateEnd(stream);
    conversion_failed(kind, ret, stream->msg);
}

} // namespace

int compress_swf(const char *input_path, const char *output_path, int level, int dest_fd) {
    Source src = source_none();
    SwfHeader header =
        open_for_entry(src, input_path, SWF_KIND_FWS, "Not a uncompressed flash file\n");
    if (dest_fd < 0) {
        dest_fd = open_output(output_path);
        if (dest_fd < 0) {
            conversion_failed(FAILED_OUTPUT_OPEN, errno, output_path);
        }
    }
    compress_cws(src, header, level, output_to_file(dest_fd), input_path);
    return 0;
}

void compress_cws(Source &src, SwfHeader header, int level, const Output &out,
                  const char *input_path) {
    uint32_t length = uncompressed_length(src, out, input_path);

    // The length field always gets the input's true length; a wrong one is mended silently.
    header.signature[0] = 'C';
    set_swf_file_length(header, length);
    output_write(out, &header, sizeof header);

    z_stream stream{};
    int ret = deflateInit2(&stream, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) {
        conversion_failed(FAILED_DEFLATE_INIT, ret, stream.msg);
    }

    unsigned char inbuf[buffer_size];
    unsigned char outbuf[buffer_size];
    stream.next_out = outbuf;
    stream.avail_out = buffer_size;
    uint64_t body = 0;
    int flush = Z_NO_FLUSH;
    do {
        // Once the last piece has been read, deflate only drains what it holds.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            ssize_t n = source_read(src, inbuf, buffer_size);
            if (n < 0) {
                deflateEnd(&stream);
                conversion_failed(FAILED_READ, errno, input_path);
            }
            body += static_cast<uint64_t>(n);
            if (body > max_body_length) {
                deflate_failed(&stream, FAILED_TOO_LARGE_IN, Z_OK);
            }
            stream.next_in = inbuf;
            stream.avail_in = static_cast<uInt>(n);
            if (static_cast<size_t>(n) < buffer_size) {
                flush = Z_FINISH;
            }
        }
        ret = deflate(&stream, flush);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            deflate_failed(&stream, FAILED_DEFLATE, ret);
        }
        if (stream.avail_out == 0) {
            output_write(out, outbuf, buffer_size);
            stream.next_out = outbuf;
            stream.avail_out = buffer_size;
        }
    } while (ret != Z_STREAM_END);

    output_write(out, outbuf, buffer_size - stream.avail_out);
    // A file that grew or shrank while it was read: the field tells what was actually read.
    auto read_length = static_cast<uint32_t>(stream.total_in + sizeof header);
    if (read_length != length) {
        set_swf_file_length(header, read_length);
        output_patch(out, 4, header.file_length, sizeof header.file_length);
    }
    output_report(out, "Compressed size: %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(stream.total_out + 4)));

    ret = deflateEnd(&stream);
    if (ret != Z_OK) {
        conversion_failed(FAILED_DEFLATE_END, ret, stream.msg);
    }
    source_close(src);
    output_close(out);
}
