// The input of a converter or a check: a descriptor that its opener owns, with how far it was
// read and the window of the file that is the input.
#pragma once

#include "platform/digest.h"
#include "swf/failure.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// How reading tells a form how far it has got: `read` after each piece, `next_pass` when the
// input is read again from its start over `total` bytes, each with the form's `context`. Either
// may be null.
struct Progress {
    void (*read)(void *context, uint64_t done);
    void (*next_pass)(void *context, uint64_t total);
    void *context;
};

struct Source {
    int fd; // -1 while there is none; closed by whoever opened it, never through this record
    // A stream that cannot be read twice (a pipe, for a mode that only reads movies): it is read
    // on from where it is, never sought.
    bool is_stream;
    // Where in the input the next read begins, counted from `base`.
    uint64_t consumed;
    // The part of the file that is the input: from `base`, up to `end` when it is not 0 (a
    // movie inside another file); the whole file by default.
    uint64_t base;
    uint64_t end;
    Progress progress; // null hooks: nobody follows
    // A stream with no descriptor (a member of an archive): its bytes come from `pull`, which
    // returns up to `count` of them, 0 at their end, -1 with errno set. Null: read `fd`.
    ssize_t (*pull)(void *context, void *buf, size_t count);
    void *pull_context;
    // Starts the pulled bytes again from their first, for a second pass over a stream that has
    // no descriptor; false with errno set when they cannot be had again. Null: never.
    bool (*rewind)(void *context);
    Digest *tee; // when not null, fed every byte that is read
};

// Starts a pulled stream again from its first byte (src.rewind). Returns false with errno set
// when it cannot.
bool source_rewind(Source &src);

// A record with no input.
Source source_none();

// Whether an input can be read twice (a file) or only once, from where it stands (a stream).
enum InputKind { INPUT_FILE, INPUT_STREAM };

// Makes the bytes that `pull` gives the input of `src`, as a stream.
void source_pull(Source &src, ssize_t (*pull)(void *, void *, size_t), void *context);

// Makes `fd`, already open, the input of `src`, read from where it stands.
void source_adopt(Source &src, int fd, InputKind kind);

// Makes the bytes from `base` to `end` of the open file the input, read from `base` on.
// Returns false with errno set when it cannot be sought.
bool source_window(Source &src, uint64_t base, uint64_t end);

// The input's length: its window's, or the file's from `base`. Returns false with errno set
// when it cannot be known.
bool source_length(const Source &src, uint64_t *length);

// Reads as full_read does, counting what it takes in src.consumed.
ssize_t source_read(Source &src, void *buf, size_t count);

// Moves to `offset` in the input. Returns false with errno set on failure.
bool source_seek(Source &src, uint64_t offset);

// Tells the form that the input is read again from its start, over `total` bytes.
void source_next_pass(const Source &src, uint64_t total);

// The most a stream is read to find its end.
const uint64_t max_stream_length = uint64_t{5} << 30;

// Reads the rest of a stream, so that src.consumed is its length: a failed read, or a stream
// that passes max_stream_length (FAILED_TOO_LARGE_OUT).
Failure source_skip_to_end(Source &src);
