// The parent and the worker of "-t" and "-l": the worker checks every file and leaves each
// outcome in a ring of shared memory; the parent prints every line, in order, and starts a new
// worker only after one that died.
#include "front/check.h"

#include "front/check_file.h"
#include "front/job.h"
#include "front/list.h"
#include "front/record.h"
#include "front/scan.h"
#include "front/signals.h"
#include "platform/digest.h"
#include "platform/text.h"
#include "print/failure_text.h"
#include "print/progress.h"
#include "print/report.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How many outcomes may wait unprinted before the worker waits for the parent.
const uint32_t ring_size = 64;

// One outcome, as the worker leaves it: a file's, or with --scan one movie found in it, or the
// error that ends a file's scan.
struct Outcome {
    uint32_t file; // the operand it is of
    bool scanned;  // a movie found by the scan, named PATH@OFFSET
    MovieFacts facts;
    KeptFailure failure;
};

// What outlives a worker, in memory shared with the parent. The counters count outcomes from
// the run's first, and each only grows; an outcome's slot is its count modulo the ring's size.
struct Shared {
    uint32_t started; // outcomes the worker has begun: the last is being written
    uint32_t done;    // outcomes that are whole
    uint32_t printed; // outcomes the parent has printed; the worker waits on it
    uint32_t waiting; // the worker waits for room in the ring
    uint32_t file;    // the operand the worker is on: every outcome of the earlier ones is whole
    ProgressShare progress;
    Outcome ring[ring_size];
};

// What the parent has printed so far, and what it sums.
struct Printed {
    bool failed;
    bool warned;
    bool heading;
    int lines;
    uint64_t file_sizes;
    uint64_t movie_lengths;
};

uint32_t load(const uint32_t &counter) {
    return __atomic_load_n(&counter, __ATOMIC_SEQ_CST);
}

void store(uint32_t &counter, uint32_t value) {
    __atomic_store_n(&counter, value, __ATOMIC_SEQ_CST);
}

// Wakes the parent; a full pipe already wakes it.
void notify(int fd) {
    char byte = 0;
    (void)!write(fd, &byte, 1);
}

// Waits until the outcome of file `i` has room in the ring.
void wait_for_room(Shared *sh, uint32_t i, int notify_fd) {
    for (;;) {
        uint32_t printed = load(sh->printed);
        if (i - printed < ring_size) {
            return;
        }
        store(sh->waiting, 1);
        notify(notify_fd);
        // Returns at once when the parent has printed more meanwhile.
        syscall(SYS_futex, &sh->printed, FUTEX_WAIT, printed, nullptr, nullptr, 0);
    }
}

// The status of a worker that ends because the hard CPU limit leaves it too little time for the
// next file's budget: the parent starts a fresh one at that file.
const int worker_spent = 3;

// Gives the next file `budget` seconds of CPU time beyond what the worker has used, within the
// hard limit `hard`. Returns false, setting nothing, when the hard limit leaves less than the
// budget to a worker that has checked files before (not `fresh`): a file is only ever charged
// its own time, and a fresh worker's first file has whatever the limit leaves.
bool give_cpu_budget(rlim_t budget, rlim_t hard, bool fresh) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    // Whole seconds, rounded up, so that the file has its budget at least.
    auto seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
    rlimit cpu = {seconds + budget, hard};
    if (hard != RLIM_INFINITY && cpu.rlim_cur > hard) {
        if (!fresh) {
            return false;
        }
        cpu.rlim_cur = hard;
    }
    // A limit that cannot be set leaves the one in force, which is no larger.
    setrlimit(RLIMIT_CPU, &cpu);
    return true;
}

// Empties an outcome of operand `file`: no facts, no failure.
void reset_outcome(Outcome &o, uint32_t file) {
    memset(&o, 0, sizeof o);
    o.file = file;
    o.failure.kind = FAILED_NONE;
}

