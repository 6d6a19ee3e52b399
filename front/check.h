// The mode that checks movies and writes nothing: "-t".
#pragma once

#include "front/options.h"

// Checks each of the request's files in turn, in a worker process that a failure ends and that
// is started again at the next file. Returns the exit status: 1 if a file had an error, else 2 if
// one had a warning, else 0.
int run_checks(const Request &req);
