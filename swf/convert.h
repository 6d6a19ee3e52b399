// Steps shared by the converters.
#pragma once

#include "stage/failure.h"
#include "swf/swf.h"

#include <cstdint>

// Reads the input's header from its start, opening `input_path` when no input is open yet; it
// must be of `kind`, and `wrong_kind` is the message when it is not. Returns the input,
// positioned after the header; every failure ends the run through conversion_failed.
int open_swf_input(const char *input_path, int kind, const char *wrong_kind, SwfHeader *header);

// The start shared by the compressors, once the header was read: the input's length, which must
// fit a length field, with its size line reported.
uint32_t uncompressed_length(int in, const char *input_path);

// The start shared by the decompressors: reads the header, which must be of `kind`, stores the
// input's size in `size` and reports the size line. Returns the input positioned after the
// header.
int open_compressed(const char *input_path, int kind, SwfHeader *header, uint64_t *size);

// The end shared by the decompressors, once `used` bytes of the `size`-byte input made a body of
// `body` bytes: reports bytes after the compressed data, and mends a length field in `header`
// that disagrees with the body, with its notice.
void finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body,
                         int dest_fd);

// Ends the run when a body of `body` bytes passes what a length field can tell: `kind` says
// whether it was being read or produced.
inline void check_body_length(uint64_t body, FailureKind kind) {
    if (body > max_body_length) {
        conversion_failed(kind);
    }
}
