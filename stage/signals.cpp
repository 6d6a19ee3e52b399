// The clean-up signals and the windows in which they wait.
#include "stage/signals.h"

namespace {

// Every signal whose default action ends the process without a crash: the staged files must go
// first. Crashes (SIGSEGV, SIGABRT and the like) keep their default action and their core.
const int cleanup_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                               SIGUSR2, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

} // namespace

void cleanup_signal_set(sigset_t *set) {
    sigemptyset(set);
    for (int sig : cleanup_signals) {
        sigaddset(set, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) {
        sigaddset(set, sig);
    }
}

bool is_cleanup_signal(int sig) {
    sigset_t set;
    cleanup_signal_set(&set);
    return sigismember(&set, sig) == 1;
}

void block_cleanup_signals(sigset_t *saved) {
    sigset_t set;
    cleanup_signal_set(&set);
    // Cannot fail with a valid set and operation.
    sigprocmask(SIG_BLOCK, &set, saved);
}

void restore_signals(const sigset_t *saved) {
    sigprocmask(SIG_SETMASK, saved, nullptr);
}
