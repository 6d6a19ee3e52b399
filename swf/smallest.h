// The smallest zlib form, in three steps: the header, the body deflated by zopfli (in a process
// of its own, which zopfli may end when its memory runs out), and the mended length.
#pragma once

#include "swf/swf.h"

#include <cstddef>
#include <cstdint>

// zopfli's own pieces: it compresses its input in master blocks of this size.
const size_t smallest_block = 1000000;

// Told after each master block how much of the input has been read.
struct BlockReport {
    void (*done)(void *context, uint64_t read);
    void *context;
};

// Writes the CWS header of the uncompressed input after its `header`; its length goes into
// `length`, with the size line reported.
Failure smallest_begin(Source &src, SwfHeader *header, const Output &out, const char *input_path,
                       uint32_t *length);

// Loads zopfli and deflates the body from the input's position into `out`, as one zlib stream.
Failure smallest_deflate(Source &src, const Output &out, const BlockReport &report);

// Once the body is written: the length field mended to what was read through the shared open
// file, and the size line.
Failure smallest_finish(Source &src, SwfHeader header, uint32_t length, const Output &out,
                        const char *input_path);