// Begins the next outcome, of operand `file`, once the ring has room for it.
Outcome &begin_outcome(Shared *sh, uint32_t file, int notify_fd) {
    uint32_t n = load(sh->started);
    wait_for_room(sh, n, notify_fd);
    Outcome &o = sh->ring[n % ring_size];
    reset_outcome(o, file);
    store(sh->started, n + 1);
    return o;
}

// Whether an outcome is the last of its operand's.
enum LastOutcome { MORE_OF_FILE, LAST_OF_FILE };

// Makes the outcome begun whole, and wakes the parent if it has something to print. The last of
// a file's moves the worker on to the next file first, so that a worker that ends at any instant
// leaves either the outcome or the file, never both, to be reported.
void end_outcome(const Request &req, Shared *sh, int notify_fd, LastOutcome last) {
    uint32_t n = load(sh->done);
    const Outcome &o = sh->ring[n % ring_size];
    if (last == LAST_OF_FILE) {
        store(sh->file, o.file + 1);
    }
    store(sh->done, n + 1);
    if (req.verbose || req.list || o.facts.warning_count > 0 || o.failure.kind != FAILED_NONE) {
        notify(notify_fd);
    }
}

// One outcome of operand `file` that is an error, `f`, ending its outcomes.
void error_outcome(const Request &req, Shared *sh, uint32_t file, int notify_fd, const Failure &f) {
    Outcome &o = begin_outcome(sh, file, notify_fd);
    keep_failure(o.failure, f);
    end_outcome(req, sh, notify_fd, LAST_OF_FILE);
}

// An outcome for each movie that the scan of operand `file` finds, in offset order, each
// published as soon as it is found; then one error when the scan found nothing, was stopped, or
// could not read the file.
void scan_into(const Request &req, const CheckSetup &setup, Shared *sh, uint32_t file,
               int notify_fd) {
    const char *path = req.files[file];
    Scan scan{};
    Failure f = scan_open(scan, path);
    uint64_t stopped_at = UINT64_MAX;
    while (!failed(f)) {
        MovieFacts facts{};
        bool found = false;
        f = scan_next(scan, path, setup, facts, &found, &stopped_at);
        if (failed(f) || !found) {
            break;
        }
        Outcome &o = begin_outcome(sh, file, notify_fd);
        o.facts = facts;
        o.scanned = true;
        end_outcome(req, sh, notify_fd, MORE_OF_FILE);
    }
    scan_close(scan);
    if (!failed(f) && stopped_at != UINT64_MAX) {
        f = failure(FAILED_SCAN_STOPPED, 0, nullptr, stopped_at);
    } else if (!failed(f) && scan.found == 0) {
        f = failure(FAILED_NO_MOVIE_FOUND);
    }
    if (failed(f)) {
        error_outcome(req, sh, file, notify_fd, f);
    }
}

// The worker: checks the files from `first` on, leaving each outcome in the ring, and wakes the
// parent only for a file that has something to print. A damaged file is only its outcome; the
// worker ends when every file is checked, or when a signal ends it.
[[noreturn]] void work(const Request &req, const CheckSetup &setup, Shared *sh, uint32_t first,
                       int notify_fd, const rlimit &budget) {
    progress_publish(*setup.line, &sh->progress);
    if (budget.rlim_cur != RLIM_INFINITY) {
        // SIGXCPU's default action dumps core.
        rlimit core = {0, 0};
        setrlimit(RLIMIT_CORE, &core);
    }
    for (auto i = first; i < static_cast<uint32_t>(req.file_count); i++) {
        if (budget.rlim_cur != RLIM_INFINITY &&
            !give_cpu_budget(budget.rlim_cur, budget.rlim_max, i == first)) {
            _exit(worker_spent);
        }
        if (req.scan) {
            scan_into(req, setup, sh, i, notify_fd);
        } else {
            Outcome &o = begin_outcome(sh, i, notify_fd);
            keep_failure(o.failure, check_file(req.files[i], o.facts, setup));
            end_outcome(req, sh, notify_fd, LAST_OF_FILE);
        }
        // Every outcome of this operand is whole: a worker that ends now loses none.
        store(sh->file, i + 1);
    }
    _exit(0);
}

