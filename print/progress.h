// The progress line: on a terminal, a long conversion or check says how far it is, on one line
// of standard error that is redrawn in place and erased before any other line.
#pragma once

#include "swf/source.h"

#include <cstdint>
#include <ctime>

// What a worker that may not draw leaves in memory shared with its parent, which draws from it.
struct ProgressShare {
    uint32_t run; // counts the runs begun, so that the parent sees a new one
    bool active;  // a run is going on
    int pass;
    int passes;
    uint64_t total;
    uint64_t done;
};

// One form's progress line: what it draws, and when it last drew.
struct ProgressLine {
    bool enabled; // standard error is a terminal that can take it
    bool running; // a run is being timed
    timespec started;
    timespec drawn_at;
    uint64_t total_bytes;
    uint64_t done_bytes;
    int pass;
    int passes;
    uint64_t block_size; // read a block at a time: the line names the block
    bool counts_files;   // a run over many files: the line counts them, and their bytes
    uint64_t files;
    ProgressShare *published; // a worker's: where it leaves what it would draw
    uint32_t followed_run;    // the parent's: the worker's run that it draws
};

// Makes a line that is on when standard error is a terminal, and TERM is not "dumb".
void progress_init(ProgressLine &line);

// The hooks through which an input's reading moves `line` on.
Progress progress_hooks(ProgressLine &line);

// Starts timing a run of `passes` passes over input of `total` bytes (0: not known). The line
// appears once the run has taken more than a second.
void progress_begin(ProgressLine &line, uint64_t total, int passes);

// Goes on to the next pass, over input of `total` bytes.
void progress_next_pass(ProgressLine &line, uint64_t total);

// The input is reported only a block of `size` bytes at a time: the line names the block.
void progress_in_blocks(ProgressLine &line, uint64_t size);

// `done` bytes of this pass's input have been read: redraws the line, at most four times a
// second.
void progress_update(ProgressLine &line, uint64_t done);

// Redraws the line if it is due, with what was read before.
void progress_tick(ProgressLine &line);

// A run over many files: `files` are done, and `bytes` of their input read, with those of the
// files begun. Starts timing the run at its first call.
void progress_run(ProgressLine &line, uint64_t files, uint64_t bytes);

// Erases the line that is shown, whichever drew it; it comes back at its next redraw.
void progress_erase();

// Ends the run's line: erased, and drawn no more.
void progress_end(ProgressLine &line);

// In a worker: from now on the line is not drawn here but left in `share`.
void progress_publish(ProgressLine &line, ProgressShare *share);

// In the parent: draws the line of the run that the worker left in `share`.
void progress_follow(ProgressLine &line, const ProgressShare &share);

// Erases the line from a signal handler, with async-signal-safe calls only.
void progress_erase_in_handler();
