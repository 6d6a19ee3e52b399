// The LZMA compressor: an uncompressed movie into the ZWS form.
#include "swf/convert.h"
#include "swf/lzma_pump.h"
#include "swf/swf.h"
#include "swf/zws.h"

#include <cerrno>
#include <cstring>
#include <lzma.h>

namespace {

Failure encode_failed(lzma_ret ret) {
    return failure(FAILED_LZMA_ENCODE, static_cast<int>(ret));
}

// The smallest dictionary of the form 2^n or 3 * 2^(n-1) that holds the whole body, so that a
// small movie neither declares nor costs the preset's; never more than the preset's.
uint32_t dictionary_for(uint64_t body, uint32_t preset) {
    uint64_t dict = 4096;
    while (dict < body && dict + dict / 2 < body) {
        dict *= 2;
    }
    if (dict < body) {
        dict += dict / 2;
    }
    return dict < preset ? static_cast<uint32_t>(dict) : preset;
}

} // namespace

Failure compress_zws(Source &src, SwfHeader header, int level, const Output &out,
                     const char *input_path) {
    uint32_t length = 0;
    Failure f = uncompressed_length(src, out, input_path, &length);
    if (failed(f)) {
        return f;
    }
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, static_cast<uint32_t>(level))) {
        return encode_failed(LZMA_OPTIONS_ERROR);
    }
    opt.dict_size = dictionary_for(length - sizeof header, opt.dict_size);
    // The plain LZMA1 encoder ends its data with an end marker, as every reader accepts.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    // The header, the length of the data (written once it is known) and the properties.
    unsigned char head[zws_data_offset] = {};
    header.signature[0] = 'Z';
    set_swf_file_length(header, length);
    memcpy(head, &header, sizeof header);
    lzma_ret ret = lzma_properties_encode(filters, head + sizeof header + zws_data_length_size);
    if (ret != LZMA_OK) {
        return encode_failed(ret);
    }
    f = output_write(out, head, sizeof head);
    if (failed(f)) {
        return f;
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    ret = lzma_raw_encoder(&stream, filters);
    if (ret != LZMA_OK) {
        return encode_failed(ret);
    }
    f = lzma_pump(&stream, src, input_path, out, PUMP_ENCODING, &ret);
    uint64_t read = stream.total_in;
    uint64_t data = stream.total_out;
    lzma_end(&stream);
    if (failed(f)) {
        return f;
    }
    if (ret != LZMA_STREAM_END) {
        return encode_failed(ret);
    }

    // The length tells what was actually read, should the file have changed meanwhile; the data's
    // length is known only now.
    set_swf_file_length(header, static_cast<uint32_t>(read + sizeof header));
    memcpy(head, &header, sizeof header);
    put_le32(head + sizeof header, static_cast<uint32_t>(data));
    f = output_patch(out, 4, head + 4, 8);
    if (failed(f)) {
        return f;
    }
    output_report(out, "Compressed size: %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(zws_data_offset + data - 4)));
    return no_failure();
}
