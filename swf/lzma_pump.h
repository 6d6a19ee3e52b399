// The loop both LZMA converters run.
#pragma once

#include "swf/swf.h"

#include <lzma.h>

// Feeds the input of `src` from its position, in pieces, through the coder set up on `stream`, and
// writes all it produces to `out`, up to the data's end or the coder's first error, whose code
// goes into `ret` (LZMA_STREAM_END at the end). A failed read or write, or a body longer than a
// length field can tell (read when encoding, produced when decoding), is the failure
// returned. The stream is the caller's to end.
enum PumpDirection { PUMP_ENCODING, PUMP_DECODING };

Failure lzma_pump(lzma_stream *stream, Source &src, const char *input_path, const Output &out,
                  PumpDirection direction, lzma_ret *ret);
