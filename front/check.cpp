#include "front/check.h"

#include "front/check_file.h"
#include "front/list.h"
#include "stage/dest.h"
#include "stage/facts.h"
#include "stage/failure.h"
#include "stage/progress.h"
#include "stage/record.h"
#include "stage/report.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What outlives a worker, in memory shared with the parent.
struct Shared {
    int current;     // the file the worker is on
    int next;        // the first file not yet done
    bool warned;     // a file had a warning
    int write_error; // the error of the first write to standard output that failed
    // The list's table: whether its heading is out, its lines, and the sums of its columns.
    bool heading;
    int lines;
    uint64_t file_sizes;
    uint64_t movie_lengths;
};

Shared *shared = nullptr;

// The worker: checks the files from shared->next on. A failure ends it in the failure function,
// with status 1; the parent then goes on at the next file.
[[noreturn]] void work(const Request &req) {
    for (int i = shared->next; i < req.file_count; i++) {
        shared->current = i;
        if (check_file(req.files[i])) {
            shared->warned = true;
        }
        if (req.verbose) {
            print_line("%s: OK\n", req.files[i]);
        }
        if (req.list && req.json) {
            write_record(movie_facts);
        } else if (req.list) {
            if (!shared->heading) {
                write_list_heading();
                shared->heading = true;
            }
            write_list_line(movie_facts);
            shared->lines++;
            shared->file_sizes += movie_facts.file_size;
            shared->movie_lengths += movie_facts.movie_length;
        }
        if (fflush(stdout) != 0) {
            note_stdout_result(-1);
        }
        if (stdout_error != 0 && shared->write_error == 0) {
            shared->write_error = stdout_error;
        }
        shared->next = i + 1;
    }
    exit(0);
}

// On a terminal, a line of the parent's own first erases what a worker may have left of its
// progress line.
void erase_progress_of_worker() {
    if (progress_on()) {
        fputs("\r\033[K", stderr);
    }
}

// A worker that ended without its own word on the file it was on: the parent says it, and in
// the records writes that file's record, which has only the file and the error.
void report_lost_worker(const char *path, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void report_lost_worker(const char *path, const char *format, ...) {
    erase_progress_of_worker();
    facts_begin(path);
    va_list args;
    va_start(args, format);
    vsnprintf(movie_facts.error, sizeof movie_facts.error, format, args);
    va_end(args);
    fprintf(stderr, "%s: %s\n", path, movie_facts.error);
    if (record_failures) {
        write_record(movie_facts);
    }
}

// Starts a worker at shared->next and waits for it. Returns its wait status.
int run_worker(const Request &req) {
    pid_t pid = fork_worker();
    if (pid == 0) {
        work(req);
    }
    int status = pid < 0 ? -1 : wait_worker(pid);
    if (status < 0) {
        fprintf(stderr, "Can't start a check: %s\n", strerror(errno));
        exit(1);
    }
    return status;
}

} // namespace

int run_checks(const Request &req) {
    report_quiet = true;
    dest_kind = DEST_WALK;
    failure_form = FAILURE_CHECK;
    record_failures = req.list && req.json;
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        fprintf(stderr, "Can't install signal handlers: %s\n", strerror(errno));
        return 1;
    }
    void *mem =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        fprintf(stderr, "Can't start a check: %s\n", strerror(errno));
        return 1;
    }
    shared = static_cast<Shared *>(mem);
    *shared = Shared{};

    bool failed = false;
    while (shared->next < req.file_count) {
        shared->current = shared->next;
        int status = run_worker(req);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            break;
        }
        failed = true;
        const char *path = req.files[shared->current];
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            // The run was asked to end (or its output went away): it ends the same way.
            if (is_cleanup_signal(sig)) {
                discard_temp(nullptr);
                signal(sig, SIG_DFL);
                raise(sig);
            }
            report_lost_worker(path, "the check ended by signal %d (%s)", sig, strsignal(sig));
        } else if (WEXITSTATUS(status) != 1) {
            report_lost_worker(path, "the check ended with status %d", WEXITSTATUS(status));
        }
        shared->next = shared->current + 1;
    }
    if (req.list && !req.json && shared->lines >= 2) {
        erase_progress_of_worker();
        write_list_totals(shared->file_sizes, shared->movie_lengths);
    }
    if (shared->write_error == 0) {
        shared->write_error = stdout_error;
    }
    if (shared->write_error != 0) {
        erase_progress_of_worker();
        fprintf(stderr, "Write error: %s\n", strerror(shared->write_error));
        return 1;
    }
    return failed ? 1 : shared->warned ? 2 : 0;
}
