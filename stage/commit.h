// The commit: the staged file becomes the output.
#pragma once

#include "stage/staging.h"

#include <sys/stat.h>

// Where a commit stopped, with the error of that step.
enum CommitStep {
    COMMIT_DONE,
    COMMIT_TIMES,       // the times could not be set
    COMMIT_RENAME,      // the flush, a look-up or the rename failed
    COMMIT_STAGED_GONE, // the staged name no longer names our file (forgotten, not removed)
    COMMIT_CHANGED,     // in place, the input was changed meanwhile
    COMMIT_EXISTS,      // an output appeared that may not be replaced
    COMMIT_PERMISSIONS, // the owner or the mode could not be set
    COMMIT_STAGED_LEFT, // published, but a second name of it could not be removed
};

struct Commit {
    CommitStep step;
    int error;
};

// Publishes the staged file (temp_fd, temp_path) as the output's name in the output's directory
// of `staging`, and closes it. Before the rename it is flushed when it replaces a file, and the
// staged name must still name it; `in_place`, the output's name must still name the file that
// was read (`input`, its status when it was opened), unchanged; and the result gets the access
// and modification times of the file that was read. After it, the result gets the owner, group
// and permission bits of that file (in place), of the regular file it replaced, or of a new file.
// When it may not replace a file (`may_replace` off), one that exists at the output by then is
// refused. A result staged with no name (temp_path empty, made by create_unnamed_file_at in the
// output's directory) may only become a new output. Returns where it stopped.
Commit commit_staged(bool may_replace, bool in_place, const struct stat &input,
                     const Staging &staging);

// commit_staged, which on a failure prints its message naming `output_path`, discards the
// staged files and ends the process with status 1.
void commit_output(const char *output_path, bool may_replace, bool in_place,
                   const struct stat &input, const Staging &staging);
