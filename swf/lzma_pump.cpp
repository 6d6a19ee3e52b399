#include "swf/lzma_pump.h"
#include "swf/convert.h"

#include "platform/io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const size_t buffer_size = 65536;

} // namespace

lzma_ret lzma_pump(lzma_stream *stream, const char *input_path, int in, int dest_fd) {
    unsigned char inbuf[buffer_size];
    unsigned char outbuf[buffer_size];
    stream->next_out = outbuf;
    stream->avail_out = buffer_size;
    lzma_action action = LZMA_RUN;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        // Once the last piece has been read, the coder only drains what it holds.
        if (stream->avail_in == 0 && action == LZMA_RUN) {
            ssize_t n = full_read(in, inbuf, buffer_size);
            if (n < 0) {
                lzma_end(stream);
                read_failed(input_path, in, dest_fd);
            }
            stream->next_in = inbuf;
            stream->avail_in = static_cast<size_t>(n);
            if (static_cast<size_t>(n) < buffer_size) {
                action = LZMA_FINISH;
            }
        }
        ret = lzma_code(stream, action);
        // Whatever was produced goes out, also before an error: the run then fails anyway.
        if (stream->avail_out == 0 || ret != LZMA_OK) {
            size_t have = buffer_size - stream->avail_out;
            if (have > 0 && !full_write(dest_fd, outbuf, have)) {
                fprintf(stderr, "Write error: %s\n", strerror(errno));
                lzma_end(stream);
                conversion_failed(in, dest_fd);
            }
            stream->next_out = outbuf;
            stream->avail_out = buffer_size;
        }
    }
    return ret;
}
