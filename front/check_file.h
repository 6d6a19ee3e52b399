// One file of the modes that only read movies: opened, decoded into the tag walk, and judged.
#pragma once

// Checks the file `path` ("-" is standard input), filling movie_facts as it goes: every error
// prints "PATH: MESSAGE" and ends the process with status 1 (through the failure ending, which
// writes the file's record when records are kept). Otherwise prints the warnings, and returns
// whether there was one.
bool check_file(const char *path);
