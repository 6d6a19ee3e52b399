// The input, opened once: the probe reads its header and the converters read it from there.
#pragma once

#include "stage/failure.h"

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// Whether the input may be reached through a symbolic link. The forms that convert a file in
// place turn this off; they also open it by its name in the output's directory, so that neither
// a link nor a renamed directory can make them read one file and replace another.
extern bool follow_input_links;

// The input's descriptor; -1 while none is open.
extern int source_fd;

// The status of the first input opened in this run, from that very descriptor: an in-place
// conversion gives its owner and permission bits to the result, and checks before the rename
// that the name still names it.
extern struct stat source_stat;

// Set when the input is a stream that cannot be read twice (a pipe, for a mode that only checks
// movies): the header that was read from it first is then kept in source_head, and the input
// is read on from where it is, never sought.
extern bool source_is_stream;
extern unsigned char source_head[8];

// Reads from the input as full_read does, counting what it takes in source_consumed, which is
// where in the input the next read begins.
ssize_t source_read(void *buf, size_t count);
extern uint64_t source_consumed;

// Moves to `offset` in the input. Returns false with errno set on failure.
bool source_seek(uint64_t offset);

// The most a stream is read to find its end.
const uint64_t max_stream_length = uint64_t{5} << 30;

// Reads the rest of a stream, so that source_consumed is its length. Returns false when a read
// fails (errno set, `failed` FAILED_READ) or the stream passes max_stream_length (`failed`
// FAILED_TOO_LARGE_OUT).
bool skip_to_end(FailureKind *failed);

// The length of a stream, read to its end as skip_to_end does; a failure ends the run.
uint64_t drain_stream();

// Opens `path` as the input, unless one is open already. A failure ends the run through
// conversion_failed with `on_failure`.
void open_source(const char *path, FailureKind on_failure = FAILED_OPEN);

// Makes a duplicate of the staged file `staged_fd` the next input, to be read from its start.
void source_from_staged(int staged_fd);

// Closes the input, if one is open.
void close_source();
