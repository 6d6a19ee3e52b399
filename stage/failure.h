// The one way a conversion fails: what failed, its message, the clean-up and the end.
#pragma once

#include <cstdint>

enum FailureKind {
    FAILED_OPEN,         // the input could not be opened; code: errno, text: its path
    FAILED_OPEN_COPY,    // the same in the copy, whose message has a form of its own
    FAILED_READ,         // reading the input failed; code: errno, text: its path
    FAILED_HEADER,       // the input is shorter than a header
    FAILED_KIND,         // the input is not of the converter's form; text: the message
    FAILED_OUTPUT_OPEN,  // an output written directly could not be made; code, text: its path
    FAILED_WRITE,        // writing the destination failed; code: errno
    FAILED_COPY_WRITE,   // the same in the copy, whose message names the staged file
    FAILED_DEFLATE_INIT, // zlib could not start; code: its result, text: its message
    FAILED_DEFLATE,      // zlib failed while compressing
    FAILED_DEFLATE_END,  // zlib failed at its end
    FAILED_INFLATE_INIT,
    FAILED_INFLATE,           // the zlib data is corrupt, or asks for a dictionary
    FAILED_INFLATE_TRUNCATED, // the zlib data ends before its stream does
    FAILED_INFLATE_END,
    FAILED_LZMA_ENCODE,   // code: liblzma's result, text: what it means
    FAILED_LZMA_DECODE,   // the same while decompressing
    FAILED_TOO_LARGE_IN,  // the uncompressed input is longer than a length field can tell
    FAILED_TOO_LARGE_OUT, // the body decoded so far is longer than that
    FAILED_TEMP_CREATE,   // no staged file could be made; code: errno
    FAILED_NOT_REGULAR,   // the input is a character device or a socket
    FAILED_MOVIE,         // the decoded movie is not whole; text: what is wrong
    FAILED_OUT_OF_MEMORY, // a compressor's child process ended without a word: out of memory
    FAILED_START_CHILD,   // a child process could not be started; code: errno
    FAILED_NO_ZOPFLI,     // the library of the smallest compressor cannot be loaded
};

// What a child process that works for the parent sends it when it fails, instead of printing a
// message: the parent then ends the run with that failure's usual message.
struct ChildReport {
    int kind;      // a FailureKind, or -1 for progress
    int code;      // errno
    uint64_t read; // the input read so far
};

// The pipe to the parent, in such a child; -1 otherwise.
extern int failure_report_fd;

// The form of the messages: the conversion forms' own, or "PATH: MESSAGE" for the mode that
// checks movies, with the file's name in failure_path.
enum FailureForm {
    FAILURE_CONVERSION,
    FAILURE_CHECK,
};
extern FailureForm failure_form;
extern const char *failure_path;

// Prints the message of `kind`, closes the input and the destination that are open, discards
// the staged files and ends the process with status 1.
[[noreturn]] void conversion_failed(FailureKind kind, int code = 0, const char *text = nullptr);
