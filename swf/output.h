// Where a converter's bytes go: into the destination file, or, for a mode that only reads movies,
// through the tag walk, with nothing stored and no size line printed.
#pragma once

#include "platform/digest.h"
#include "swf/failure.h"
#include "swf/walk.h"

#include <cstddef>
#include <sys/types.h>

struct Output {
    int fd;        // the destination file, when `walk` is null; its opener closes it
    TagWalk *walk; // the walk that follows the bytes instead
    Digest *movie; // when not null, also fed every byte written (not a mended field)
    // Where the size lines and notices go; null: nowhere (a mode that tells what it found in its
    // own words, or standard output carrying the movie).
    void (*say)(const char *line);
};

// The destination file `fd`, written from its current offset on, saying nothing.
Output output_to_file(int fd);

// The walk `walk`, which is begun here.
Output output_to_walk(TagWalk *walk);

// Writes all `count` bytes at the output's offset; a failure is `on_failure` with errno.
Failure output_write(const Output &out, const void *buf, size_t count,
                     FailureKind on_failure = FAILED_WRITE);

// Writes `count` bytes over those at `offset` of a file, and goes on writing from there. The walk
// follows the movie's content, of which a mended length field is not part.
Failure output_patch(const Output &out, off_t offset, const void *buf, size_t count);

// Drops everything from `offset` on, and goes on writing from there.
Failure output_rewind(const Output &out, off_t offset);

// Says a size line or a notice of the converter, if the output has somewhere to say it.
void output_report(const Output &out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
