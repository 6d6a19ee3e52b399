// Descriptor-level file access with the guarantees the converters rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Opens a file for reading; a directory is refused with EISDIR, as no file can be read from it.
// Returns the descriptor, or -1 with errno set.
int open_input(const char *path);

// Creates or empties a file for writing with permission 0644 less the umask.
// Returns the descriptor, or -1 with errno set.
int open_output(const char *path);

// Reads until `count` bytes are in `buf` or the file ends, retrying interrupted calls, so that
// a short count always means the end of the file. Returns the count read, or -1 with errno set.
ssize_t full_read(int fd, void *buf, size_t count);

// Writes all `count` bytes, looping over partial writes and interrupted calls. Returns true on
// success; false with errno set otherwise (ENOSPC when the device takes nothing more).
bool full_write(int fd, const void *buf, size_t count);

// Moves the file offset to `offset` from the start. Returns false with errno set on failure.
bool seek_to(int fd, off_t offset);

// Stores the file's current length, truncated to 32 bits as the header field holds it.
// Returns false with errno set on failure.
bool file_size32(int fd, uint32_t *size);
