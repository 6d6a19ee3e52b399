// The zlib decompressor: a CWS movie into the uncompressed form.
#include "swf/convert.h"
#include "swf/swf.h"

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

// Writes what the output buffer holds and makes it free again.
Failure flush_output(z_stream &stream, unsigned char *outbuf, const Output &out) {
    Failure f = check_body_length(stream.total_out, FAILED_TOO_LARGE_OUT);
    if (!failed(f)) {
        f = output_write(out, outbuf, out_size - stream.avail_out);
    }
    stream.next_out = outbuf;
    stream.avail_out = out_size;
    return f;
}

// Inflates the input through `stream` into `out`, to the stream's end, in the pieces `inbuf` and
// `outbuf`.
Failure inflate_pieces(z_stream &stream, Source &src, const Output &out, const char *input_path,
                       unsigned char *inbuf, unsigned char *outbuf) {
    stream.next_out = outbuf;
    stream.avail_out = out_size;
    int ret = Z_OK;
    // Bytes after the end of the stream are never handed to inflate: they are not part of it.
    while (ret != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            ssize_t n = source_read(src, inbuf, in_size);
            if (n < 0) {
                return failure(FAILED_READ, errno, input_path);
            }
            if (n == 0) {
                break;
            }
            stream.next_in = inbuf;
            stream.avail_in = static_cast<uInt>(n);
        }
        ret = inflate(&stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            return failure(FAILED_INFLATE, ret, stream.msg);
        }
        if (stream.avail_out == 0) {
            Failure f = flush_output(stream, outbuf, out);
            if (failed(f)) {
                return f;
            }
        }
    }
    // The input is exhausted: what inflate still holds comes out now, and a stream that has not
    // ended by then was cut short.
    Failure f = flush_output(stream, outbuf, out);
    while (!failed(f) && ret != Z_STREAM_END) {
        ret = inflate(&stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            return failure(FAILED_INFLATE_TRUNCATED, ret, stream.msg);
        }
        f = flush_output(stream, outbuf, out);
    }
    return f;
}

// inflate_pieces with pieces of its own, which the stream no longer points to once it returns.
Failure inflate_all(z_stream &stream, Source &src, const Output &out, const char *input_path) {
    unsigned char inbuf[in_size];
    unsigned char outbuf[out_size];
    Failure f = inflate_pieces(stream, src, out, input_path, inbuf, outbuf);
    forget_pieces(stream);
    return f;
}

} // namespace

Failure decompress_cws(Source &src, SwfHeader header, const Output &out, const char *input_path,
                       Decoded *found) {
    uint64_t size = 0;
    Failure f = compressed_size(src, header, out, input_path, &size);
    if (failed(f)) {
        return f;
    }
    header.signature[0] = swf_uncompressed_letter(header);
    f = output_write(out, &header, sizeof header);
    if (failed(f)) {
        return f;
    }
    z_stream stream{};
    int ret = inflateInit(&stream);
    if (ret != Z_OK) {
        return failure(FAILED_INFLATE_INIT, ret, stream.msg);
    }
    f = inflate_all(stream, src, out, input_path);
    uint64_t used = sizeof header + stream.total_in;
    uint64_t body = stream.total_out;
    ret = inflateEnd(&stream);
    if (failed(f)) {
        return f;
    }
    if (ret != Z_OK) {
        return failure(FAILED_INFLATE_END, ret, stream.msg);
    }
    // A stream's length is known only at its end.
    if (src.is_stream) {
        f = source_skip_to_end(src);
        if (failed(f)) {
            f.text = input_path;
            return f;
        }
        size = src.consumed;
    }
    return finish_decompressed(&header, size, used, body, out, found);
}
