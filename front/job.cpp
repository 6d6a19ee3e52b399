// The job: the input and the staged files from their opening to the ending that commits or
// discards them.
#include "front/job.h"

#include "platform/fs.h"
#include "platform/io.h"
#include "print/failure_text.h"
#include "print/progress.h"
#include "print/report.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

// Carries a conversion's descriptors from opening to release. An opener closes the input before
// it, opens the new one and hands it to the source. Staging puts the result in temp_fd and
// temp_path, which lie outside the job, and a first stage in the job itself. Errors travel back as
// Failure values until job_end or job_finish releases what is held, while run_failed serves
// callers without a job.
void job_init(Job &job, ProgressLine &line) {
    job.src = source_none();
    job.src.progress = progress_hooks(line);
    job.line = &line;
    job.input_seen = false;
    job.input_st = {};
    staging_init(job.staging);
}

namespace {

// Takes the input opened as `fd` (-1 on an error), whose status is `st`, into the job.
Failure take_input(Job &job, int fd, const struct stat &st, const char *path) {
    // Reads errno as the open left it, so no call that may change it can come between the two.
    if (fd < 0) {
        return failure(FAILED_OPEN, errno, path);
    }
    job_adopt_input(job, fd, INPUT_FILE);
    if (!job.input_seen) {
        job.input_st = st;
        job.input_seen = true;
    }
    return no_failure();
}

} // namespace

Failure job_open_input(Job &job, const char *path, Links links) {
    job_close_input(job);
    struct stat st {};
    int fd = -1;
    if (links == LINKS_FOLLOWED) {
        fd = open_input(path, LINKS_FOLLOWED, &st);
    } else if (job.staging.output_dir_fd >= 0) {
        fd = open_input_at(job.staging.output_dir_fd, job.staging.output_name, LINKS_REFUSED, &st);
    } else {
        // The output's directory has no descriptor, so fd stays -1 and the error kept for that
        // directory is what take_input reports.
        errno = job.staging.output_dir_error;
    }
    return take_input(job, fd, st, path);
}

Failure job_open_input_at(Job &job, int dir_fd, const char *name, const char *path) {
    job_close_input(job);
    struct stat st {};
    int fd = open_input_at(dir_fd, name, LINKS_REFUSED, &st);
    return take_input(job, fd, st, path);
}

// Does not close an earlier input; the openers call job_close_input first.
void job_adopt_input(Job &job, int fd, InputKind kind) {
    source_adopt(job.src, fd, kind);
}

void job_close_input(Job &job) {
    if (job.src.fd >= 0) {
        close(job.src.fd);
        // With -1 here a second call does nothing, where it could otherwise close an unrelated
        // file that was given the same number.
        job.src.fd = -1;
    }
}

Failure job_stage_result(Job &job, StagedWhere where) {
    if (where == STAGED_UNNAMED_BESIDE_OUTPUT && job.staging.output_dir_fd >= 0) {
        temp_fd = create_unnamed_file_at(job.staging.output_dir_fd);
        // Only EOPNOTSUPP goes on to the named file below; with ENOSPC, for example, the job fails
        // here.
        if (temp_fd >= 0 || errno != EOPNOTSUPP) {
            return temp_fd < 0 ? failure(FAILED_TEMP_CREATE, errno) : no_failure();
        }
    }
    if (where == STAGED_UNNAMED) {
        temp_fd = make_unnamed_file();
    } else {
        temp_fd = make_staged_file(temp_path, where == STAGED_IN_TMPDIR ? nullptr : &job.staging);
    }
    return temp_fd < 0 ? failure(FAILED_TEMP_CREATE, errno) : no_failure();
}

Failure job_stage_first(Job &job, FirstStage how) {
    job.staging.stage_fd = how == FIRST_STAGE_UNNAMED
                               ? make_unnamed_file()
                               : make_staged_file(job.staging.stage_path, nullptr);
    return job.staging.stage_fd < 0 ? failure(FAILED_TEMP_CREATE, errno) : no_failure();
}

Failure commit_failure(const Commit &c, const char *output_path) {
    switch (c.step) {
    case COMMIT_DONE:
        return no_failure();
    case COMMIT_TIMES:
        return failure(FAILED_TIMES, c.error, output_path);
    case COMMIT_RENAME:
        return failure(FAILED_RENAME, c.error, output_path);
    case COMMIT_STAGED_GONE:
        // This outcome, like COMMIT_CHANGED and COMMIT_EXISTS, passes 0 and not c.error.
        return failure(FAILED_STAGED_GONE, 0, output_path);
    case COMMIT_CHANGED:
        return failure(FAILED_CHANGED, 0, output_path);
    case COMMIT_EXISTS:
        return failure(FAILED_EXISTS, 0, output_path);
    case COMMIT_PERMISSIONS:
        return failure(FAILED_PERMISSIONS, c.error, output_path);
    case COMMIT_STAGED_LEFT:
        return failure(FAILED_STAGED_LEFT, c.error);
    }
    return no_failure();
}

void job_end(Job &job, const Failure &f) {
    if (failed(f)) {
        progress_end(*job.line);
        print_failure(f);
    }
    // Runs before the exit below; after a success job_end returns to its caller.
    job_finish(job, f);
    if (failed(f)) {
        exit(1);
    }
}

void job_finish(Job &job, const Failure &f) {
    job_close_input(job);
    if (failed(f)) {
        // Takes no job, as the staged result is process-wide; after a success temp_fd and
        // temp_path are left as they are.
        remove_staged_files();
    }
    if (job.staging.stage_fd >= 0) {
        // For an unnamed first stage, closing the last descriptor also frees its space.
        close(job.staging.stage_fd);
        job.staging.stage_fd = -1;
    }
    if (job.staging.output_dir_fd >= 0) {
        close(job.staging.output_dir_fd);
        job.staging.output_dir_fd = -1;
    }
}

void run_failed(const Failure &f) {
    progress_erase();
    print_failure(f);
    remove_staged_files();
    exit(1);
}

void check_standard_output() {
    int err = standard_output_error();
    // Returns only when nothing was lost, since run_failed ends the process.
    if (err != 0) {
        run_failed(failure(FAILED_WRITE, err));
    }
}
