// The command line: options, operands, the form they make and the result they ask for.
#pragma once

#include <cstdint>

// The compression level, 1-9; the last level option given wins.
extern int compress_level;

enum OperandForm {
    FORM_PAIR,          // input and output given
    FORM_TOGGLE,        // one file alone, converted in place in whichever direction it needs
    FORM_SINGLE_RECOMP, // "-r" and one file, recompressed in place
    FORM_TEST,          // "-t" or "-l" and files, each read, nothing written
    FORM_STDOUT,        // "--stdout" and one input, converted onto standard output
};

enum Direction {
    DIRECTION_COMPRESS,
    DIRECTION_DECOMPRESS,
};

// What the result is to be, settled once the options are parsed.
enum Target {
    TARGET_TOGGLE, // the other form than the input's: CWS from FWS, FWS from CWS or ZWS
    TARGET_CWS,
    TARGET_ZWS,
    TARGET_FWS,
    TARGET_SMALLEST, // CWS, as small as zopfli makes it
    TARGET_EXTRACT,  // the movie as it is stored, byte for byte
};

struct Request {
    OperandForm form;
    const char *input;
    const char *output;
    // The options as given, with the meanings of the command line's own table.
    Direction direction;       // "-c" and "-z" compress, "-d" and "-0" decompress
    bool direction_given;      // "-c", "-d" or "-z" seen: a second of them is a usage error
    bool decompress_requested; // "-d" or "-0" given, whatever came after
    bool force;
    bool recompress;
    bool lzma;     // "-z" given: a compressed result is ZWS, not CWS
    bool smallest; // "--smallest" given: a compressed result is the smallest CWS
    bool extract;  // "--extract" given: the movie as it is stored
    bool at_given; // "--at=OFFSET" given: the input's movie starts at byte `at`
    uint64_t at;
    // What they make together. With "-r" only decompress_requested counts, so "-r -0 -z" asks
    // for FWS; without it the direction does, and "-z" makes the compressed result ZWS.
    Target target;
    // The modes that only read, over `files`: "-t", with "-v" naming each good file, and "-l",
    // with "--json" for records instead of a table.
    bool test;
    bool verbose;
    bool list;
    bool json;
    bool scan;      // "--scan": movies looked for anywhere inside each file
    bool hash;      // "--hash": with -l --json, the SHA-256 of each file and of its movie
    bool to_stdout; // "--stdout": the result on standard output
    char **files;
    int file_count;
};

// Parses the command line. Prints the usage text and ends the process with status 1 when it
// does not make one of the three forms.
Request parse_command_line(int argc, char **argv);

// Prints the usage text on standard error and ends the process with status 1.
[[noreturn]] void print_usage(const char *program);
