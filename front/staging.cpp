#include "front/staging.h"

#include "platform/fs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int temp_fd = -1;
char temp_path[PATH_MAX];
int stage_fd = -1;
char stage_path[PATH_MAX];

namespace {

// Every signal whose default action ends the process without a crash: the staged files must go
// first. Crashes (SIGSEGV, SIGABRT and the like) keep their default action and their core.
const int cleanup_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                               SIGUSR2, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

void cleanup_signal_set(sigset_t *set) {
    sigemptyset(set);
    for (int sig : cleanup_signals) {
        sigaddset(set, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) {
        sigaddset(set, sig);
    }
}

// Only async-signal-safe calls: the paths were complete before they became non-empty.
void on_signal(int sig) {
    if (temp_path[0] != '\0') {
        unlink(temp_path);
    }
    if (stage_path[0] != '\0') {
        unlink(stage_path);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// While a path is being filled or cleared, the signal handler must not look at it.
void block_signals(bool block) {
    sigset_t set;
    cleanup_signal_set(&set);
    // Cannot fail with a valid set and operation.
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void remove_staged(int *fd, char *path) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
    if (path[0] != '\0') {
        unlink(path);
        block_signals(true);
        path[0] = '\0';
        block_signals(false);
    }
}

void remove_all_staged() {
    remove_staged(&temp_fd, temp_path);
    remove_staged(&stage_fd, stage_path);
}

// Gives the result, already in its place, the owner, group and permission bits of the file it
// replaced, or those of a new file. Owner first, since changing it clears the set-ID bits; only
// the superuser may give any owner, so a refusal leaves the caller's.
void set_final_mode(int fd, const char *output_path, const struct stat *replaced) {
    bool ok = true;
    mode_t mode = 0644 & ~current_umask();
    if (replaced != nullptr) {
        mode = replaced->st_mode & 07777;
        ok = fchown(fd, replaced->st_uid, replaced->st_gid) == 0 || errno == EPERM;
    }
    if (!ok || fchmod(fd, mode) != 0) {
        fprintf(stderr, "Can't set permissions: %s : %s\n", strerror(errno), output_path);
        close(fd);
        exit(1);
    }
    close(fd);
}

[[noreturn]] void commit_failed(const char *staged_path, const char *output_path) {
    fprintf(stderr, "Can't rename file name: %s\n%s\n%s\n", strerror(errno), staged_path,
            output_path);
    exit(1);
}

} // namespace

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

int make_temp_file(char *path, const char *output_path) {
    const char *dir = temp_directory();
    const char *prefix = "swf";
    // Where either directory cannot be looked at, the temporary one is tried as ever, and what
    // fails there is what gets reported.
    char output_dir[PATH_MAX];
    bool same = true;
    if (output_path != nullptr && parent_directory(output_path, output_dir, sizeof output_dir) &&
        same_mount(dir, output_dir, &same) && !same) {
        dir = output_dir;
        prefix = ".swf";
    }
    block_signals(true);
    int fd = create_unique_file(dir, prefix, path, PATH_MAX);
    int err = errno;
    block_signals(false);
    if (fd < 0) {
        fprintf(stderr, "Can't create temp file: %s\n", strerror(err));
        exit(1);
    }
    return fd;
}

int close_dest(int fd) {
    if (fd == temp_fd) {
        temp_fd = -1;
    }
    if (fd == stage_fd) {
        stage_fd = -1;
    }
    return close(fd);
}

void discard_temp(const char *message) {
    remove_all_staged();
    if (message != nullptr) {
        fputs(message, stderr);
    }
}

void remove_temp_at_exit() {
    remove_all_staged();
}

void commit_output(char *staged_path, const char *output_path, bool may_replace,
                   const struct stat *replaced) {
    // Only a file that takes another's place must be on disk before the rename: a crash then
    // leaves the old file or the new one, never a half-written one.
    struct stat existing {};
    bool replacing = may_replace && lstat(output_path, &existing) == 0;
    // Kept open across the rename, so that the mode is set on this file and no other.
    int fd = open(staged_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || (replacing && fsync(fd) != 0)) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        errno = err;
        commit_failed(staged_path, output_path);
    }

    block_signals(true);
    bool moved = may_replace ? rename(staged_path, output_path) == 0
                             : rename_no_replace(staged_path, output_path);
    int err = errno;
    if (moved) {
        staged_path[0] = '\0';
    }
    block_signals(false);
    if (!moved) {
        close(fd);
        errno = err;
        if (err == EEXIST && !may_replace) {
            // The output appeared while the conversion ran; it is not ours to replace.
            fprintf(stderr, "File is exist: %s\n", output_path);
            exit(1);
        }
        commit_failed(staged_path, output_path);
    }

    // Private until now: a crash before this leaves a file that is too private, not too open.
    set_final_mode(fd, output_path, replaced);
    // The replaced file's content is already on disk; if the directory cannot be flushed, a
    // crash leaves the old file or the new one, each whole, so nothing is reported.
    if (replacing) {
        sync_parent_directory(output_path);
    }
}
