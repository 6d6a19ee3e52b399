// The scan: movies looked for anywhere inside a file, each candidate checked in turn.
#pragma once

#include "front/check_file.h"
#include "front/facts.h"
#include "front/pool.h"
#include "swf/source.h"

#include <cstdint>

struct Scan {
    Source src;
    uint64_t size;  // the file's size (a stream is copied first)
    uint64_t next;  // where the search for the next candidate goes on
    uint64_t work;  // what the candidates checked so far cost, decoded and walked
    uint64_t read;  // and what they cost in bytes read, with a fixed cost for each
    uint64_t found; // the movies found
};

// Opens `path` (or the file `in` its folder) for a scan, copying a stream into the temporary
// directory.
Failure scan_open(Scan &scan, const char *path, InFolder in = no_folder);

// Makes the input `src`, already open, the scan's, copying a stream (`path` names it); the scan
// owns it from here, whatever happens.
Failure scan_adopt(Scan &scan, Source &src, const char *path);

// Finds the next movie: a candidate (a signature that this program reads) that checks without
// error and is wholly there, in offset order, its facts in `facts`; `*found` tells whether there
// was one. When there is none left, `stopped_at` holds the candidate at which the scan's bound on
// its work stopped it, or UINT64_MAX. A failure that says nothing of the data (a read, memory, a
// descriptor) is returned: it ends the file's scan.
Failure scan_next(Scan &scan, const char *path, const CheckSetup &setup, MovieFacts &facts,
                  bool *found, uint64_t *stopped_at);

// Closes the file of the scan.
void scan_close(Scan &scan);

// Leaves in `ring` an outcome for each movie that the scan finds, each published as soon as it is
// found, as outcomes of operand `file`, of its member `member` when not null. Returns what ended
// the scan: a failure, the bound on its work (FAILED_SCAN_STOPPED), or none at all.
Failure scan_into_ring(Scan &scan, const char *path, const CheckSetup &setup, uint64_t file,
                       const char *member, WorkerRing &ring);