// How an outcome's file is named in the text lines: escaped, and a movie found by the scan as
// PATH@OFFSET.
std::string shown_name(const char *path, const Outcome &o) {
    std::string shown = escaped_name(path);
    if (o.scanned) {
        shown += "@" + std::to_string(o.facts.offset);
    }
    return shown;
}

// Prints the lines of an outcome without an error.
void print_good(const Request &req, const Outcome &o, Printed &p) {
    const char *path = req.files[o.file];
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
        write_record(path, f, nullptr);
    } else if (req.list) {
        if (!p.heading) {
            write_list_heading();
            p.heading = true;
        }
        // A movie found by the scan is stored in its own bytes of the file, which its row and the
        // totals count, so that a file of many movies is not counted once for each.
        MovieFacts row = f;
        if (o.scanned) {
            row.file_size = f.stored_size;
        }
        write_list_line(shown.c_str(), row);
        p.lines++;
        p.file_sizes += row.file_size;
        p.movie_lengths += row.movie_length;
    }
}

// Prints the lines of an outcome with an error, `error`.
void print_bad(const Request &req, const Outcome &o, const char *error, Printed &p) {
    const char *path = req.files[o.file];
    p.failed = true;
    MovieFacts f = o.facts;
    // A file with an error has no warnings.
    f.warning_count = 0;
    print_message("%s: %s\n", shown_name(path, o).c_str(), error);
    if (req.list && req.json) {
        write_record(path, f, error);
    }
}

// Prints the outcomes the worker has finished and the parent has not printed yet.
void print_done(const Request &req, Shared *sh, Printed &p) {
    uint32_t done = load(sh->done);
    for (uint32_t i = load(sh->printed); i < done; i++) {
        const Outcome &o = sh->ring[i % ring_size];
        if (o.failure.kind != FAILED_NONE) {
            char error[512];
            failure_check_text(kept_failure(o.failure), error, sizeof error);
            print_bad(req, o, error, p);
        } else {
            print_good(req, o, p);
        }
        store(sh->printed, i + 1);
        if (load(sh->waiting) != 0) {
            store(sh->waiting, 0);
            syscall(SYS_futex, &sh->printed, FUTEX_WAKE, 1, nullptr, nullptr, 0);
        }
    }
}

// The file that the worker was on when it ended with `status`: its outcome, from what the worker
// left of it.
void print_lost(const Request &req, Shared *sh, int status, Printed &p) {
    uint32_t i = load(sh->done);
    Outcome &o = sh->ring[i % ring_size];
    if (load(sh->started) <= i) {
        // It ended before it began an outcome: nothing in the ring is of it.
        reset_outcome(o, load(sh->file));
    }
    // The operand it was on, named as an operand.
    o.file = load(sh->file);
    o.scanned = false;
    char error[512];
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        snprintf(error, sizeof error, "the check ended by signal %d (%s)", sig, strsignal(sig));
    } else {
        snprintf(error, sizeof error, "the check ended with status %d", WEXITSTATUS(status));
    }
    print_bad(req, o, error, p);
}

