// The smallest zlib form, deflated in a child process that loads zopfli.
#pragma once

#include "print/progress.h"
#include "swf/swf.h"

// FWS to CWS, as small as zopfli makes it: the same zlib stream as zopfli's in one call, with no
// limit on block splits, made in a child process (zopfli ends the process when memory runs out),
// whose progress is drawn on `line` and whose failure is returned here.
Failure compress_smallest(Source &src, SwfHeader header, const Output &out, const char *input_path,
                          ProgressLine &line);
