// File-system queries and the unique temporary file.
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

// Creates a new file, readable and writable by its owner only, named `prefix` followed by
// unpredictable characters in `dir`, and writes its path into `path` (`size` bytes).
// Returns the open descriptor, or -1 with errno set (ENAMETOOLONG when the path cannot fit).
int create_unique_file(const char *dir, const char *prefix, char *path, size_t size);

// Writes the directory that holds `path` into `dir` (`size` bytes): "." for a bare name.
// Returns false when it cannot fit.
bool parent_directory(const char *path, char *dir, size_t size);

// Tells in `same` whether the directories `a` and `b` are on one mount, so that a file can be
// renamed from one into the other: by the mount id where the kernel gives one, else by the
// device. Returns false with errno set when either cannot be looked at.
bool same_mount(const char *a, const char *b, bool *same);

// Flushes the directory holding `path` to stable storage, so that a rename into it survives a
// crash. Best effort: a directory that cannot be flushed is left as it is.
void sync_parent_directory(const char *path);

// Renames `from` to `to` unless `to` exists (EEXIST), also on a file system that cannot rename
// that way, where a hard link is made and `from` removed. Returns false with errno set.
bool rename_no_replace(const char *from, const char *to);

// The process's file mode creation mask.
mode_t current_umask();
