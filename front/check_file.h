// One file of the modes that only read movies: opened, decoded into the tag walk, and judged.
#pragma once

#include "front/facts.h"
#include "swf/swf.h"

#include "platform/digest.h"
#include "print/progress.h"

// What every check of a run shares: with `digests` (nettle loaded), the SHA-256 of each file's
// stored bytes and of its movie as an uncompressed file, and the progress line it moves on.
struct CheckSetup {
    const DigestCalls *digests; // null: no digests
    ProgressLine *line;
};

// Whether the bytes after a compressed movie's data are its own (a file that is the movie) or
// not (a movie found inside another file).
enum DataEnds { DATA_THEN_TRAILING, DATA_ENDS_MOVIE };

// Where a file found below a folder is: its name in that folder, held open. A file given by its
// path has none.
struct InFolder {
    int dir_fd; // -1: none
    const char *name;
};

const InFolder no_folder = {-1, nullptr};

// Checks the input open in `src` (a file, a stream, a member of an archive) shown as `path`,
// filling `facts` as it goes, its warnings included, and returns its error. Prints nothing, and
// closes the input, except for a file that is an archive (FAILED_IS_ARCHIVE): its descriptor is
// left to the caller, which reads its members. With digests, a stream is hashed from its first
// byte, through src.tee.
Failure check_source(Source &src, const char *path, MovieFacts &facts, const CheckSetup &setup);

// Checks the movie of `src`, whose `header` was read, filling `facts` from its header on: the
// same judgement as check_source's (a pulled stream is hashed through the digest that
// check_source gave it). The walk is `walk` when given, so that a caller can tell how
// far it got whatever happens; what the decompressor found goes into `decoded` when given.
Failure check_movie(Source &src, const SwfHeader &header, MovieFacts &facts, const char *path,
                    const CheckSetup &setup, TagWalk *walk = nullptr,
                    DataEnds data_ends = DATA_THEN_TRAILING, Decoded *decoded = nullptr);

// The descriptor of this process that `path` stands for, when it is a name through which a shell
// hands its own pipes: 0 for "-" and "/dev/stdin", N for "/dev/fd/N" and "/proc/self/fd/N".
// -1 for any other name.
int own_descriptor(const char *path);

// Makes `path` the input of `src` as the checks open it: the user's own descriptors as streams,
// anything else only if it is a regular file or a block device. The caller closes it
// (close_checked). A file `in` a folder is opened there, through no link.
Failure open_checked(Source &src, const char *path, InFolder in = no_folder);

// Fills the size of the whole file open on `fd` into `facts`, and with digests its SHA-256: what
// a file that holds no movie is known by.
void describe_whole_file(int fd, const CheckSetup &setup, MovieFacts &facts);

// Closes the input that open_checked opened, if it is open.
void close_checked(Source &src);

// Copies the stream of `src`, after the `head_size` bytes of it already read (`head`), into an
// unnamed file in the temporary directory, for what must read it more than once; the copy
// replaces the stream as the input (the stream's descriptor is closed), positioned after those
// bytes. Past 5 GiB it is refused, naming `path`. The stream's length goes into `length`.
Failure copy_stream(Source &src, const void *head, size_t head_size, const char *path,
                    uint64_t *length);
