// The scan: movies looked for anywhere inside a file, each candidate checked in turn.
#pragma once

#include "front/check_file.h"
#include "front/facts.h"
#include "swf/source.h"

#include <cstdint>

struct Scan {
    Source src;
    uint64_t size;  // the file's size (a stream is copied first)
    uint64_t next;  // where the search for the next candidate goes on
    uint64_t work;  // what the candidates checked so far cost, decoded and walked
    uint64_t found; // the movies found
};

// Opens `path` for a scan, copying a stream into the temporary directory.
Failure scan_open(Scan &scan, const char *path);

// Finds the next movie: a candidate (a signature that this program reads and a version from 1
// to 50) that checks without error, in offset order, its facts in `facts`; `*found` tells
// whether there was one. When there is none left, `stopped_at` holds the candidate at which the
// scan's bound on its work stopped it, or UINT64_MAX. A failure to read the file is returned.
Failure scan_next(Scan &scan, const char *path, const CheckSetup &setup, MovieFacts &facts,
                  bool *found, uint64_t *stopped_at);

// Closes the file of the scan.
void scan_close(Scan &scan);
