// One conversion's job: what it opened, from the input to the staged files, and the one ending
// that commits them or discards them.
#pragma once

#include "platform/io.h"
#include "print/progress.h"
#include "stage/commit.h"
#include "stage/staging.h"
#include "swf/swf.h"

#include <sys/stat.h>

struct Job {
    // The input; its descriptor is the job's, and so closed by the job alone.
    Source src;
    // The status of the first input opened, from that very descriptor: an in-place conversion
    // gives its owner and permission bits to the result, and checks before the rename that the
    // name still names it.
    bool input_seen;
    struct stat input_st;
    // The output's directory and the first stage of a recompression. The staged result is
    // temp_fd and temp_path, which the signal handler reaches.
    Staging staging;
    ProgressLine *line; // the form's progress line, which the reading moves on
};

// A job with nothing open, whose reading moves `line` on.
void job_init(Job &job, ProgressLine &line);

// Opens `path` as the job's input: by its name in the output's directory when links are not
// followed, so that neither a link nor a renamed directory can make a run
// read one file and replace another.
Failure job_open_input(Job &job, const char *path, Links links);

// Opens `name` in the folder `dir_fd`, through no link, as the job's input, shown as `path`.
Failure job_open_input_at(Job &job, int dir_fd, const char *name, const char *path);

// Makes the job's input the file `fd`, which the job now owns, read from where it stands.
void job_adopt_input(Job &job, int fd, InputKind kind);

// Closes the job's input, if it is open.
void job_close_input(Job &job);

// Where a staged result may be made: unnamed in the temporary directory (a result that is only
// copied, never renamed), named there, or beside the output when it could not be renamed from
// there.
enum StagedWhere {
    STAGED_UNNAMED,
    STAGED_IN_TMPDIR,
    STAGED_BESIDE_OUTPUT_IF_NEED_BE,
    // With no name in the output's directory, which it takes only when it is whole: a new output
    // of a run of many conversions (named beside it where the file system has no unnamed files).
    STAGED_UNNAMED_BESIDE_OUTPUT,
};

// Creates the staged result (temp_fd).
Failure job_stage_result(Job &job, StagedWhere where);

// Creates the first stage of a recompression in the temporary directory: named, or `unnamed`
// (a run of many conversions, whose first stages then never meet in that directory).
enum FirstStage { FIRST_STAGE_NAMED, FIRST_STAGE_UNNAMED };
Failure job_stage_first(Job &job, FirstStage how = FIRST_STAGE_NAMED);

// What a commit that stopped at its step means for the output `output_path`.
Failure commit_failure(const Commit &c, const char *output_path);

// Ends the job: closes what it opened. On a failure `f` it prints `f` through the one table,
// discards the staged files and ends the process with status 1, in the order of the common
// failure ending: the message, the input, the staged files, the rest.
void job_end(Job &job, const Failure &f);

// Ends the job as job_end does, but prints nothing and ends no process: on a failure the staged
// files are discarded, and the caller goes on.
void job_finish(Job &job, const Failure &f);

// Ends a run that has no job, or whose job is done (a check's, a worker's start): prints `f`
// through the one table, discards the staged files and ends the process with status 1.
[[noreturn]] void run_failed(const Failure &f);

// Fails the run as a write error when something written to standard output was lost.
void check_standard_output();
