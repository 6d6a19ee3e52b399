// What the converters tell on standard output, and the check that it all got there.
#pragma once

#include <cstddef>
#include <cstdint>

// When set, the size lines and notices are not printed: a mode that only looks at movies has
// its own way of telling what it found.
extern bool report_quiet;

// The error of the first write to standard output that failed; 0 while none has.
extern int stdout_error;

// What the last decompression found, for a mode that tells it in its own words.
struct Decoded {
    uint64_t file_size;  // the compressed file's length
    uint64_t body;       // the body's length
    uint64_t trailing;   // bytes after the compressed data
    uint64_t lzma_data;  // LZMA only: the data that the decoder took, without the properties
    uint32_t lzma_field; // LZMA only: what the field before the properties says of it
};
extern Decoded last_decoded;

// Prints a size line or a notice on standard output, unless report_quiet.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a line of the front end's own on standard output, whatever report_quiet says.
void print_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes a whole line on standard output with one write, so that the lines of commands that
// share one output never interleave; remembers a failure as note_stdout_result does.
void write_line(const char *line, size_t length);

// Remembers the error of a print to standard output that returned `result`, if it failed.
void note_stdout_result(int result);

// When a write to standard output has failed, prints "Write error" with the first failure's
// error, discards the staged files and ends the process with status 1. A run checks this before
// it publishes anything and before it ends with status 0, since a lost size line must not pass
// for success.
void check_standard_output();
