// The commit: times, flush, the checks that the names still name our files, the rename, and
// the owner and mode set through the descriptor that was written.
#include "stage/commit.h"

#include "platform/fs.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Commit stopped(CommitStep step, int error) {
    return {step, error};
}

// The name is no longer ours: nothing is done by it, not even its removal.
Commit staged_replaced() {
    forget_staged_name(temp_path);
    return {COMMIT_STAGED_GONE, 0};
}

// Gives the published result the owner, group and permission bits of the file it replaced, or
// those of a new file. Owner and group are set one at a time, before the mode, since changing
// them clears the set-ID bits; only the superuser may give any owner or group, so a refusal
// leaves the caller's. A group that cannot be kept gets no more than everybody else had, and an
// owner or a group that cannot be kept takes the set-ID bits with it.
bool set_final_mode(int fd, const struct stat *replaced) {
    mode_t mode = 0644 & ~current_umask();
    bool ok = true;
    if (replaced != nullptr) {
        mode = replaced->st_mode & 07777;
        bool owner_kept = fchown(fd, replaced->st_uid, static_cast<gid_t>(-1)) == 0;
        ok = owner_kept || errno == EPERM;
        bool group_kept = ok && fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) == 0;
        ok = ok && (group_kept || errno == EPERM);
        if (!group_kept) {
            mode &= ~static_cast<mode_t>(S_IRWXG) | ((mode & S_IRWXO) << 3);
        }
        if (!owner_kept || !group_kept) {
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        }
    }
    return ok && fchmod(fd, mode) == 0;
}

// The checks that the names still name our files, the rename and the final mode, with the
// clean-up signals held back; `ours` is the staged file's status.
Commit publish(bool may_replace, bool in_place, const struct stat &input, const Staging &staging,
               const struct stat &ours, const struct stat *keep, int *unlink_error) {
    const int output_dir_fd = staging.output_dir_fd;
    const char *output_name = staging.output_name;
    int dir_fd = staged_dir_fd(temp_path);
    const char *name = staged_name(temp_path);
    struct stat named {};
    if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? staged_replaced() : stopped(COMMIT_RENAME, errno);
    }
    if (!same_file(named, ours)) {
        return staged_replaced();
    }
    // A file saved over the input meanwhile is newer than what was converted, and stays.
    if (in_place) {
        struct stat now {};
        if (fstatat(output_dir_fd, output_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(now, input) || now.st_size != input.st_size ||
            now.st_mtim.tv_sec != input.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != input.st_mtim.tv_nsec) {
            return stopped(COMMIT_CHANGED, 0);
        }
    }
    bool moved = may_replace
                     ? renameat2(dir_fd, name, output_dir_fd, output_name, 0) == 0
                     : rename_no_replace(dir_fd, name, output_dir_fd, output_name, unlink_error);
    if (!moved) {
        // An output that appeared while the conversion ran is not ours to replace.
        return errno == EEXIST && !may_replace ? stopped(COMMIT_EXISTS, 0)
                                               : stopped(COMMIT_RENAME, errno);
    }
    if (*unlink_error == 0) {
        forget_staged_name(temp_path);
    }
    if (fstatat(output_dir_fd, output_name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return staged_replaced();
        }
    } else if (!same_file(named, ours)) {
        return staged_replaced();
    }
    // Private until now: a crash before this leaves a file that is too private, not too open.
    if (!set_final_mode(temp_fd, keep)) {
        return stopped(COMMIT_PERMISSIONS, errno);
    }
    return stopped(COMMIT_DONE, 0);
}

// Publishes a result staged with no name (temp_path empty) as a new output: it takes the name at
// once, or not at all when a file has it.
Commit publish_unnamed(const Staging &staging) {
    if (!link_unnamed(temp_fd, staging.output_dir_fd, staging.output_name)) {
        return errno == EEXIST ? stopped(COMMIT_EXISTS, 0) : stopped(COMMIT_RENAME, errno);
    }
    // Private until now: a crash before this leaves a file that is too private, not too open.
    if (!set_final_mode(temp_fd, nullptr)) {
        return stopped(COMMIT_PERMISSIONS, errno);
    }
    return stopped(COMMIT_DONE, 0);
}

} // namespace

Commit commit_staged(bool may_replace, bool in_place, const struct stat &input,
                     const Staging &staging) {
    if (staging.output_dir_fd < 0) {
        return stopped(COMMIT_RENAME, staging.output_dir_error);
    }
    struct stat existing {};
    bool replacing = may_replace && fstatat(staging.output_dir_fd, staging.output_name, &existing,
                                            AT_SYMLINK_NOFOLLOW) == 0;
    const struct stat *keep = nullptr;
    if (in_place) {
        keep = &input;
    } else if (replacing && S_ISREG(existing.st_mode)) {
        keep = &existing;
    }
    // The result keeps the times of the file it was made from, as taken when that was opened;
    // set before the flush, so that they are on disk with the content.
    const struct timespec times[2] = {input.st_atim, input.st_mtim};
    if (futimens(temp_fd, times) != 0) {
        return stopped(COMMIT_TIMES, errno);
    }
    // Only a file that takes another's place must be on disk before the rename: a crash then
    // leaves the old file or the new one, never a half-written one.
    struct stat ours {};
    if (fstat(temp_fd, &ours) != 0 || (replacing && fsync(temp_fd) != 0)) {
        return stopped(COMMIT_RENAME, errno);
    }
    // Until the result has its owner and mode, a signal waits: it would leave the result
    // published but private, and owned by the caller.
    sigset_t saved;
    block_cleanup_signals(&saved);
    int unlink_error = 0;
    bool unnamed = temp_path[0] == '\0' && !may_replace && !in_place;
    Commit c = unnamed ? publish_unnamed(staging)
                       : publish(may_replace, in_place, input, staging, ours, keep, &unlink_error);
    restore_signals(&saved);
    if (c.step != COMMIT_DONE) {
        return c;
    }
    close(temp_fd);
    temp_fd = -1;
    if (unlink_error != 0) {
        // The result is whole and in place, but a second name of it is left behind.
        return stopped(COMMIT_STAGED_LEFT, unlink_error);
    }
    // The replaced file's content is already on disk; if the directory cannot be flushed, a
    // crash leaves the old file or the new one, each whole, so nothing is reported.
    if (replacing) {
        sync_directory(staging.output_dir_fd);
    }
    return c;
}
