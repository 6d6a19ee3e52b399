// The progress line: on a terminal, a long conversion or check says how far it is, on one line
// of standard error that is redrawn in place and erased before any other line.
#pragma once

#include <cstdint>

// Turns the line on when standard error is a terminal, and TERM is not "dumb".
void progress_init();

// Starts timing a run of `passes` passes over input of `total` bytes (0: not known). The line
// appears once the run has taken more than a second.
void progress_begin(uint64_t total, int passes);

// Goes on to the next pass, over input of `total` bytes.
void progress_next_pass(uint64_t total);

// `done` bytes of this pass's input have been read: redraws the line, at most four times a
// second.
void progress_update(uint64_t done);

// Redraws the line if it is due, with what was read before.
void progress_tick();

// Erases the line if it is shown; it comes back at the next redraw.
void progress_erase();

// Ends the run's line: erased, and drawn no more.
void progress_end();

// Whether the line is on at all, so that a parent writes "\r\033[K" before its own lines.
bool progress_on();

// Erases the line from a signal handler, with async-signal-safe calls only.
void progress_erase_in_handler();
