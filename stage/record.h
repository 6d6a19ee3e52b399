// One JSON object a line: the record of a movie that the list mode writes.
#pragma once

#include "stage/facts.h"

// When set, a file whose check fails gets its record too, written by the failure ending.
extern bool record_failures;

// Writes the record of `facts` on standard output as one line, with one write.
void write_record(const MovieFacts &facts);
