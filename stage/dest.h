// The destination file: the one place through which a converter's output reaches a file. Every
// function here ends the run through conversion_failed when the file cannot take what it is
// given.
#pragma once

#include "stage/failure.h"

#include <cstddef>
#include <sys/types.h>

// Makes `fd`, written from its current offset on, the converter's destination, and returns it.
int dest_begin(int fd);

// A duplicate of the staged file `staged_fd`, rewound, as the destination: the converter closes
// its destination, while the staged file stays open for the commit.
int dest_from_staged(int staged_fd);

// Writes all `count` bytes at the destination's offset.
void dest_write(int fd, const void *buf, size_t count, FailureKind on_failure = FAILED_WRITE);

// Writes `count` bytes over those at `offset`, and goes on writing from there.
void dest_patch(int fd, off_t offset, const void *buf, size_t count);

// Drops everything from `offset` on, and goes on writing from there.
void dest_rewind(int fd, off_t offset);

// Closes the destination at the converter's successful end.
void dest_close(int fd, FailureKind on_failure = FAILED_WRITE);

// Closes the destination that is open, if any, on a failure path.
void dest_abandon();
