// Descriptor-level reads and writes that loop until done, and the opening of an input.
#include "platform/io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The error for a file of this type as an input: 0 when it may be read.
int input_type_error(mode_t mode) {
    if (S_ISREG(mode) || S_ISBLK(mode)) {
        return 0;
    }
    return S_ISDIR(mode) ? EISDIR : ESPIPE;
}

// configfs's magic number, which the kernel's headers do not export.
const unsigned long configfs_magic = 0x62656570;

// Whether the file of `path_fd` lives on a file system of the kernel's own, whose "regular files"
// are views of its state, read destructively (/proc/kmsg) or blocking for ever.
bool on_pseudo_file_system(int path_fd, int *err) {
    struct statfs fs {};
    if (fstatfs(path_fd, &fs) != 0) {
        *err = errno;
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case configfs_magic:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

bool ensure_standard_descriptors(bool closed[3]) {
    for (int fd = 0; fd <= 2; fd++) {
        closed[fd] = false;
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        closed[fd] = true;
        // The lowest free number is taken, which is this one: those below it are open.
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            return false;
        }
    }
    return true;
}

int open_input(const char *path, Links links, struct stat *st) {
    return open_input_at(AT_FDCWD, path, links, st);
}

int open_input_at(int dir_fd, const char *name, Links links, struct stat *st) {
    bool follow_links = links == LINKS_FOLLOWED;
    // First the name alone: what it is decides, before anything that could act on an open (a
    // device, a FIFO) is opened.
    int path_fd = openat(dir_fd, name, O_PATH | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (path_fd < 0) {
        return -1;
    }
    int err = 0;
    if (fstat(path_fd, st) != 0) {
        err = errno;
    } else {
        err = S_ISLNK(st->st_mode) ? ELOOP : input_type_error(st->st_mode);
    }
    // A pseudo file is no more a regular file than a FIFO is, and is never opened to be read.
    if (err == 0 && on_pseudo_file_system(path_fd, &err)) {
        err = ESPIPE;
    }
    int fd = -1;
    if (err == 0) {
        // Then the very file that the name gave, whatever the name names by now. Non-blocking,
        // kept for a block device.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        char proc[40];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", path_fd);
        fd = open(proc, flags);
        if (fd < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
            // Without /proc, by its name again, refused unless it is the same file.
            fd = openat(dir_fd, name, flags | (follow_links ? 0 : O_NOFOLLOW));
        }
        err = fd < 0 ? errno : 0;
    }
    struct stat opened {};
    if (err == 0 && fstat(fd, &opened) != 0) {
        err = errno;
    } else if (err == 0 && (opened.st_dev != st->st_dev || opened.st_ino != st->st_ino)) {
        err = input_type_error(opened.st_mode) != 0 ? input_type_error(opened.st_mode) : ENOENT;
    }
    if (err == 0 && fcntl(fd, F_SETFL, 0) != 0) {
        err = errno;
    }
    close(path_fd);
    if (err != 0) {
        if (fd >= 0) {
            close(fd);
        }
        errno = err;
        return -1;
    }
    return fd;
}

ssize_t full_read(int fd, void *buf, size_t count) {
    auto *p = static_cast<unsigned char *>(buf);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool full_write(int fd, const void *buf, size_t count) {
    const auto *p = static_cast<const unsigned char *>(buf);
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool seek_to(int fd, off_t offset) {
    return lseek(fd, offset, SEEK_SET) == offset;
}

bool file_size(int fd, uint64_t *size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    // A block device's status gives no size; the device itself does.
    if (S_ISBLK(st.st_mode)) {
        return ioctl(fd, BLKGETSIZE64, size) == 0;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}
