#include "front/options.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

int compress_level = 9;

namespace {

// getopt_long's codes for the two long options; beyond any character.
enum { OPT_HELP = 256, OPT_VERSION };

const option long_options[] = {{"help", no_argument, nullptr, OPT_HELP},
                               {"version", no_argument, nullptr, OPT_VERSION},
                               {nullptr, 0, nullptr, 0}};

void write_usage(FILE *to, const char *program) {
    fprintf(to,
            "Usage: %s <option> <infile.swf> <outfile.swf>\n"
            "option: -c : compress\n"
            "option: -1 .. -9 : compress level\n"
            "option: -d or -0 : decompress\n"
            "option: -f : overwrite <outfile.swf>\n"
            "option: -r : recompression\n"
            "option: -z : compress with LZMA\n",
            text_or_null(program));
}

[[noreturn]] void invalid_option(const char *program, int letter) {
    fprintf(stderr, "%s: invalid option -- %c\n", text_or_null(program), letter);
    print_usage(program);
}

} // namespace

void print_usage(const char *program) {
    write_usage(stderr, program);
    exit(1);
}

Request parse_command_line(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : nullptr;
    Request req{FORM_PAIR, nullptr, nullptr, true, false, false, false, false};
    bool direction_given = false;

    // getopt's own messages quote the letter; ours does not.
    opterr = 0;
    int opt = 0;
    while ((opt = getopt_long(argc, argv, "fdcr0123456789z", long_options, nullptr)) != -1) {
        // Only the whole word counts: getopt_long would also take an abbreviation, and "--hel"
        // stays what it always was, an invalid option "-".
        if ((opt == OPT_HELP || opt == OPT_VERSION) &&
            strcmp(argv[optind - 1], opt == OPT_HELP ? "--help" : "--version") != 0) {
            invalid_option(program, '-');
        }
        switch (opt) {
        case OPT_HELP:
            write_usage(stdout, program);
            exit(0);
        case OPT_VERSION:
            printf("swfconv %s\n", SWFCONV_VERSION);
            exit(0);
        case 'c':
        case 'd':
        case 'z':
            if (direction_given) {
                print_usage(program);
            }
            direction_given = true;
            req.compress = opt != 'd';
            req.lzma = opt == 'z';
            req.decompress_requested = req.decompress_requested || opt == 'd';
            break;
        case '0':
            req.compress = false;
            req.decompress_requested = true;
            break;
        case 'f':
            req.force = true;
            break;
        case 'r':
            req.recompress = true;
            break;
        case '?':
            // A long option that is not ours, or ours with a value, is a "-" that is not an
            // option letter.
            invalid_option(program, optopt > 0 && optopt < OPT_HELP ? optopt : '-');
        default:
            compress_level = opt - '0';
            break;
        }
    }

    int operands = argc - optind;
    if (operands == 1 && req.recompress) {
        req.form = FORM_SINGLE_RECOMP;
    } else if (operands == 2) {
        req.form = FORM_PAIR;
    } else if (operands == 1 && optind == 1) {
        req.form = FORM_TOGGLE;
    } else {
        print_usage(program);
    }
    req.input = argv[optind];
    req.output = req.form == FORM_PAIR ? argv[optind + 1] : argv[optind];
    return req;
}
