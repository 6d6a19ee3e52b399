// The LZMA decompressor: a ZWS movie into the uncompressed form, trying the length field first.
#include "swf/convert.h"
#include "swf/lzma_pump.h"
#include "swf/swf.h"
#include "swf/zws.h"

#include <cerrno>
#include <lzma.h>

namespace {

// Whatever a header declares, no dictionary larger than the largest preset's is set up at first;
// only data that needs a larger one gets it, in a second decoding, and never more than this.
const uint32_t dict_min = 4096;
const uint32_t dict_max = 64U << 20;
const uint32_t dict_retry_max = 1U << 30;

struct Pass {
    lzma_ret ret;
    uint64_t used; // LZMA data bytes the decoder took
    uint64_t body; // bytes it produced
};

Failure decode_failed(lzma_ret ret) {
    return failure(FAILED_LZMA_DECODE, static_cast<int>(ret));
}

// Decodes the LZMA data from the input's position into the destination's, with the body's size
// given or, when it is UINT64_MAX, unknown; ends at the data's end or at the first error of the
// data, which is left in `pass`. A failure of the input or the output is returned.
Failure decode(lzma_options_lzma *opt, uint64_t size, Source &src, const char *input_path,
               const Output &out, Pass *pass) {
    lzma_set_ext_size(*opt, size);
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    if (ret != LZMA_OK) {
        *pass = {ret, 0, 0};
        return no_failure();
    }
    Failure f = lzma_pump(&stream, src, input_path, out, PUMP_DECODING, &ret);
    *pass = {ret, stream.total_in, stream.total_out};
    lzma_end(&stream);
    return f;
}

// Reads the LZMA data again from its start into the output again after the header.
Failure restart(Source &src, uint64_t size, const char *input_path, const Output &out) {
    source_next_pass(src, size);
    if (!source_seek(src, zws_data_offset)) {
        return failure(FAILED_READ, errno, input_path);
    }
    return output_rewind(out, sizeof(SwfHeader));
}

// Decodes the LZMA data of a movie whose header's length field is `length`, from the input's
// position. Writers do not agree on the end marker, nor always on the length field. The field is
// tried first, which decodes data with or without a marker; when it is wrong, only data that ends
// in a marker can show where the body ends, so that is decoded again without it.
Failure decode_both_ways(lzma_options_lzma *opt, uint32_t length, uint64_t size, Source &src,
                         const char *input_path, const Output &out, Pass *pass) {
    *pass = {LZMA_DATA_ERROR, 0, 0};
    Failure f = no_failure();
    if (length >= 8) {
        f = decode(opt, length - 8, src, input_path, out, pass);
        if (failed(f)) {
            return f;
        }
    }
    if (pass->ret == LZMA_DATA_ERROR) {
        f = restart(src, size, input_path, out);
        Pass unsized{};
        if (!failed(f)) {
            f = decode(opt, UINT64_MAX, src, input_path, out, &unsized);
        }
        if (failed(f)) {
            return f;
        }
        if (unsized.ret == LZMA_STREAM_END || length < 8) {
            *pass = unsized;
        }
    }
    return no_failure();
}

} // namespace

bool zws_decoder_options(const unsigned char *props, uint32_t low, uint32_t high,
                         lzma_options_lzma *opt) {
    unsigned byte = props[0];
    if (byte >= 9 * 5 * 5) {
        return false;
    }
    *opt = lzma_options_lzma{};
    opt->lc = byte % 9;
    opt->lp = byte / 9 % 5;
    opt->pb = byte / 45;
    if (opt->lc + opt->lp > LZMA_LCLP_MAX) {
        return false;
    }
    uint32_t dict = get_le32(props + 1);
    opt->dict_size = dict < low ? low : dict > high ? high : dict;
    return true;
}

Failure decompress_zws(Source &src, SwfHeader header, const Output &out, const char *input_path,
                       Decoded *found) {
    uint64_t size = 0;
    Failure f = compressed_size(src, header, out, input_path, &size);
    if (failed(f)) {
        return f;
    }
    uint32_t length = swf_file_length(header);

    // The length of the LZMA data is not trusted: the data's own end, or the file's, bounds it.
    unsigned char fields[zws_data_length_size + zws_properties_size];
    ssize_t n = source_read(src, fields, sizeof fields);
    if (n < 0) {
        return failure(FAILED_READ, errno, input_path);
    }
    if (static_cast<size_t>(n) < sizeof fields) {
        return decode_failed(LZMA_BUF_ERROR);
    }
    lzma_options_lzma opt{};
    if (!zws_decoder_options(fields + zws_data_length_size, dict_min, dict_max, &opt)) {
        return decode_failed(LZMA_OPTIONS_ERROR);
    }

    header.signature[0] = 'F';
    f = output_write(out, &header, sizeof header);
    if (failed(f)) {
        return f;
    }

    Pass pass{};
    f = decode_both_ways(&opt, length, size, src, input_path, out, &pass);
    // Data whose matches reach further back than the first dictionary is corrupt to it: when the
    // header asks for more, it is decoded once more with what it asks, within the movie's length
    // (no match reaches before the movie's start) and a bound.
    uint32_t asked = get_le32(fields + zws_data_length_size + 1);
    if (!failed(f) && pass.ret == LZMA_DATA_ERROR && asked > dict_max) {
        uint32_t dict = asked < dict_retry_max ? asked : dict_retry_max;
        if (length >= dict_min && length < dict) {
            dict = length;
        }
        if (dict > opt.dict_size) {
            opt.dict_size = dict;
            f = restart(src, size, input_path, out);
            if (!failed(f)) {
                f = decode_both_ways(&opt, length, size, src, input_path, out, &pass);
            }
        }
    }
    if (failed(f)) {
        return f;
    }
    if (pass.ret != LZMA_STREAM_END) {
        return decode_failed(pass.ret);
    }

    f = finish_decompressed(&header, size, zws_data_offset + pass.used, pass.body, out, found);
    found->lzma_data = pass.used;
    found->lzma_field = get_le32(fields);
    return f;
}
