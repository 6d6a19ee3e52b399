// "--each": every file converted on its own, in place or below an output folder, by workers; this
// process prints each file's line in the operands' order.
#pragma once

#include "front/options.h"
#include "print/progress.h"

// Returns the exit status: 0 when every file was converted or skipped, 1 when one failed.
int run_each(const Request &req, ProgressLine &line);
