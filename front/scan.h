// The scan: movies looked for anywhere inside a file, each checked in a child of its own.
#pragma once

#include "front/facts.h"
#include "stage/source.h"

#include <cstdint>

struct Scan {
    Source src;
    uint64_t size;  // the file's size (a stream is copied first)
    uint64_t next;  // where the search for the next candidate goes on
    uint64_t work;  // what the candidates checked so far cost, decoded and walked
    uint64_t found; // the movies found
};

// Opens `path` for a scan, copying a stream into the temporary directory.
void scan_open(Scan &scan, const char *path);

// Finds the next movie: a candidate (a signature that this program reads and a version from 1
// to 50) that checks without error, in offset order, its facts in `facts`. Returns false when
// there is none left; `stopped_at` then holds the candidate at which the scan's bound on its
// work stopped it, or UINT64_MAX.
bool scan_next(Scan &scan, const char *path, MovieFacts &facts, uint64_t *stopped_at);

// Closes the file of the scan.
void scan_close(Scan &scan);
