// What each failure says: the one table of texts, in a conversion and in a check.
#pragma once

#include "swf/failure.h"

#include <cstddef>

// The message of a failure that costs one file of the modes that only read movies, without the
// "PATH: " before it: what is wrong with the file, in their words.
void failure_check_text(const Failure &f, char *out, size_t size);

// Prints the message of a conversion form's failure `f` through the one printer, its names
// escaped when standard error is a terminal.
void print_failure(const Failure &f);

// What print_failure prints for `f`, into `out` (`size` bytes, cut short if need be).
void failure_run_text(const Failure &f, char *out, size_t size);
