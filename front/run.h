// Carries out a parsed request: overwrite check, staging, probe, conversion and commit.
#pragma once

#include "front/facts.h"
#include "front/job.h"
#include "front/options.h"
#include "print/progress.h"

// Returns the exit status: 0 on success. A failure is said at its end, which is status 1. The
// progress line is `line`.
int run_request(const Request &req, ProgressLine &line);

// Carries out the --stdout form: the input converted as the pair form would, staged, and only
// once it is whole copied to standard output. Returns the exit status.
int run_to_stdout(const Request &req, ProgressLine &line);

// The conversion of one file to a file, as the pair and in-place forms do it, into `job`: the
// output's checks by its path, then convert_file. What it did goes into `c`.
Failure convert_to_file(const Request &req, Job &job, Conversion &c);

// The conversion of `job` once its output side is ready (its staging's output directory open,
// the output checked, `may_replace` telling whether an output there may be replaced): the staged
// result, the input when it is not open yet (by its path, through links or not), the probe, the
// dispatch and the commit.
Failure convert_file(const Request &req, Job &job, bool may_replace, Links links, Conversion &c);

// Registers the clean-up at the end and at a signal.
Failure arm_cleanup();
