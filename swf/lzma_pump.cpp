// The loop of the LZMA converters: pieces in, the coder, everything it makes out.
#include "swf/lzma_pump.h"
#include "swf/convert.h"

#include <cerrno>

namespace {

const size_t buffer_size = 65536;

} // namespace

Failure lzma_pump(lzma_stream *stream, Source &src, const char *input_path, const Output &out,
                  PumpDirection direction, lzma_ret *ret) {
    bool decoding = direction == PUMP_DECODING;
    unsigned char inbuf[buffer_size];
    unsigned char outbuf[buffer_size];
    stream->next_out = outbuf;
    stream->avail_out = buffer_size;
    lzma_action action = LZMA_RUN;
    *ret = LZMA_OK;
    while (*ret == LZMA_OK) {
        // Once the last piece has been read, the coder only drains what it holds.
        if (stream->avail_in == 0 && action == LZMA_RUN) {
            ssize_t n = source_read(src, inbuf, buffer_size);
            if (n < 0) {
                return failure(FAILED_READ, errno, input_path);
            }
            stream->next_in = inbuf;
            stream->avail_in = static_cast<size_t>(n);
            if (static_cast<size_t>(n) < buffer_size) {
                action = LZMA_FINISH;
            }
            if (!decoding && stream->total_in + stream->avail_in > max_body_length) {
                return failure(FAILED_TOO_LARGE_IN);
            }
        }
        *ret = lzma_code(stream, action);
        if (decoding && stream->total_out > max_body_length) {
            return failure(FAILED_TOO_LARGE_OUT);
        }
        // Whatever was produced goes out, also before an error: the run then fails anyway.
        if (stream->avail_out == 0 || *ret != LZMA_OK) {
            Failure f = output_write(out, outbuf, buffer_size - stream->avail_out);
            if (failed(f)) {
                return f;
            }
            stream->next_out = outbuf;
            stream->avail_out = buffer_size;
        }
    }
    return no_failure();
}
