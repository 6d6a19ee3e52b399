// The staged files: made private in the temporary directory or beside the output, and removed
// by every ending that does not publish them.
#include "stage/staging.h"

#include "platform/fs.h"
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

namespace {

// Where each staged file lives: its path buffer, its directory and where its name begins in its
// path.
struct StagedName {
    char *path;
    int dir_fd;
    size_t name_at;
};

// The staged files of this process, which the clean-up and the signal handler reach only through
// this record.
struct StagedFiles {
    // Off in a child process, whose exit must not take the parent's files with it.
    bool owner;
    // The temporary directory, opened with the first staged file.
    int temp_dir_fd;
    // temp_path, and the first stage of a recompression (or the copy of a stream).
    StagedName names[2];
    // Where the names in the temporary directory are kept for another process as well; null:
    // nowhere.
    StagedMirror *mirror;
};

StagedFiles staged = {true, -1, {{temp_path, -1, 0}, {nullptr, -1, 0}}, nullptr};

// Keeps the name of staged file `index` in the mirror, or empties its place there.
void mirror_name(size_t index) {
    if (staged.mirror == nullptr) {
        return;
    }
    const StagedName &name = staged.names[index];
    char *kept = staged.mirror->names[index];
    bool in_tmp = name.path != nullptr && name.path[0] != '\0' && name.dir_fd == staged.temp_dir_fd;
    const char *text = in_tmp ? name.path + name.name_at : "";
    snprintf(kept, sizeof staged.mirror->names[0], "%s",
             strlen(text) < sizeof staged.mirror->names[0] ? text : "");
}

void mirror_temp_name() {
    mirror_name(0);
}

void mirror_first_name() {
    mirror_name(1);
}

StagedName &name_of(const char *path) {
    return path == temp_path ? staged.names[0] : staged.names[1];
}

void unlink_name(const StagedName &name) {
    if (name.path != nullptr && name.path[0] != '\0') {
        unlinkat(name.dir_fd, name.path + name.name_at, 0);
    }
}

} // namespace

void remove_staged_files() {
    if (temp_fd >= 0) {
        close(temp_fd);
        temp_fd = -1;
    }
    for (StagedName &name : staged.names) {
        if (name.path != nullptr && name.path[0] != '\0') {
            unlink_name(name);
            forget_staged_name(name.path);
        }
    }
}

void staging_init(Staging &staging) {
    staging.always_beside = false;
    staging.output_dir_fd = -1;
    staging.output_dir_error = ENOENT;
    staging.output_name = "";
    staging.output_dir_path[0] = '\0';
    staging.stage_fd = -1;
    staging.stage_path[0] = '\0';
}

void open_output_directory(Staging &staging, const char *output_path) {
    staging.output_name = base_name(output_path);
    if (!parent_directory(output_path, staging.output_dir_path, sizeof staging.output_dir_path)) {
        staging.output_dir_error = ENAMETOOLONG;
        return;
    }
    staging.output_dir_fd = open_directory(staging.output_dir_path);
    staging.output_dir_error = staging.output_dir_fd < 0 ? errno : 0;
}

int make_staged_file(char *path, const Staging *beside) {
    const char *tmp = temp_directory();
    if (staged.temp_dir_fd < 0) {
        staged.temp_dir_fd = open_directory(tmp);
        if (staged.temp_dir_fd < 0) {
            return -1;
        }
    }
    int dir_fd = staged.temp_dir_fd;
    size_t dir_len = strlen(tmp);
    while (dir_len > 1 && tmp[dir_len - 1] == '/') {
        dir_len--;
    }
    const char *prefix = "swf";
    // A file made in a set-group-ID directory gets the directory's group, as a new output must;
    // one that cannot be renamed from the temporary directory must be made where it can be.
    if (beside != nullptr && beside->output_dir_fd >= 0) {
        struct stat dir_st {};
        bool same = true;
        bool set_group =
            fstat(beside->output_dir_fd, &dir_st) == 0 && (dir_st.st_mode & S_ISGID) != 0;
        if (beside->always_beside || set_group ||
            (same_mount(staged.temp_dir_fd, beside->output_dir_fd, &same) && !same)) {
            dir_fd = beside->output_dir_fd;
            tmp = beside->output_dir_path;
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
        name_of(path) = {path, dir_fd, static_cast<size_t>(n)};
        // Each name is mirrored before it is tried: a worker killed just after the creation
        // leaves none that its parent does not know of. A name that another file had is
        // mirrored only until the next is tried; the parent removes only the names of the
        // temporary directory, which a worker alone makes up.
        fd = create_unique_file_at(dir_fd, prefix, path + n, PATH_MAX - static_cast<size_t>(n),
                                   path == temp_path ? mirror_temp_name : mirror_first_name);
        err = errno;
    }
    if (fd < 0) {
        path[0] = '\0';
        mirror_name(path == temp_path ? 0 : 1);
    }
    restore_signals(&saved);
    errno = err;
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
    mirror_name(path == temp_path ? 0 : 1);
    // A buffer other than temp_path may go out of scope once it is forgotten.
    StagedName &name = name_of(path);
    if (name.path == path && path != temp_path) {
        name.path = nullptr;
    }
    restore_signals(&saved);
}

int make_unnamed_file() {
    int fd = open(temp_directory(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
        return fd;
    }
    // A file system without unnamed files: a staged file, unnamed as soon as it exists. Its name
    // is the clean-up's until then.
    char path[PATH_MAX];
    fd = make_staged_file(path, nullptr);
    if (fd < 0) {
        return -1;
    }
    int err = 0;
    if (unlinkat(staged_dir_fd(path), staged_name(path), 0) != 0) {
        err = errno;
        close(fd);
        fd = -1;
    }
    forget_staged_name(path);
    errno = err;
    return fd;
}

bool staged_files_owned() {
    return staged.owner;
}

void disown_staged_files() {
    staged.owner = false;
}

void unlink_staged_names() {
    if (!staged.owner) {
        return;
    }
    for (const StagedName &name : staged.names) {
        unlink_name(name);
    }
}

void open_temp_directory() {
    if (staged.temp_dir_fd < 0) {
        // A directory that cannot be opened is met again where a file is staged.
        staged.temp_dir_fd = open_directory(temp_directory());
    }
}

void mirror_staged_names(StagedMirror *mirror) {
    staged.mirror = mirror;
    mirror_name(0);
    mirror_name(1);
}

void remove_mirrored_names(StagedMirror &mirror) {
    for (char *name : mirror.names) {
        if (name[0] != '\0' && staged.temp_dir_fd >= 0) {
            unlinkat(staged.temp_dir_fd, name, 0);
        }
        name[0] = '\0';
    }
}
