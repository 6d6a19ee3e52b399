// The one printer of what a person reads: the messages on standard error, and the size lines,
// notices and lines of the front end on standard output, with the check that it all got there.
#pragma once

#include <cstddef>

// Prints a message on standard error with one write, erasing the progress line first. Every
// message of the program goes through here.
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a size line, a notice or a line of the front end's own on standard output.
void print_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a converter's size line or notice, `line`, on standard output: what a form hands the
// converters to say their lines with.
void say_line(const char *line);

// Writes a whole line on standard output with one write, so that the lines of commands that
// share one output never interleave.
void write_line(const char *line, size_t length);

// Standard output was closed when the run started (and is /dev/null now).
void note_stdout_closed();

// What the run prints on standard output is what the user asked for (a list, the help): when it
// was closed, the first line written to it fails with EBADF instead of vanishing. Scripts close
// it to silence the size lines of a conversion, which stays silent.
void stdout_is_the_product();

// Whether standard output was closed while it is the product: what is written to it fails.
bool stdout_refused();

// Flushes standard output and returns the error of the first write to it that failed, 0 when
// none has. A run checks this before it publishes anything and before it ends with status 0,
// since a lost size line must not pass for success.
int standard_output_error();
