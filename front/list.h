// The table of the list mode: a heading, a line a movie, and the totals.
#pragma once

#include "front/facts.h"

#include <cstdint>

// Each is written with one write, so that the lines of commands that share one output never
// interleave.
void write_list_heading();
void write_list_line(const char *path, const MovieFacts &facts);
void write_list_totals(uint64_t file_sizes, uint64_t movie_lengths);
