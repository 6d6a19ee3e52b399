// Carries out a parsed request: overwrite check, staging, probe, conversion and commit.
#pragma once

#include "front/options.h"

// Returns the exit status: 0 on success. Most failures end the process on the spot.
int run_request(const Request &req);

// Carries out the --stdout form: the input converted as the pair form would, staged, and only
// once it is whole copied to standard output. Returns the exit status.
int run_to_stdout(const Request &req);
