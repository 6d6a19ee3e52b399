// The one printer: every line a person reads leaves through these functions.
#include "print/report.h"

#include "platform/io.h"
#include "print/progress.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// What became of standard output: closed at the start, the product of the run, and the error
// of the first write to it that failed (0 while none has).
struct StandardOutput {
    bool closed;
    bool product;
    int first_error;
};

StandardOutput standard_output = {false, false, 0};

// A line for a standard output that was closed, where the output is the product: it fails.
bool refused_line() {
    if (standard_output.closed && standard_output.product) {
        if (standard_output.first_error == 0) {
            standard_output.first_error = EBADF;
        }
        return true;
    }
    return false;
}

void note_stdout_result(int result) {
    if (result < 0 && standard_output.first_error == 0) {
        standard_output.first_error = errno != 0 ? errno : EIO;
    }
}

} // namespace

void print_message(const char *format, ...) {
    progress_erase();
    char line[8192];
    va_list args;
    va_start(args, format);
    // The analyzer of clang 14 does not see the va_start just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    if (static_cast<size_t>(length) < sizeof line) {
        // A message that cannot be written has nowhere else to go.
        (void)full_write(2, line, static_cast<size_t>(length));
        return;
    }
    // Longer than any message but one that quotes a very long name: written as it comes.
    va_start(args, format);
    vdprintf(2, format, args);
    va_end(args);
}

void note_stdout_closed() {
    standard_output.closed = true;
}

void stdout_is_the_product() {
    standard_output.product = true;
}

bool stdout_refused() {
    return standard_output.closed && standard_output.product;
}

void print_line(const char *format, ...) {
    if (refused_line()) {
        return;
    }
    progress_erase();
    va_list args;
    va_start(args, format);
    // The analyzer of clang 14 does not see the va_start just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    note_stdout_result(vfprintf(stdout, format, args));
    va_end(args);
}

void say_line(const char *line) {
    print_line("%s", line);
}

void write_line(const char *line, size_t length) {
    if (refused_line()) {
        return;
    }
    progress_erase();
    if (!full_write(1, line, length)) {
        note_stdout_result(-1);
    }
}

int standard_output_error() {
    if (fflush(stdout) != 0) {
        note_stdout_result(-1);
    }
    if (ferror(stdout) && standard_output.first_error == 0) {
        standard_output.first_error = EIO;
    }
    return standard_output.first_error;
}
