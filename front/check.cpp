// "-t" and "-l": the workers check the files and leave their outcomes to this process, which
// prints every line, in the operands' order.
#include "front/check.h"

#include "front/archive_check.h"
#include "front/check_file.h"
#include "front/job.h"
#include "front/list.h"
#include "front/operands.h"
#include "front/pool.h"
#include "front/record.h"
#include "front/scan.h"
#include "front/signals.h"
#include "platform/archive.h"
#include "platform/digest.h"
#include "platform/text.h"
#include "print/failure_text.h"
#include "print/progress.h"
#include "print/report.h"
#include "stage/signals.h"
#include "stage/staging.h"
#include "swf/projector.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the parent has printed so far, and what it sums.
struct Printed {
    bool failed;
    bool warned;
    bool heading;
    int lines;
    uint64_t file_sizes;
    uint64_t movie_lengths;
};

// What a check run's workers and its printer share; libarchive is a worker's, once it meets an
// archive.
struct CheckRun {
    const Request *req;
    CheckSetup setup;
    Printed printed;
    ArchiveLibrary archives;
};

// Whether the file `in` its folder begins as a container that -t reads: a movie of any form, or
// a projector. A file found below a folder that begins as none of them is no file of the run's.
bool begins_as_container(const InFolder &in) {
    int fd = openat(in.dir_fd, in.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Its check says why.
        return true;
    }
    unsigned char head[512] = {};
    ssize_t n = pread(fd, head, sizeof head, 0);
    close(fd);
    if (n < 3) {
        return n < 0;
    }
    SwfHeader header{};
    memcpy(&header, head, sizeof header);
    auto count = static_cast<size_t>(n);
    return swf_kind(header) != SWF_KIND_NONE || swf_encrypted_signature(head) ||
           projector_magic(head, count) || archive_magic(head, count);
}

// Whether the archive that the task's file may be can be read as one: a file named, not a
// stream, whose first bytes are an archive's.
bool may_be_archive(const Task &task, int fd) {
    if (task.dir_fd < 0 && own_descriptor(task.path) >= 0) {
        return false;
    }
    unsigned char head[512];
    ssize_t n = pread(fd, head, sizeof head, 0);
    return n > 0 && archive_magic(head, static_cast<size_t>(n));
}

// An outcome for each movie that the scan of the task's file finds, in offset order, each
// published as soon as it is found, or of each member of an archive; then one error when the scan
// found nothing, was stopped, or could not read the file.
void scan_into(CheckRun &run, const Task &task, InFolder in, WorkerRing &ring) {
    Source src = source_none();
    Failure f = open_checked(src, task.path, in);
    if (!failed(f) && !src.is_stream && may_be_archive(task, src.fd)) {
        int fd = dup(src.fd);
        if (fd < 0) {
            f = failure(FAILED_READ, errno);
        } else if (check_archive(fd, task.path, task.file, run.setup, true, run.archives, ring)) {
            close_checked(src);
            return;
        }
    }
    Scan scan{};
    if (!failed(f)) {
        f = scan_adopt(scan, src, task.path);
    } else {
        close_checked(src);
    }
    if (!failed(f)) {
        f = scan_into_ring(scan, task.path, run.setup, task.file, nullptr, ring);
    }
    MovieFacts whole{};
    if (!failed(f) && scan.found == 0) {
        f = failure(FAILED_NO_MOVIE_FOUND);
        // Read to its end, a file with no movie is still known by its bytes.
        describe_whole_file(scan.src.fd, run.setup, whole);
    }
    scan_close(scan);
    if (failed(f)) {
        Outcome &o = outcome_begin(ring, task.file);
        o.facts = whole;
        keep_failure(o.failure, f);
        outcome_end(ring, LAST_OF_FILE);
    }
}

void start_check(void *context, ProgressLine &line, ProgressShare *share) {
    auto *run = static_cast<CheckRun *>(context);
    run->setup.line = &line;
    progress_publish(line, share);
}

// In a worker: checks one file, or scans it.
void check_task(void *context, const Task &task, WorkerRing &ring) {
    auto *run = static_cast<CheckRun *>(context);
    InFolder in = task.dir_fd < 0 ? no_folder : InFolder{task.dir_fd, task.name};
    bool in_folder = task.dir_fd >= 0;
    // A terminal holds no movie, and a user would wait at it for nothing.
    int own = in_folder ? -1 : own_descriptor(task.path);
    if (own >= 0 && is_terminal(own)) {
        Outcome &o = outcome_begin(ring, task.file);
        keep_failure(o.failure, failure(FAILED_TERMINAL_INPUT));
        outcome_end(ring, LAST_OF_FILE);
        return;
    }
    // A stranger below a folder has no line: with digests, it is not hashed either.
    if ((run->req->scan || run->setup.digests != nullptr) && in_folder &&
        !begins_as_container(in)) {
        Outcome &o = outcome_begin(ring, task.file);
        o.kind = OUTCOME_LEFT_OUT;
        outcome_end(ring, LAST_OF_FILE);
        return;
    }
    if (run->req->scan) {
        scan_into(*run, task, in, ring);
        return;
    }
    Outcome &o = outcome_begin(ring, task.file);
    Source src = source_none();
    src.progress = progress_hooks(*run->setup.line);
    Failure f = open_checked(src, task.path, in);
    if (!failed(f)) {
        f = check_source(src, task.path, o.facts, run->setup);
    }
    if (f.kind == FAILED_IS_ARCHIVE) {
        // The archive has no line of its own: its members have theirs. It is read through the
        // descriptor that was checked, never opened again by name.
        o.kind = OUTCOME_LEFT_OUT;
        outcome_end(ring, MORE_OF_FILE);
        if (check_archive(src.fd, task.path, task.file, run->setup, false, run->archives, ring)) {
            return;
        }
        Outcome &stranger = outcome_begin(ring, task.file);
        keep_failure(stranger.failure, failure(FAILED_HEADER));
        outcome_end(ring, LAST_OF_FILE);
        return;
    }
    // Only a file that is none of the containers is looked at again, to tell the stranger that
    // a folder holds from a movie whose header is cut.
    if (in_folder && f.kind == FAILED_HEADER && !begins_as_container(in)) {
        o.kind = OUTCOME_LEFT_OUT;
        outcome_end(ring, LAST_OF_FILE);
        return;
    }
    keep_failure(o.failure, f);
    outcome_end(ring, LAST_OF_FILE);
}

