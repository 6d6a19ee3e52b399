// The lines swfconv prints for a conversion, computed independently of it.
#pragma once

#include "harness.h"

#include <string>

// What compressing fws_file(body) at `level` prints on standard output.
inline std::string compress_out(const Bytes &body, int level = 9) {
    return "Uncompressed size: " + std::to_string(body.size() + 4) +
           "\nCompressed size: " + std::to_string(zlib_deflate(body, level).size() + 4) + "\n";
}

// What compressing fws_file(body) into ZWS at `level` prints on standard output.
inline std::string zws_compress_out(const Bytes &body, int level = 9) {
    return "Uncompressed size: " + std::to_string(body.size() + 4) +
           "\nCompressed size: " + std::to_string(zws_file(body, level).size() - 4) + "\n";
}

// What decompressing `cws` (a whole compressed file, CWS or ZWS) prints on standard output when its
// length field is `length`.
inline std::string decompress_out(const Bytes &cws, uint32_t length) {
    return "Compressed size: " + std::to_string(static_cast<uint32_t>(cws.size() - 4)) +
           " Uncompressed size: " + std::to_string(static_cast<uint32_t>(length - 4)) + "\n";
}
