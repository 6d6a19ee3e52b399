// The LZMA form's layout after the common header: the length of the LZMA data, then the five
// property bytes (the lc/lp/pb byte and the dictionary size), then raw LZMA1 data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lzma.h>

const size_t zws_data_length_size = 4;
const size_t zws_properties_size = 5;
// Where the LZMA data begins.
const size_t zws_data_offset = 8 + zws_data_length_size + zws_properties_size;

// The decoder's options from the five property bytes `props`, the dictionary kept within
// `dict_min` and `dict_max`; false for a combination that no decoder takes.
bool zws_decoder_options(const unsigned char *props, uint32_t dict_min, uint32_t dict_max,
                         lzma_options_lzma *opt);
