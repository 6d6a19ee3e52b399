// One file of the modes that only read movies: opened, decoded into the tag walk, and judged.
#pragma once

#include "front/facts.h"

// Checks the file `path` ("-" is standard input), filling `facts` as it goes, its warnings
// included. Every error ends the process through the failure ending, which in a worker leaves it
// for the parent. Prints nothing.
void check_file(const char *path, MovieFacts &facts);
