// "--member=NAME": the input of a conversion is a member of an archive, as the file that it would
// be if it were unpacked.
#pragma once

#include "front/job.h"

// Makes the member `name` of the archive `path` the job's input: its bytes, read through
// libarchive, are copied into an unnamed file in the temporary directory, which is then read as
// a file. A nested member is "INNER!NAME": the name is looked up whole first, and only when no
// member has it is it split at a "!" whose left part names a member that is an archive.
Failure job_open_member(Job &job, const char *path, const char *name);
