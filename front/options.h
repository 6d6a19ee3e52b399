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
    FORM_EACH,          // "--each" and files, each converted on its own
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

// What the run is asked to do, once the command line is parsed and checked.
struct Request {
    OperandForm form;
    const char *input;
    const char *output;
    bool force;
    bool recompress;
    bool extract;  // "--extract" given: the movie as it is stored
    bool at_given; // "--at=OFFSET" given: the input's movie starts at byte `at`
    uint64_t at;
    // What the options make together. With "-r" only "-d" or "-0" counts, so "-r -0 -z" asks
    // for FWS; without it the direction does, and "-z" makes the compressed result ZWS.
    Target target;
    int level; // compress_level, as the options left it
    // The modes that only read, over `files`: "-t", with "-v" naming each good file, and "-l",
    // with "--json" for records instead of a table.
    bool verbose;
    bool list;
    bool json;
    bool scan; // "--scan": movies looked for anywhere inside each file
    bool hash; // "--hash": with -l --json, the SHA-256 of each file and of its movie
    char **files;
    int file_count;
    // The runs over many files: "-t", "-l" and "--each". Folders walked ("--recursive"), names
    // read from a list as well ("--files0-from", null without one), and the workers, 1 to 1024.
    bool recursive;
    const char *files0_from;
    int jobs;
    // "--each": each file's result in place, or below "--output-dir" (null: in place), where
    // "--skip-existing" leaves an output that exists. `each` is set on the request that each of
    // its files is converted with, too, whose form is then the one-file form it is converted as.
    bool each;
    const char *output_dir;
    bool skip_existing;
    // "--repair": what a player would read of the input, written whole; in its own form
    // (`own_form`) unless an option chose `target`.
    bool repair;
    bool own_form;
    // "--member=NAME": the input is that member of an archive (null: the file itself).
    const char *member;
};

// Parses the command line, then checks what it asks for. Prints the reason and the usage text
// and ends the process with status 1 when it does not make one of the forms.
Request parse_command_line(int argc, char **argv);
