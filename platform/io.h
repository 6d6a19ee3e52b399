// The chief header of platform/, the folder of the system's calls with the guarantees the rest
// relies on: descriptor-level file access, as the converters need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// Makes descriptors 0, 1 and 2 exist, opening /dev/null on any that is closed, so that no file
// opened later can take the number of a standard stream; `closed[fd]` tells which were. Returns
// false when /dev/null cannot be opened.
bool ensure_standard_descriptors(bool closed[3]);

// Whether a name is followed through symbolic links.
enum Links { LINKS_REFUSED, LINKS_FOLLOWED };

// Opens a file for reading. Only what can be read twice from its start is accepted, a regular
// file or a block device, and nothing else is ever opened: the name is first opened as a path
// only, whose type decides (a directory is refused with EISDIR, anything else with ESPIPE, as is
// a file on one of the kernel's pseudo file systems: procfs, sysfs and the like), and
// then the very file it named is opened through /proc/self/fd, whatever the name names by then.
// Without /proc the file is opened by its name again and refused unless it is the same file, which
// leaves a window in which a device put in its place would see an open. Unless `links` are
// followed, a symbolic link is refused with ELOOP. Stores the file's status in `st`. Returns the
// descriptor, or -1 with errno set.
int open_input(const char *path, Links links, struct stat *st);

// The same for `name` in the directory `dir_fd`.
int open_input_at(int dir_fd, const char *name, Links links, struct stat *st);

// Reads until `count` bytes are in `buf` or the file ends, retrying interrupted calls, so that
// a short count always means the end of the file. Returns the count read, or -1 with errno set.
ssize_t full_read(int fd, void *buf, size_t count);

// Writes all `count` bytes, looping over partial writes and interrupted calls. Returns true on
// success; false with errno set otherwise (ENOSPC when the device takes nothing more).
bool full_write(int fd, const void *buf, size_t count);

// Moves the file offset to `offset` from the start. Returns false with errno set on failure.
bool seek_to(int fd, off_t offset);

// Stores the file's current length, a block device's included. Returns false with errno set on
// failure.
bool file_size(int fd, uint64_t *size);
