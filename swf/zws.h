// The LZMA form's layout after the common header: the length of the LZMA data, then the five
// property bytes (the lc/lp/pb byte and the dictionary size), then raw LZMA1 data.
#pragma once

#include <cstddef>
#include <cstdint>

const size_t zws_data_length_size = 4;
const size_t zws_properties_size = 5;
// Where the LZMA data begins.
const size_t zws_data_offset = 8 + zws_data_length_size + zws_properties_size;

// Little-endian 32-bit fields, as every field of the format is.
inline uint32_t get_le32(const unsigned char *b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline void put_le32(unsigned char *b, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        b[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}
