// The usage text, which a usage error ends with, and the help.
#pragma once

// Prints the usage text on standard error and ends the process with status 1.
[[noreturn]] void print_usage(const char *program);

// Prints the usage text, then each form and each option, on standard output, for --help.
void write_help(const char *program);
