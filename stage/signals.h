// The clean-up signals, and the windows in which they wait.
#pragma once

#include <csignal>

// Whether `sig` is one of the signals cleaned up after: every signal whose default action ends
// the process without a crash.
bool is_cleanup_signal(int sig);

// The set of the clean-up signals.
void cleanup_signal_set(sigset_t *set);

// Holds back the clean-up signals, saving the mask in force into `saved`.
void block_cleanup_signals(sigset_t *saved);

// Puts back the mask that block_cleanup_signals saved: a window nested in another stays closed.
void restore_signals(const sigset_t *saved);
