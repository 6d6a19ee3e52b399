// The commit: the staged file becomes the output.
#pragma once

#include "stage/staging.h"

#include <sys/stat.h>

// Publishes the staged file (temp_fd, temp_path) as `output_path`, which is the output's name in
// the output's directory of `staging`, and closes it. Before the rename it is flushed when it
// replaces a file, and the staged name must still name it; `in_place`, the output's name must still
// name the file that was read (`input`, its status when it was opened), unchanged; and the result
// gets the access and modification times of the file that was read. After it, the result gets the
// owner, group and permission bits of that file (in place), of the regular file it replaced, or of
// a new file. When it may not replace a file (`may_replace` off), one that exists at the output by
// then is refused with "File is exist". Returns only on success; ends the process with status 1
// otherwise.
void commit_output(const char *output_path, bool may_replace, bool in_place,
                   const struct stat &input, const Staging &staging);
