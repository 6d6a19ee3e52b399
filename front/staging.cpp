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
int restage_fd = -1;
char restage_path[PATH_MAX];

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: the paths were complete before they became non-empty.
void on_signal(int sig) {
    if (temp_path[0] != '\0') {
        unlink(temp_path);
    }
    if (restage_path[0] != '\0') {
        unlink(restage_path);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// While a path is being filled or cleared, the signal handler must not look at it.
void block_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) {
        sigaddset(&set, sig);
    }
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
    remove_staged(&restage_fd, restage_path);
}

// Gives the staged file the owner, group and permission bits of the file it replaces (or
// 0644 less the umask for a new output), and flushes it to disk when it replaces one, so that a
// crash cannot leave a half-written file in its place. Returns false with errno set on failure.
bool finish_staged(const char *staged_path, const struct stat *replaced) {
    int fd = open(staged_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    mode_t mode = replaced != nullptr ? replaced->st_mode & 07777 : 0644 & ~current_umask();
    if (replaced != nullptr) {
        // Ownership as an editor saving in place keeps it: root may give any, others only their
        // own groups. It goes first, since changing it clears the set-ID bits.
        struct stat staged {};
        ok = fstat(fd, &staged) == 0;
        if (ok && (staged.st_uid != replaced->st_uid || staged.st_gid != replaced->st_gid)) {
            ok = fchown(fd, replaced->st_uid, replaced->st_gid) == 0 || errno == EPERM;
        }
    }
    ok = ok && fchmod(fd, mode) == 0 && (replaced == nullptr || fsync(fd) == 0);
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

[[noreturn]] void commit_failed(const char *staged_path, const char *output_path) {
    fprintf(stderr, "Can't rename file name: %s\n%s\n%s\n", strerror(errno), staged_path,
            output_path);
    exit(1);
}

} // namespace

bool install_signal_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : cleanup_signals) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : cleanup_signals) {
        struct sigaction old {};
        if (sigaction(sig, &action, &old) != 0) {
            return false;
        }
        if (old.sa_handler == SIG_IGN && sigaction(sig, &old, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

int make_temp_file(char *path) {
    block_signals(true);
    int fd = create_unique_file(temp_directory(), "swf", path, PATH_MAX);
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
    if (fd == restage_fd) {
        restage_fd = -1;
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

void commit_output(char *staged_path, const char *output_path) {
    struct stat replaced {};
    bool replacing = stat(output_path, &replaced) == 0;
    if (!finish_staged(staged_path, replacing ? &replaced : nullptr)) {
        commit_failed(staged_path, output_path);
    }

    block_signals(true);
    if (rename(staged_path, output_path) != 0) {
        int err = errno;
        block_signals(false);
        errno = err;
        commit_failed(staged_path, output_path);
    }
    staged_path[0] = '\0';
    block_signals(false);

    // The replaced file's content is already on disk; if the directory cannot be flushed, a
    // crash leaves the old file or the new one, each whole, so nothing is reported.
    if (replacing) {
        sync_parent_directory(output_path);
    }
}
