// Steps shared by the converters.
#pragma once

#include "swf/swf.h"

// The failure ending of every converter: closes the input and the destination (either may be
// -1), discards the staged files and ends the process with status 1.
[[noreturn]] void conversion_failed(int input_fd, int dest_fd);

// Reports a failed read of the converter's input, then ends as conversion_failed does.
[[noreturn]] void read_failed(const char *input_path, int input_fd, int dest_fd);

// Opens `input_path` and reads its header, which must be of `kind`; `wrong_kind` is the message
// when it is not. Returns the open input positioned after the header; every failure discards the
// staged files and ends the process with status 1.
int open_swf_input(const char *input_path, int kind, const char *wrong_kind, SwfHeader *header);