bool names_own_descriptor(void * /*context*/, const char *path) {
    return own_descriptor(path) >= 0;
}

bool decide_nothing(void * /*context*/, uint64_t /*file*/, const Operand & /*op*/,
                    Outcome & /*o*/) {
    return false;
}

// How an outcome's file is named in the text lines: escaped, and a movie found by the scan as
// PATH@OFFSET.
std::string shown_name(const char *path, const Outcome &o) {
    std::string shown = escaped_name(path);
    if (o.member[0] != '\0') {
        shown += "!" + escaped_name(o.member);
    }
    if (o.kind == OUTCOME_MOVIE) {
        shown += "@" + std::to_string(o.facts.offset);
    }
    return shown;
}

// Prints the lines of an outcome without an error.
void print_good(const Request &req, const char *path, const Outcome &o, Printed &p) {
    const MovieFacts &f = o.facts;
    // The lines are for people and grep: a name must not forge or erase one. The record keeps it.
    std::string shown = shown_name(path, o);
    for (size_t w = 0; w < f.warning_count; w++) {
        print_message("%s: warning: %s\n", shown.c_str(), f.warnings[w]);
    }
    p.warned = p.warned || f.warning_count > 0;
    if (req.verbose) {
        print_line("%s: OK\n", shown.c_str());
    }
    if (req.list && req.json) {
        write_record(path, f, nullptr, o.member[0] != '\0' ? o.member : nullptr);
    } else if (req.list) {
        if (!p.heading) {
            write_list_heading();
            p.heading = true;
        }
        // A movie found inside another file (by the scan, in a projector) is stored in its own
        // bytes of the file, which its row and the totals count, so that the ratio is the movie's
        // and a file of many movies is not counted once for each.
        MovieFacts row = f;
        if (o.kind == OUTCOME_MOVIE || f.container != CONTAINER_NONE) {
            row.file_size = f.stored_size;
        }
        write_list_line(shown.c_str(), row);
        p.lines++;
        p.file_sizes += row.file_size;
        p.movie_lengths += row.movie_length;
    }
}

// Prints the lines of an outcome with an error, `error`.
void print_bad(const Request &req, const char *path, const Outcome &o, const char *error,
               Printed &p) {
    p.failed = true;
    MovieFacts f = o.facts;
    // A file with an error has no warnings.
    f.warning_count = 0;
    print_message("%s: %s\n", shown_name(path, o).c_str(), error);
    if (req.list && req.json) {
        write_record(path, f, error, o.member[0] != '\0' ? o.member : nullptr);
    }
}

void print_check(void *context, const char *path, const Outcome &o) {
    auto *run = static_cast<CheckRun *>(context);
    if (o.kind == OUTCOME_LEFT_OUT) {
        return;
    }
    if (o.kind == OUTCOME_WARNING) {
        print_message("%s: warning: %s\n", shown_name(path, o).c_str(), o.facts.warnings[0]);
        run->printed.warned = true;
        return;
    }
    if (o.failure.kind != FAILED_NONE) {
        char error[512];
        failure_check_text(kept_failure(o.failure), error, sizeof error);
        print_bad(*run->req, path, o, error, run->printed);
    } else {
        print_good(*run->req, path, o, run->printed);
    }
}

void print_check_operand(void *context, const Operand &op) {
    auto *run = static_cast<CheckRun *>(context);
    print_operand_line(op);
    run->printed.failed = true;
}

// The file that a worker was on when it ended with `status`.
void print_check_lost(void *context, const char *path, Outcome &o, int status) {
    auto *run = static_cast<CheckRun *>(context);
    char error[512];
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        snprintf(error, sizeof error, "the check ended by signal %d (%s)", sig, strsignal(sig));
    } else {
        snprintf(error, sizeof error, "the check ended with status %d", WEXITSTATUS(status));
    }
    print_bad(*run->req, path, o, error, run->printed);
}

} // namespace

int run_checks(const Request &req, ProgressLine &line) {
    if (req.verbose || req.list) {
        stdout_is_the_product();
    }
    // Loaded only for the runs that ask for it, before any worker, which inherits it.
    DigestCalls digests{};
    CheckRun run{&req, {nullptr, &line}, {}, {}};
    if (req.hash) {
        if (!digest_load(&digests)) {
            run_failed(failure(FAILED_NO_NETTLE));
        }
        run.setup.digests = &digests;
    }
    Operands ops = open_operands(req);
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        run_failed(failure(FAILED_SIGNALS, errno));
    }
    PoolCalls calls = {&run,
                       false,
                       start_check,
                       check_task,
                       decide_nothing,
                       names_own_descriptor,
                       print_check,
                       print_check_operand,
                       print_check_lost};
    run_pool(ops, req.jobs, calls, line);
    const Printed &p = run.printed;
    if (req.list && !req.json && p.lines >= 2) {
        write_list_totals(p.file_sizes, p.movie_lengths);
    }
    check_standard_output();
    return p.failed ? 1 : p.warned ? 2 : 0;
}
