// The one way to fail: what failed, its message, the clean-up and the end.
#pragma once

#include <cstddef>
#include <cstdint>

enum FailureKind {
    FAILED_OPEN,         // the input could not be opened; code: errno, text: its path
    FAILED_OPEN_COPY,    // the same in the copy, whose message has a form of its own
    FAILED_READ,         // reading the input failed; code: errno, text: its path
    FAILED_HEADER,       // the input is shorter than a header
    FAILED_KIND,         // the input is not of the converter's form; text: the message
    FAILED_OUTPUT_OPEN,  // an output written directly could not be made; code, text: its path
    FAILED_WRITE,        // writing the destination or standard output failed; code: errno
    FAILED_COPY_WRITE,   // the same in the copy, whose message names the staged file
    FAILED_DEFLATE_INIT, // zlib could not start; code: its result, text: its message
    FAILED_DEFLATE,      // zlib failed while compressing
    FAILED_DEFLATE_END,  // zlib failed at its end
    FAILED_INFLATE_INIT,
    FAILED_INFLATE,           // the zlib data is corrupt, or asks for a dictionary
    FAILED_INFLATE_TRUNCATED, // the zlib data ends before its stream does
    FAILED_INFLATE_END,
    FAILED_LZMA_ENCODE,      // code: liblzma's result, text: what it means
    FAILED_LZMA_DECODE,      // the same while decompressing
    FAILED_TOO_LARGE_IN,     // the uncompressed input is longer than a length field can tell
    FAILED_TOO_LARGE_OUT,    // the body decoded so far is longer than that
    FAILED_TEMP_CREATE,      // no staged file could be made; code: errno
    FAILED_NOT_REGULAR,      // the input is a character device or a socket
    FAILED_MOVIE,            // the decoded movie is not whole; text: what is wrong
    FAILED_OUT_OF_MEMORY,    // a compressor's child process ended without a word: out of memory
    FAILED_START_CHILD,      // a child process could not be started; code: errno
    FAILED_NO_ZOPFLI,        // the library of the smallest compressor cannot be loaded
    FAILED_CHECKING,         // the output cannot be looked at or written; code: errno, text: path
    FAILED_OUTPUT_TYPE,      // the output is not a regular file; text: its path
    FAILED_EXISTS,           // the output exists and may not be replaced; text: its path
    FAILED_SIGNALS,          // the signal handlers cannot be installed; code: errno
    FAILED_START_CHECK,      // the worker of the modes that only read cannot start; code: errno
    FAILED_TIMES,            // the result's times cannot be set; code: errno, text: the output
    FAILED_RENAME,           // the staged file cannot be published; code: errno, text: the output
    FAILED_STAGED_GONE,      // the staged name no longer names our file; text: the output
    FAILED_CHANGED,          // the input was changed while it was converted; text: its path
    FAILED_PERMISSIONS,      // the result's owner or mode cannot be set; code: errno, text: output
    FAILED_STAGED_LEFT,      // a second name of the result could not be removed; code: errno
    FAILED_CHILD_SIGNAL,     // the compressor's child process was ended by signal `code`
    FAILED_NO_NETTLE,        // the library of --hash cannot be loaded
    FAILED_STREAM_TOO_LARGE, // a stream copied to be read twice passes 5 GiB; text: its path
    FAILED_KIND_COUNT,
};

// The message of a failure that costs one file of the modes that only read movies, without the
// "PATH: " before it: what is wrong with the file, in their words.
void failure_check_text(FailureKind kind, int code, const char *text, char *out, size_t size);

// Where a worker leaves the failure that ends it, for its parent to report.
struct FailureSlot {
    int kind; // a FailureKind; -1 while there is none
    int code;
    bool has_text;
    char text[256];
    // The input was a stream, read to its end after the failure: its length.
    bool has_stream_length;
    uint64_t stream_length;
};

// In a worker: the failure ending fills `slot` instead of printing, and ends the worker with
// status 1, removing only the staged files the worker owns.
void fail_into(FailureSlot *slot);

// Prints the message of `kind` through the one printer, closes the input and the destination
// that are open, discards the staged files and ends the process with status 1.
[[noreturn]] void conversion_failed(FailureKind kind, int code = 0, const char *text = nullptr);
