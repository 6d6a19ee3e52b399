// The command line: options, operands and the form they make.
#pragma once

// The compression level, 1-9; the last level option given wins.
extern int compress_level;

enum OperandForm {
    FORM_PAIR,          // input and output given
    FORM_TOGGLE,        // one file alone, converted in place in whichever direction it needs
    FORM_SINGLE_RECOMP, // "-r" and one file, recompressed in place
};

struct Request {
    OperandForm form;
    const char *input;
    const char *output;
    bool compress;             // the direction, consulted in the pair form without "-r"
    bool lzma;                 // "-z" given: a compressed result is ZWS, not CWS
    bool decompress_requested; // "-d" or "-0" given, whatever came after
    bool force;
    bool recompress;
};

// Parses the command line. Prints the usage text and ends the process with status 1 when it
// does not make one of the three forms.
Request parse_command_line(int argc, char **argv);

// Prints the usage text on standard error and ends the process with status 1.
[[noreturn]] void print_usage(const char *program);
