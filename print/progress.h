// The progress line: on a terminal, a long conversion or check says how far it is, on one line
// of standard error that is redrawn in place and erased before any other line.
#pragma once

#include <cstdint>

// What a worker that may not draw leaves in memory shared with its parent, which draws from it.
struct ProgressShare {
    uint32_t run; // counts the runs begun, so that the parent sees a new one
    bool active;  // a run is going on
    int pass;
    int passes;
    uint64_t total;
    uint64_t done;
};

// Turns the line on when standard error is a terminal, and TERM is not "dumb".
void progress_init();

// Starts timing a run of `passes` passes over input of `total` bytes (0: not known). The line
// appears once the run has taken more than a second.
void progress_begin(uint64_t total, int passes);

// Goes on to the next pass, over input of `total` bytes.
void progress_next_pass(uint64_t total);

// The input is reported only a block of `size` bytes at a time: the line names the block.
void progress_in_blocks(uint64_t size);

// `done` bytes of this pass's input have been read: redraws the line, at most four times a
// second.
void progress_update(uint64_t done);

// Redraws the line if it is due, with what was read before.
void progress_tick();

// Erases the line if it is shown; it comes back at the next redraw.
void progress_erase();

// Ends the run's line: erased, and drawn no more.
void progress_end();

// In a worker: from now on the line is not drawn here but left in `share`.
void progress_publish(ProgressShare *share);

// In the parent: draws the line of the run that the worker left in `share`.
void progress_follow(const ProgressShare &share);

// Erases the line from a signal handler, with async-signal-safe calls only.
void progress_erase_in_handler();
