// Steps shared by the converters.
#pragma once

#include "swf/swf.h"

#include <cstdint>

// The failure ending of every converter: closes the input and the destination (either may be
// -1), discards the staged files and ends the process with status 1.
[[noreturn]] void conversion_failed(int input_fd, int dest_fd);

// Reports a failed read of the converter's input, then ends as conversion_failed does.
[[noreturn]] void read_failed(const char *input_path, int input_fd, int dest_fd);

// Opens `input_path` and reads its header, which must be of `kind`; `wrong_kind` is the message
// when it is not. Returns the open input positioned after the header; every failure discards the
// staged files and ends the process with status 1.
int open_swf_input(const char *input_path, int kind, const char *wrong_kind, SwfHeader *header);

// Sets `length` in `header` and writes that field over the one already written at the start of
// `dest_fd`. Returns false with errno set on failure.
bool rewrite_file_length(int dest_fd, SwfHeader *header, uint32_t length);

// The start shared by the decompressors: opens `input_path`, whose header must be of `kind`,
// stores its size in `size` and prints the size line. Returns the input positioned after the
// header; every failure ends the process as open_swf_input says.
int open_compressed(const char *input_path, int kind, SwfHeader *header, uint64_t *size);

// The end shared by the decompressors, once `used` bytes of the `size`-byte input made a body of
// `body` bytes: reports bytes after the compressed data, and mends a length field in `header`
// that disagrees with the body, with its notice. Ends as conversion_failed on a write error.
void finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body, int in,
                         int dest_fd);
