// Carries out a parsed request: overwrite check, staging, probe, conversion and commit.
#pragma once

#include "front/options.h"

// Returns the exit status: 0 on success. Most failures end the process on the spot.
int run_request(const Request &req);
