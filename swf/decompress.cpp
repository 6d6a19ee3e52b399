// The zlib decompressor: a CWS movie into the uncompressed form, and its entry point.
#include "swf/convert.h"
#include "swf/swf.h"

#include "platform/io.h"

#include <cerrno>
#include <zlib.h>

namespace {

// Larger input pieces save system calls, not zlib's work; beyond 64 KiB the copy out of the page
// cache no longer stays in the processor's cache. The benchmark builds other sizes to compare.
#ifndef SWFCONV_INFLATE_PIECE
#define SWFCONV_INFLATE_PIECE 65536
#endif
const size_t in_size = SWFCONV_INFLATE_PIECE;
const size_t out_size = 65536;

[[noreturn]] void inflate_failed(z_stream *stream, FailureKind kind, int ret) {
    inflateEnd(stream);
    conversion_failed(kind, ret, stream->msg);
}

// Writes what the output buffer holds and makes it free again.
void flush_output(z_stream *stream, unsigned char *outbuf, const Output &out) {
    check_body_length(stream->total_out, FAILED_TOO_LARGE_OUT);
    output_write(out, outbuf, out_size - stream->avail_out);
    stream->next_out = outbuf;
    stream->avail_out = out_size;
}

} // namespace

int decompress_swf(const char *input_path, int dest_fd) {
    Source src = source_none();
    SwfHeader header =
        open_for_entry(src, input_path, SWF_KIND_CWS, "Not a compressed flash file\n");
    decompress_cws(src, header, output_to_file(dest_fd), input_path);
    return 0;
}

Decoded decompress_cws(Source &src, SwfHeader header, const Output &out, const char *input_path) {
    uint64_t size = compressed_size(src, header, out, input_path);

    header.signature[0] = swf_uncompressed_letter(header);
    output_write(out, &header, sizeof header);

    z_stream stream{};
    int ret = inflateInit(&stream);
    if (ret != Z_OK) {
        conversion_failed(FAILED_INFLATE_INIT, ret, stream.msg);
    }

    unsigned char inbuf[in_size];
    unsigned char outbuf[out_size];
    stream.next_out = outbuf;
    stream.avail_out = out_size;
    // Bytes after the end of the stream are never handed to inflate: they are not part of it.
    while (ret != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            ssize_t n = source_read(src, inbuf, in_size);
            if (n < 0) {
                inflateEnd(&stream);
                conversion_failed(FAILED_READ, errno, input_path);
            }
            if (n == 0) {
                break;
            }
            stream.next_in = inbuf;
            stream.avail_in = static_cast<uInt>(n);
        }
        ret = inflate(&stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            inflate_failed(&stream, FAILED_INFLATE, ret);
        }
        if (stream.avail_out == 0) {
            flush_output(&stream, outbuf, out);
        }
    }

    // The input is exhausted: what inflate still holds comes out now, and a stream that has not
    // ended by then was cut short.
    flush_output(&stream, outbuf, out);
    while (ret != Z_STREAM_END) {
        ret = inflate(&stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            inflate_failed(&stream, FAILED_INFLATE_TRUNCATED, ret);
        }
        flush_output(&stream, outbuf, out);
    }

    uint64_t used = sizeof header + stream.total_in;
    uint64_t body = stream.total_out;
    ret = inflateEnd(&stream);
    if (ret != Z_OK) {
        conversion_failed(FAILED_INFLATE_END, ret, stream.msg);
    }
    // A stream's length is known only at its end.
    if (src.is_stream) {
        FailureKind failed = FAILED_READ;
        if (!source_skip_to_end(src, &failed)) {
            conversion_failed(failed, errno, input_path);
        }
        size = src.consumed;
    }
    Decoded found = finish_decompressed(&header, size, used, body, out);
    source_close(src);
    output_close(out);
    return found;
}
