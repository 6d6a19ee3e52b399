// One JSON object a line: the record of a movie that the list mode writes.
#pragma once

#include "front/facts.h"

// Writes the record of the file `path` with `facts` and its `error` (null when it had none) on
// standard output as one line, with one write; `member` is the member of an archive that the
// record is of (null for a file that is no archive).
void write_record(const char *path, const MovieFacts &facts, const char *error,
                  const char *member = nullptr);
