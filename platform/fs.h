// File-system queries, directories held open, and the unique file made in one of them.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Tells whether the existing file `path`, whose status is `st`, may be written: 0 when it may
// be, an error number otherwise. A file without any write permission bit counts as read-only
// (EACCES) even for the superuser, who could otherwise write anything.
int write_access_error(const char *path, const struct stat &st);

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
const char *temp_directory();

// Opens the directory `path` (links followed) only to resolve names in it: no read or search
// permission of the directory itself is needed beyond what reaching it takes. Returns the
// descriptor, or -1 with errno set.
int open_directory(const char *path);

// Creates a new file in the directory `dir_fd`, readable and writable by its owner only and named
// `prefix` followed by six random letters or digits, trying new names while one exists. Writes
// the name into `name` (`size` bytes). `before_create`, when not null, is called with each name
// before it is tried, so that a caller can keep it where a process that outlives this one finds
// it even if this one ends just after the creation. Returns the open descriptor, or -1 with errno
// set.
int create_unique_file_at(int dir_fd, const char *prefix, char *name, size_t size,
                          void (*before_create)() = nullptr);

// Writes the directory that holds `path` into `dir` (`size` bytes): "." for a bare name.
// Returns false when it cannot fit.
bool parent_directory(const char *path, char *dir, size_t size);

// The last component of `path`: what follows its last slash.
const char *base_name(const char *path);

// Tells in `same` whether the open directories `a` and `b` are on one mount, so that a file can
// be renamed from one into the other: by the mount id where the kernel gives one, else by the
// device. Returns false with errno set when either cannot be looked at.
bool same_mount(int a, int b, bool *same);

// Creates a file with no name in the directory `dir_fd`, readable and writable by its owner
// only, which link_unnamed gives a name. Returns its descriptor, or -1 with errno set
// (EOPNOTSUPP where the file system has no unnamed files).
int create_unnamed_file_at(int dir_fd);

// Gives the unnamed file `fd` the name `name` in `dir_fd`, where no file may have it (EEXIST).
// Returns false with errno set.
bool link_unnamed(int fd, int dir_fd, const char *name);

// Flushes the directory `dir_fd` to stable storage, so that a rename into it survives a crash.
// Best effort: a directory that cannot be flushed is left as it is.
void sync_directory(int dir_fd);

// Renames `from` in `from_dir` to `to` in `to_dir` unless `to` exists (EEXIST), also on a file
// system that cannot rename that way, where a hard link is made and `from` removed. Returns
// false with errno set when the file did not get its new name. When it did but the old name
// could not be removed, `unlink_error` gets that error (0 otherwise).
bool rename_no_replace(int from_dir, const char *from, int to_dir, const char *to,
                       int *unlink_error);

// Whether `path` leads into procfs: its directory, or the directory of any symbolic link met on
// the way from it to its target (followed hop by hop), is on procfs, as /dev/stdout and
// /proc/self/fd/N are. Such a name is one of the process's own descriptors, never a file to
// replace.
bool reaches_procfs(const char *path);

// The process's file mode creation mask.
mode_t current_umask();
