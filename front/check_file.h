// One file of the modes that only read movies: opened, decoded into the tag walk, and judged.
#pragma once

#include "front/facts.h"
#include "swf/swf.h"

// Checks the file `path` ("-" is standard input), filling `facts` as it goes, its warnings
// included. Every error ends the process through the failure ending, which in a worker leaves it
// for the parent. Prints nothing.
void check_file(const char *path, MovieFacts &facts);

// Checks the movie of `src`, whose `header` was read, filling `facts` from its header on: the
// same judgement as check_file's. The walk is `walk` when given, so that a caller can tell how
// far it got whatever happens; with `data_ends_movie`, the bytes after a compressed movie's data
// are not its own.
void check_movie(Source &src, const SwfHeader &header, MovieFacts &facts, const char *path,
                 TagWalk *walk = nullptr, bool data_ends_movie = false);

// Makes `path` the input of `src` as check_file opens it: the user's own descriptors as streams,
// anything else only if it is a regular file or a block device.
void open_checked(Source &src, const char *path);

// Copies the stream of `src`, after the `head_size` bytes of it already read (`head`), into an
// unnamed file in the temporary directory, for what must read it more than once; the copy
// becomes the input, positioned after those bytes. Past 5 GiB it is refused, naming `path`.
// Returns the stream's length.
uint64_t copy_stream(Source &src, const void *head, size_t head_size, const char *path);

// With `on`, the checks also take the SHA-256 of each file's stored bytes and of its movie as an
// uncompressed file (nettle loaded already).
void check_hashes(bool on);
