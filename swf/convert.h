// Steps shared by the converters.
#pragma once

#include "stage/failure.h"
#include "swf/swf.h"

#include <cstdint>

// The start shared by the compressors, once the header was read: the input's length, which must
// fit a length field, with its size line reported.
uint32_t uncompressed_length(const Source &src, const Output &out, const char *input_path);

// The start shared by the decompressors, once the header was read: the input's size (0 for a
// stream, whose size is known only at its end), with the size line reported.
uint64_t compressed_size(const Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path);

// The end shared by the decompressors, once `used` bytes of the `size`-byte input made a body of
// `body` bytes: reports bytes after the compressed data, and mends a length field in `header`
// that disagrees with the body, with its notice. Returns what was found.
Decoded finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body,
                            const Output &out);

// Ends the run when a body of `body` bytes passes what a length field can tell: `kind` says
// whether it was being read or produced.
inline void check_body_length(uint64_t body, FailureKind kind) {
    if (body > max_body_length) {
        conversion_failed(kind);
    }
}

// Opens `input_path` for a converter's entry point and reads its header, which must be of
// `kind`, with `wrong_kind` as the message when it is not.
SwfHeader open_for_entry(Source &src, const char *input_path, int kind, const char *wrong_kind);
