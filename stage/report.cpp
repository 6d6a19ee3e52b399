/*
 * Sends formatted text and whole lines to standard output, erasing the progress line first. A
 * failed write does not end the run at once: its error is kept until check_standard_output flushes
 * the buffer and decides.
 */
#include "stage/report.h"

#include "platform/io.h"
#include "stage/progress.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool report_quiet = false;
int stdout_error = 0;
Decoded last_decoded;

void note_stdout_result(int result) {
    // The first error stays: ENOSPC followed by EPIPE is still ENOSPC. Call this straight after
    // the failed write, before errno changes.
    if (result < 0 && stdout_error == 0) {
        stdout_error = errno != 0 ? errno : EIO;
    }
}

namespace {

void print_out(const char *format, va_list args) {
    progress_erase();
    note_stdout_result(vfprintf(stdout, format, args));
}

} // namespace

void report(const char *format, ...) {
    if (report_quiet) {
        return;
    }
    va_list args;
    va_start(args, format);
    print_out(format, args);
    va_end(args);
}

void print_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_out(format, args);
    va_end(args);
}

void write_line(const char *line, size_t length) {
    progress_erase();
    if (!full_write(1, line, length)) {
        note_stdout_result(-1);
    }
}

void check_standard_output() {
    // Buffered text may fail only now, when it is really written.
    if (fflush(stdout) != 0) {
        note_stdout_result(-1);
    }
    // A stream error that nobody noted still counts, and is told as EIO.
    if (!ferror(stdout) && stdout_error == 0) {
        return;
    }
    fprintf(stderr, "Write error: %s\n", strerror(stdout_error != 0 ? stdout_error : EIO));
    discard_temp(nullptr);
    exit(1);
}
