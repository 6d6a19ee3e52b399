#include "front/options.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int compress_level = 9;

void print_usage(const char *program) {
    fprintf(stderr,
            "Usage: %s <option> <infile.swf> <outfile.swf>\n"
            "option: -c : compress\n"
            "option: -1 .. -9 : compress level\n"
            "option: -d or -0 : decompress\n"
            "option: -f : overwrite <outfile.swf>\n"
            "option: -r : recompression\n"
            "option: -z : compress with LZMA\n",
            text_or_null(program));
    exit(1);
}

Request parse_command_line(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : nullptr;
    Request req{FORM_PAIR, nullptr, nullptr, true, false, false, false, false};
    bool direction_given = false;

    // getopt's own messages quote the letter; ours does not.
    opterr = 0;
    int opt = 0;
    while ((opt = getopt(argc, argv, "fdcr0123456789z")) != -1) {
        switch (opt) {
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
            fprintf(stderr, "%s: invalid option -- %c\n", text_or_null(program), optopt);
            print_usage(program);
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
