// The modes that read movies and write nothing: "-t" and "-l".
#pragma once

#include "front/options.h"
#include "print/progress.h"

// Checks each of the request's files in turn in a worker process, which leaves each file's
// outcome in memory shared with this one and is started again after a file that ends it; this
// process alone prints. Returns the exit status: 1 if a file had an error, else 2 if one had a
// warning, else 0.
int run_checks(const Request &req, ProgressLine &line);
