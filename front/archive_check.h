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

// Leaves in `ring` an outcome for each movie among the members of the archive open on `fd`
// (which it closes), named `path`, operand `file`, in the archive's order; then the archive's own
// error, if any, which ends its outcomes. With `scan`, each member that is no archive is scanned
// as a file is. Returns false, having left nothing, when libarchive takes the file for no archive
// (a compressed file that holds no tar).
bool check_archive(int fd, const char *path, uint64_t file, const CheckSetup &setup, bool scan,
                   ArchiveLibrary &library, WorkerRing &ring);
