// The signal handler of the whole program, and the child processes that it reaches.
#pragma once

#include <sys/types.h>

// Deletes the staged files this run created whenever a signal arrives whose default action
// ends the process (except the crashes), erasing the progress line, then ends the process by
// that signal. A signal ignored at start-up stays ignored. SIGXFSZ is ignored, so that a
// file-size limit is a write error. Returns false with errno set on failure.
bool install_signal_cleanup();

// The most workers that a run starts at once.
const int max_workers = 1024;

// The workers that a clean-up signal must end first: the handler sends each the same signal and
// waits for it before cleaning up. 0 in a slot that holds none.
extern volatile pid_t signal_workers[max_workers];

// Starts a child process that a clean-up signal to this one ends first (in signal_workers), with
// no moment in which such a signal could miss it, and that dies with this one. Fails with EAGAIN
// when max_workers are running. Standard output
// is flushed first, so that nothing buffered is written by both. Returns fork's result, with
// errno set when it is -1.
pid_t fork_worker();

// Waits for the worker `pid` to end, and forgets it. Returns its wait status, or -1 with errno
// set.
int wait_worker(pid_t pid);

// Gives every clean-up signal its default action again, as a child process that must not clean
// up wants.
void reset_cleanup_signals();
