// The input, opened once: one record carries its descriptor, its status and how far it was read.
#pragma once

#include "stage/failure.h"
#include "stage/staging.h"

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

struct Source {
    int fd; // -1 while none is open
    // Whether the input may be reached through a symbolic link. The forms that convert a file in
    // place turn this off; they also open it by its name in the output's directory, so that
    // neither a link nor a renamed directory can make them read one file and replace another.
    bool follow_links;
    // The status of the first input opened into this record, from that very descriptor: an
    // in-place conversion gives its owner and permission bits to the result, and checks before
    // the rename that the name still names it.
    bool seen;
    struct stat st;
    // A stream that cannot be read twice (a pipe, for a mode that only reads movies): it is read
    // on from where it is, never sought.
    bool is_stream;
    // Where in the input the next read begins, counted from `base`.
    uint64_t consumed;
    // The part of the file that is the input: from `base`, up to `end` when it is not 0 (a
    // movie inside another file); the whole file by default.
    uint64_t base;
    uint64_t end;
};

// Makes the bytes from `base` to `end` of the open file the input, read from `base` on.
// Returns false with errno set when it cannot be sought.
bool source_window(Source &src, uint64_t base, uint64_t end);

// The input's length: its window's, or the file's from `base`. Returns false with errno set
// when it cannot be known.
bool source_length(const Source &src, uint64_t *length);

// A record with nothing open, which follows links.
Source source_none();

// Opens `path` as the input of `src`, unless one is open already: by its name in the output's
// directory of `staging` when links are not followed. A failure ends the run through
// conversion_failed with `on_failure`.
void source_open(Source &src, const char *path, const Staging &staging,
                 FailureKind on_failure = FAILED_OPEN);

// Makes `fd`, already open, the input of `src`; it is read from where it stands.
void source_adopt(Source &src, int fd, bool is_stream);

// Makes a duplicate of the staged file `staged_fd` (at `staged_path`) the next input, to be read
// from its start.
void source_from_staged(Source &src, int staged_fd, const char *staged_path);

// Closes the input, if one is open.
void source_close(Source &src);

// Reads as full_read does, counting what it takes in src.consumed.
ssize_t source_read(Source &src, void *buf, size_t count);

// Moves to `offset` in the input. Returns false with errno set on failure.
bool source_seek(Source &src, uint64_t offset);

// The most a stream is read to find its end.
const uint64_t max_stream_length = uint64_t{5} << 30;

// Reads the rest of a stream, so that src.consumed is its length. Returns false when a read
// fails (errno set, `failed` FAILED_READ) or the stream passes max_stream_length (`failed`
// FAILED_TOO_LARGE_OUT).
bool source_skip_to_end(Source &src, FailureKind *failed);

// The input that is open now, if any: a worker that fails on a stream reads it to its end.
Source *source_in_use();
