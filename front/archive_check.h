// The members of an archive, each checked as the file that it would be if it were unpacked:
// read as a stream through libarchive, never unpacked to disk, up to three archives deep.
#pragma once

#include "front/check_file.h"
#include "front/pool.h"
#include "platform/archive.h"

// libarchive, once a worker has met an archive: loaded then, or found missing.
struct ArchiveLibrary {
    bool tried;
    bool loaded;
    ArchiveCalls calls;
};

// Leaves in `ring` an outcome for each movie among the members of the archive `path` (or the
// one `in` its folder), operand `file`, in the archive's order; then the archive's own error,
// if any, which ends its outcomes.
void check_archive(const char *path, InFolder in, uint64_t file, const CheckSetup &setup,
                   ArchiveLibrary &library, WorkerRing &ring);
