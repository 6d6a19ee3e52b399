// The workers of a run over many files: the operands are handed out in their order to worker
// processes, as many as asked for; each leaves its files' outcomes in a ring of memory shared
// with this process, which alone prints them, in the operands' order. A worker that dies costs
// the file it was on, and a fresh one goes on with the files it had not begun.
#pragma once

#include "front/facts.h"
#include "front/operands.h"
#include "print/progress.h"
#include "swf/failure.h"

#include <cstdint>

enum OutcomeKind {
    OUTCOME_FILE,     // a file's outcome
    OUTCOME_MOVIE,    // a movie that the scan found in a file, named PATH@OFFSET
    OUTCOME_LEFT_OUT, // a file found below a folder that the mode does not read: no line
    OUTCOME_END,      // the end of a file's outcomes, with no line of its own
    OUTCOME_WARNING,  // a warning of its own, in facts.warnings, about `member`
};

// One outcome, as a worker leaves it.
struct Outcome {
    uint64_t file; // the operand it is of, counted from the run's first
    OutcomeKind kind;
    bool last;     // the file's last outcome
    uint64_t size; // the bytes of the file, which a run's progress line counts
    MovieFacts facts;
    KeptFailure failure;
    Conversion conversion;
    char message[1024]; // a conversion's failure, as the one-file forms say it
    char member[1024];  // a member of an archive: its path, a nested one's whole chain
};

// A worker's view of its ring.
struct WorkerRing;

// Begins the next outcome of the task's file, once the ring has room for it: emptied, with no
// failure.
Outcome &outcome_begin(WorkerRing &ring, uint64_t file);

// Whether an outcome is the last of its file's.
enum LastOutcome { MORE_OF_FILE, LAST_OF_FILE };

// Makes the outcome begun whole, and wakes the parent. A worker that ends at any instant leaves
// the file either whole or still to be reported, never both.
void outcome_end(WorkerRing &ring, LastOutcome last);

// One operand handed to a worker: its path as given or found, and when found below a folder,
// its name in that folder, open (`dir_fd`).
struct Task {
    uint64_t file;
    const char *path;
    int dir_fd; // -1 for a path as given
    const char *name;
};

struct PoolCalls {
    void *context;
    // The progress line counts the files and bytes of the whole run, rather than following the
    // file that the output waits for.
    bool run_line;
    // In a worker, once, as it starts: `line` is its own.
    void (*start)(void *context, ProgressLine &line, ProgressShare *share);
    // In a worker: leaves the task's outcomes, as many as it has, in the ring; when the last is
    // not marked so, an OUTCOME_END follows them.
    void (*work)(void *context, const Task &task, WorkerRing &ring);
    // In this process, before the operand is handed out: fills `o` and returns true to decide it
    // here (printed by `print` in its turn), or returns false.
    bool (*decide)(void *context, uint64_t file, const Operand &op, Outcome &o);
    // Whether the file `path` is one of this process's own descriptors, which the operands that
    // name them read one after the other: they all go to one worker, in their order.
    bool (*shares_input)(void *context, const char *path);
    // In this process, in the operands' order: prints one outcome of the file `path`.
    void (*print)(void *context, const char *path, const Outcome &o);
    // The line of an operand that names no file: an empty name of the list, a folder that could
    // not be read.
    void (*print_operand)(void *context, const Operand &op);
    // The file that a worker was on when it ended with `status`, with what it left of its
    // outcome in `o`.
    void (*print_lost)(void *context, const char *path, Outcome &o, int status);
};

// Runs the operands `ops` on up to `workers` workers, printing through `calls`, with the
// progress line `line`. A soft CPU limit is each file's budget. A clean-up signal that ends a
// worker ends the run by that signal.
void run_pool(Operands &ops, int workers, const PoolCalls &calls, ProgressLine &line);
