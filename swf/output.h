// Where a converter's bytes go: into the destination file, or, for a mode that only reads movies,
// through the tag walk, with nothing stored and no size line printed.
#pragma once

#include "platform/digest.h"
#include "stage/failure.h"
#include "swf/walk.h"

#include <cstddef>
#include <sys/types.h>

struct Output {
    int fd;        // the destination file, when `walk` is null
    TagWalk *walk; // the walk that follows the bytes instead
    Digest *movie; // when not null, also fed every byte written (not a mended field)
    bool quiet;    // no size line or notice is printed: standard output carries the movie
};

// The destination file `fd`, written from its current offset on.
Output output_to_file(int fd);

// The walk `walk`, which is begun here.
Output output_to_walk(TagWalk *walk);

// Writes all `count` bytes at the output's offset.
void output_write(const Output &out, const void *buf, size_t count,
                  FailureKind on_failure = FAILED_WRITE);

// Writes `count` bytes over those at `offset` of a file, and goes on writing from there. The walk
// follows the movie's content, of which a mended length field is not part.
void output_patch(const Output &out, off_t offset, const void *buf, size_t count);

// Drops everything from `offset` on, and goes on writing from there.
void output_rewind(const Output &out, off_t offset);

// Closes the output at the converter's successful end.
void output_close(const Output &out, FailureKind on_failure = FAILED_WRITE);

// Prints a size line or a notice of the converter, unless the bytes only feed the walk: a mode
// that only reads tells what it found in its own words.
void output_report(const Output &out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
