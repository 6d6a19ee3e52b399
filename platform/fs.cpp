// File-system queries, the directories held open, the unique staged name and the renames.
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// Answers questions about paths, permissions and mounts, and supplies the steps that put a
// finished file in place. A named file from create_unique_file_at can be moved by
// rename_no_replace, while an unnamed one from create_unnamed_file_at gets its name from
// link_unnamed; neither way overwrites an existing name. Directories are passed as open
// descriptors, so names resolve in the same directory even if its path changes meanwhile. Nothing
// is remembered between calls.
int write_access_error(const char *path, const struct stat &st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return EACCES;
    }
    return access(path, W_OK) == 0 ? 0 : errno;
}

const char *temp_directory() {
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

int open_directory(const char *path) {
    // O_PATH gives a descriptor that can anchor the *at calls but cannot be read or flushed, which
    // is why sync_directory opens the directory again.
    return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int create_unique_file_at(int dir_fd, const char *prefix, char *name, size_t size,
                          void (*before_create)()) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t random_count = 6;
    size_t prefix_len = strlen(prefix);
    // The terminating NUL needs room too: prefix "swf" takes 3 + 6 + 1 = 10 bytes, so a size of 9
    // is refused.
    if (prefix_len + random_count >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(name, prefix, prefix_len);
    // As many tries as mkstemp makes: a clash is all but impossible, but a name is never reused.
    for (int attempt = 0; attempt < 62 * 62 * 62; attempt++) {
        unsigned char noise[random_count];
        if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        for (size_t i = 0; i < random_count; i++) {
            // The modulus leaves out the literal's NUL, giving indexes 0 to 61; a byte of 200
            // picks index 14, 'o'.
            name[prefix_len + i] = letters[noise[i] % (sizeof letters - 1)];
        }
        name[prefix_len + random_count] = '\0';
        if (before_create != nullptr) {
            before_create();
        }
        // O_EXCL makes the check and the creation one step, so a name taken by another process
        // shows up as EEXIST and leads to a new try.
        int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool parent_directory(const char *path, char *dir, size_t size) {
    const char *slash = strrchr(path, '/');
    const char *start = slash == nullptr ? "." : path;
    // Examples: "a/b" gives "a", "/b" keeps the slash and gives "/", and "b" gives ".". Only the
    // last slash is cut, so "a//b" gives "a/".
    size_t len = slash == nullptr ? 1 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (len >= size) {
        return false;
    }
    memcpy(dir, start, len);
    dir[len] = '\0';
    return true;
}

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

bool same_mount(int a, int b, bool *same) {
    struct statx sa {};
    struct statx sb {};
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, which also works for one
    // opened with O_PATH.
    if (statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) != 0 ||
        statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) != 0) {
        return false;
    }
    // Bind mounts share a device and still refuse a rename between them; only the mount id
    // tells them apart.
    if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) {
        *same = sa.stx_mnt_id == sb.stx_mnt_id;
    } else {
        *same = sa.stx_dev_major == sb.stx_dev_major && sa.stx_dev_minor == sb.stx_dev_minor;
    }
    return true;
}

void sync_directory(int dir_fd) {
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    fsync(fd);
    close(fd);
}

bool rename_no_replace(int from_dir, const char *from, int to_dir, const char *to,
                       int *unlink_error) {
    *unlink_error = 0;
    // The kernel checks for the target and renames in one step, so no other process can slip a
    // file in between.
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only a file system that does not know the flag is worth the second way.
    if (errno != EINVAL || linkat(from_dir, from, to_dir, to, 0) != 0) {
        return false;
    }
    // The new name already exists here, so a failure is reported apart from the result; both names
    // then lead to the same file.
    if (unlinkat(from_dir, from, 0) != 0) {
        *unlink_error = errno;
    }
    return true;
}

int create_unnamed_file_at(int dir_fd) {
    int fd = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A kernel that does not know O_TMPFILE sees a directory opened for writing and answers
    // EISDIR; callers get one error for both cases.
    if (fd < 0 && errno == EISDIR) {
        errno = EOPNOTSUPP;
    }
    return fd;
}

bool link_unnamed(int fd, int dir_fd, const char *name) {
    if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) {
        return true;
    }
    // Without the right to link by descriptor, the kernel's own name of it does.
    if (errno != ENOENT && errno != EPERM) {
        return false;
    }
    char own[64];
    snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so it must be followed to link the open file and not the
    // entry itself.
    return linkat(AT_FDCWD, own, dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

bool reaches_procfs(const char *path) {
    char name[PATH_MAX];
    if (snprintf(name, sizeof name, "%s", path) >= static_cast<int>(sizeof name)) {
        return false;
    }
    // As many hops as the kernel follows.
    for (int hop = 0; hop < 40; hop++) {
        char dir[PATH_MAX];
        struct statfs fs {};
        if (!parent_directory(name, dir, sizeof dir)) {
            return false;
        }
        // The directory is tested before the name is followed: /dev/stdout usually leads to
        // /proc/self/fd/1, whose directory is on procfs, so the second or a later hop answers
        // true.
        if (statfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            return true;
        }
        struct stat st {};
        if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) {
            return false;
        }
        char target[PATH_MAX];
        // readlink adds no NUL, so one byte is held back for it.
        ssize_t n = readlink(name, target, sizeof target - 1);
        if (n < 0) {
            return false;
        }
        target[n] = '\0';
        char next[PATH_MAX];
        // A relative target counts from the directory of the link: /a/b pointing to ../c becomes
        // /a/../c.
        int len = target[0] == '/' ? snprintf(next, sizeof next, "%s", target)
                                   : snprintf(next, sizeof next, "%s/%s", dir, target);
        if (len < 0 || len >= static_cast<int>(sizeof next)) {
            return false;
        }
        memcpy(name, next, static_cast<size_t>(len) + 1);
    }
    return false;
}

mode_t current_umask() {
    // The mask can be read this way only by setting it, so it is 0 for the whole process until the
    // next line restores it; no other thread may create files meanwhile.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}
