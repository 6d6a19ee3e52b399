#include "stage/staging.h"

#include "platform/fs.h"
#include "stage/failure.h"
#include "stage/signals.h"

#include <cerrno>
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
int output_dir_fd = -1;
int output_dir_error = 0;
const char *output_name = "";

namespace {

// Off in a child process, whose exit must not take the parent's files with it.
bool owner = true;

// The temporary directory, opened with the first staged file.
int temp_dir_fd = -1;
// The output's directory as given, for the paths of staged files made there.
char output_dir_path[PATH_MAX];

// Where each staged file lives: its directory and where its name begins in its path.
struct StagedName {
    int dir_fd;
    size_t name_at;
};
StagedName temp_name = {-1, 0};
StagedName stage_name = {-1, 0};

StagedName &name_of(const char *path) {
    return path == stage_path ? stage_name : temp_name;
}

void unlink_name(const char *path, const StagedName &name) {
    if (path[0] != '\0') {
        unlinkat(name.dir_fd, path + name.name_at, 0);
    }
}

void remove_staged(int *fd, char *path) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
    if (path[0] != '\0') {
        unlink_name(path, name_of(path));
        forget_staged_name(path);
    }
}

void remove_all_staged() {
    remove_staged(&temp_fd, temp_path);
    remove_staged(&stage_fd, stage_path);
}

[[noreturn]] void creation_failed(int err) {
    conversion_failed(FAILED_TEMP_CREATE, err);
}

} // namespace

void open_output_directory(const char *output_path) {
    output_name = base_name(output_path);
    if (!parent_directory(output_path, output_dir_path, sizeof output_dir_path)) {
        output_dir_error = ENAMETOOLONG;
        return;
    }
    output_dir_fd = open_directory(output_dir_path);
    output_dir_error = output_dir_fd < 0 ? errno : 0;
}

int make_temp_file(char *path, bool becomes_output) {
    const char *tmp = temp_directory();
    if (temp_dir_fd < 0) {
        temp_dir_fd = open_directory(tmp);
        if (temp_dir_fd < 0) {
            creation_failed(errno);
        }
    }
    int dir_fd = temp_dir_fd;
    size_t dir_len = strlen(tmp);
    while (dir_len > 1 && tmp[dir_len - 1] == '/') {
        dir_len--;
    }
    const char *prefix = "swf";
    // A file made in a set-group-ID directory gets the directory's group, as a new output must;
    // one that cannot be renamed from the temporary directory must be made where it can be.
    if (becomes_output && output_dir_fd >= 0) {
        struct stat dir_st {};
        bool same = true;
        bool set_group = fstat(output_dir_fd, &dir_st) == 0 && (dir_st.st_mode & S_ISGID) != 0;
        if (set_group || (same_mount(temp_dir_fd, output_dir_fd, &same) && !same)) {
            dir_fd = output_dir_fd;
            tmp = output_dir_path;
            dir_len = strlen(tmp);
            prefix = ".swf";
        }
    }

    // The handler may look at the path once it is not empty: by then it must be complete.
    sigset_t saved;
    block_cleanup_signals(&saved);
    int n = snprintf(path, PATH_MAX, "%.*s/", static_cast<int>(dir_len), tmp);
    int fd = -1;
    int err = ENAMETOOLONG;
    // The name needs its prefix, six characters and the end.
    if (n >= 0 && static_cast<size_t>(n) + strlen(prefix) + 7 <= PATH_MAX) {
        name_of(path) = {dir_fd, static_cast<size_t>(n)};
        fd = create_unique_file_at(dir_fd, prefix, path + n, PATH_MAX - static_cast<size_t>(n));
        err = errno;
    }
    if (fd < 0) {
        path[0] = '\0';
    }
    restore_signals(&saved);
    if (fd < 0) {
        creation_failed(err);
    }
    return fd;
}

int staged_dir_fd(const char *path) {
    return name_of(path).dir_fd;
}

const char *staged_name(const char *path) {
    return path + name_of(path).name_at;
}

void forget_staged_name(char *path) {
    sigset_t saved;
    block_cleanup_signals(&saved);
    path[0] = '\0';
    restore_signals(&saved);
}

void discard_temp(const char *message) {
    remove_all_staged();
    if (message != nullptr) {
        fputs(message, stderr);
    }
}

void remove_temp_at_exit() {
    if (owner) {
        remove_all_staged();
    }
}

void disown_staged_files() {
    owner = false;
}

void unlink_staged_names() {
    if (!owner) {
        return;
    }
    unlink_name(temp_path, temp_name);
    unlink_name(stage_path, stage_name);
}
