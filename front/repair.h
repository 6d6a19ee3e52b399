// "--repair": what a player would read of a damaged movie, written as a movie that every reader
// accepts, with a line for each thing that was changed.
#pragma once

#include "front/facts.h"
#include "front/job.h"
#include "front/options.h"

// Repairs the job's input, open and not read yet, into the staged result (temp_fd): its form
// the input's own, or the one the options ask for. What it changed goes into `c`, with the
// input's kind.
Failure repair_movie(const Request &req, Job &job, Conversion &c);

// Prints the lines of what was repaired in the file `path`, one "PATH: repaired: WHAT" each.
void print_repairs(const char *path, const Conversion &c);
