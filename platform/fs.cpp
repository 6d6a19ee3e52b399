#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int create_unique_file(const char *dir, const char *prefix, char *path, size_t size) {
    size_t dir_len = strlen(dir);
    while (dir_len > 1 && dir[dir_len - 1] == '/') {
        dir_len--;
    }
    int n = snprintf(path, size, "%.*s/%sXXXXXX", static_cast<int>(dir_len), dir, prefix);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        path[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        path[0] = '\0';
    }
    return fd;
}

bool parent_directory(const char *path, char *dir, size_t size) {
    const char *slash = strrchr(path, '/');
    const char *start = slash == nullptr ? "." : path;
    size_t len = slash == nullptr ? 1 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (len >= size) {
        return false;
    }
    memcpy(dir, start, len);
    dir[len] = '\0';
    return true;
}

bool same_mount(const char *a, const char *b, bool *same) {
    struct statx sa {};
    struct statx sb {};
    if (statx(AT_FDCWD, a, 0, STATX_MNT_ID, &sa) != 0 ||
        statx(AT_FDCWD, b, 0, STATX_MNT_ID, &sb) != 0) {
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

void sync_parent_directory(const char *path) {
    char dir[PATH_MAX];
    if (!parent_directory(path, dir, sizeof dir)) {
        return;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    fsync(fd);
    close(fd);
}

bool rename_no_replace(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only a file system that does not know the flag is worth the second way.
    if (errno != EINVAL || link(from, to) != 0) {
        return false;
    }
    unlink(from);
    return true;
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}
