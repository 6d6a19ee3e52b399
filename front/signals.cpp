// The clean-up signals' handler, installed from the top, and the worker it reaches.
#include "front/signals.h"

#include "print/progress.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

volatile pid_t signal_workers[max_workers];

namespace {

// Only async-signal-safe calls: the names were complete before they became visible.
void on_signal(int sig) {
    // All are told before any is waited for, so that they end together.
    for (volatile pid_t &worker : signal_workers) {
        if (worker > 0) {
            kill(worker, sig);
        }
    }
    for (volatile pid_t &worker : signal_workers) {
        pid_t pid = worker;
        if (pid > 0) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    progress_erase_in_handler();
    unlink_staged_names();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void reset_cleanup_signals() {
    sigset_t set;
    cleanup_signal_set(&set);
    for (int sig = 1; sig <= SIGRTMAX; sig++) {
        struct sigaction old {};
        if (sigismember(&set, sig) == 1 && sigaction(sig, nullptr, &old) == 0 &&
            old.sa_handler == on_signal) {
            signal(sig, SIG_DFL);
        }
    }
}

pid_t fork_worker() {
    fflush(stdout);
    sigset_t saved;
    block_cleanup_signals(&saved);
    volatile pid_t *slot = nullptr;
    for (volatile pid_t &worker : signal_workers) {
        if (worker == 0) {
            slot = &worker;
            break;
        }
    }
    if (slot == nullptr) {
        restore_signals(&saved);
        errno = EAGAIN;
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    int err = errno;
    if (pid == 0) {
        // A worker must not outlive the run: SIGKILL, since an inherited ignored SIGTERM would
        // stay ignored. A parent already gone before the request ends it at once, by the signal
        // it would have had.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            raise(SIGKILL);
        }
        // The parent's workers are not this one's.
        for (volatile pid_t &worker : signal_workers) {
            worker = 0;
        }
    } else if (pid > 0) {
        *slot = pid;
    }
    restore_signals(&saved);
    errno = err;
    return pid;
}

int wait_worker(pid_t pid) {
    int status = 0;
    pid_t ended = -1;
    while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    int err = errno;
    for (volatile pid_t &worker : signal_workers) {
        if (worker == pid) {
            worker = 0;
        }
    }
    errno = err;
    return ended < 0 ? -1 : status;
}

bool install_signal_cleanup() {
    // A file-size limit then ends in a write error and the usual clean-up.
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    cleanup_signal_set(&action.sa_mask);
    for (int sig = 1; sig <= SIGRTMAX; sig++) {
        if (sigismember(&action.sa_mask, sig) != 1) {
            continue;
        }
        struct sigaction old {};
        if (sigaction(sig, &action, &old) != 0) {
            // A signal that cannot be caught here (a debugger or valgrind keeps some real-time
            // signals for itself) cannot end the process as a signal either.
            if (errno == EINVAL) {
                continue;
            }
            return false;
        }
        if (old.sa_handler == SIG_IGN && sigaction(sig, &old, nullptr) != 0) {
            return false;
        }
    }
    return true;
}
