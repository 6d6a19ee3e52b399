// The signals after which the staged files are deleted, and the windows in which they wait.
#pragma once

#include <csignal>
#include <sys/types.h>

// Deletes the staged files this run created whenever a signal arrives whose default action
// ends the process (except the crashes), then ends the process by that signal. A signal ignored
// at start-up stays ignored. SIGXFSZ is ignored, so that a file-size limit is a write error.
// Returns false with errno set on failure.
bool install_signal_cleanup();

// A worker that a clean-up signal must end first: the handler sends it the same signal and waits
// for it before cleaning up. 0 while there is none.
extern volatile pid_t signal_worker;

// Starts a child process that a clean-up signal to this one ends first (as signal_worker), with
// no moment in which such a signal could miss it. Standard output is flushed first, so that
// nothing buffered is written by both. Returns fork's result, with errno set when it is -1.
pid_t fork_worker();

// Waits for the worker `pid` to end, and forgets it. Returns its wait status, or -1 with errno
// set.
int wait_worker(pid_t pid);

// Whether `sig` is one of the signals cleaned up after.
bool is_cleanup_signal(int sig);

// Gives every clean-up signal its default action again, as a child process that must not clean
// up wants.
void reset_cleanup_signals();

// Holds back the clean-up signals, saving the mask in force into `saved`.
void block_cleanup_signals(sigset_t *saved);

// Puts back the mask that block_cleanup_signals saved: a window nested in another stays closed.
void restore_signals(const sigset_t *saved);
