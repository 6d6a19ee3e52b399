// Carries out a parsed request: overwrite check, staging, probe, conversion and commit.
#pragma once

#include "front/options.h"
#include "print/progress.h"

// Returns the exit status: 0 on success. A failure is said at its end, which is status 1. The
// progress line is `line`.
int run_request(const Request &req, ProgressLine &line);

// Carries out the --stdout form: the input converted as the pair form would, staged, and only
// once it is whole copied to standard output. Returns the exit status.
int run_to_stdout(const Request &req, ProgressLine &line);
