// Steps shared by the converters.
#pragma once

#include "swf/swf.h"

#include <cstdint>
#include <zlib.h>

// The start shared by the compressors, once the header was read: the input's length, which must
// fit a length field, into `length`, with its size line reported.
Failure uncompressed_length(const Source &src, const Output &out, const char *input_path,
                            uint32_t *length);

// The start shared by the decompressors, once the header was read: the input's size (0 for a
// stream, whose size is known only at its end) into `size`, with the size line reported.
Failure compressed_size(const Source &src, const SwfHeader &header, const Output &out,
                        const char *input_path, uint64_t *size);

// The end shared by the decompressors, once `used` bytes of the `size`-byte input made a body of
// `body` bytes: reports bytes after the compressed data, and mends a length field in `header`
// that disagrees with the body, with its notice. What was found goes into `found`.
Failure finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body,
                            const Output &out, Decoded *found);

// Makes `stream` point at no piece: a zlib loop's pieces are its own and end with it.
inline void forget_pieces(z_stream &stream) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.next_out = nullptr;
    stream.avail_out = 0;
}

// A body of `body` bytes that passes what a length field can tell fails as `kind`, which says
// whether it was being read or produced.
inline Failure check_body_length(uint64_t body, FailureKind kind) {
    return body > max_body_length ? failure(kind) : no_failure();
}