// Follows the worker `pid` until it ends, printing what it finishes and drawing its progress;
// returns its wait status.
int follow_worker(const Request &req, ProgressLine &line, Shared *sh, pid_t pid, int from_worker,
                  Printed &p) {
    for (;;) {
        pollfd fd = {from_worker, POLLIN, 0};
        int ready = poll(&fd, 1, 250);
        if (ready < 0 && errno != EINTR) {
            run_failed(failure(FAILED_START_CHECK, errno));
        }
        bool ended = false;
        if (ready > 0) {
            char bytes[256];
            ssize_t n = read(from_worker, bytes, sizeof bytes);
            // The worker's end closes when it ends, however it ends.
            ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        print_done(req, sh, p);
        progress_follow(line, sh->progress);
        if (ended) {
            break;
        }
    }
    int status = wait_worker(pid);
    if (status < 0) {
        run_failed(failure(FAILED_START_CHECK, errno));
    }
    return status;
}

// Grows this process's stack to what a worker's decoders use, so that every worker inherits it:
// under a limit on the address space, a worker then meets an allocation that fails, which it
// names, rather than a stack that cannot grow, which would crash it.
__attribute__((noinline)) void reserve_stack() {
    volatile unsigned char room[256 << 10];
    for (size_t i = 0; i < sizeof room; i += 4096) {
        room[i] = 0;
    }
}

} // namespace

int run_checks(const Request &req, ProgressLine &line) {
    reserve_stack();
    if (req.verbose || req.list) {
        stdout_is_the_product();
    }
    // Loaded only for the runs that ask for it, before any worker, which inherits it.
    DigestCalls digests{};
    CheckSetup setup = {nullptr, &line};
    if (req.hash) {
        if (!digest_load(&digests)) {
            run_failed(failure(FAILED_NO_NETTLE));
        }
        setup.digests = &digests;
    }
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        run_failed(failure(FAILED_SIGNALS, errno));
    }
    void *mem =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        run_failed(failure(FAILED_START_CHECK, errno));
    }
    auto *sh = static_cast<Shared *>(mem);
    // A soft CPU limit is a budget for each file: the run itself may use up to the hard limit,
    // and a file that uses up its budget ends its worker by SIGXCPU, costing that file only.
    rlimit budget = {RLIM_INFINITY, RLIM_INFINITY};
    if (getrlimit(RLIMIT_CPU, &budget) == 0 && budget.rlim_cur != RLIM_INFINITY) {
        rlimit raised = {budget.rlim_max, budget.rlim_max};
        setrlimit(RLIMIT_CPU, &raised);
    } else {
        budget = {RLIM_INFINITY, RLIM_INFINITY};
    }
    Printed p{};
    auto count = static_cast<uint32_t>(req.file_count);
    uint32_t next = 0;
    uint32_t outcomes = 0;
    while (next < count) {
        sh->started = sh->done = sh->printed = outcomes;
        sh->file = next;
        sh->waiting = 0;
        sh->progress = ProgressShare{};
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            run_failed(failure(FAILED_START_CHECK, errno));
        }
        pid_t pid = fork_worker();
        if (pid == 0) {
            close(ends[0]);
            work(req, setup, sh, next, ends[1], budget);
        }
        int err = errno;
        close(ends[1]);
        if (pid < 0) {
            run_failed(failure(FAILED_START_CHECK, err));
        }
        int status = follow_worker(req, line, sh, pid, ends[0], p);
        close(ends[0]);
        print_done(req, sh, p);
        progress_follow(line, ProgressShare{});
        outcomes = load(sh->done);
        next = load(sh->file);
        if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || next >= count) {
            break;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == worker_spent) {
            continue;
        }
        bool over_budget =
            WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU && budget.rlim_cur != RLIM_INFINITY;
        if (WIFSIGNALED(status) && is_cleanup_signal(WTERMSIG(status)) && !over_budget) {
            // The run was asked to end (or its output went away): it ends the same way.
            int sig = WTERMSIG(status);
            remove_staged_files();
            signal(sig, SIG_DFL);
            raise(sig);
        }
        print_lost(req, sh, status, p);
        next++;
    }
    if (req.list && !req.json && p.lines >= 2) {
        write_list_totals(p.file_sizes, p.movie_lengths);
    }
    check_standard_output();
    return p.failed ? 1 : p.warned ? 2 : 0;
}
