// The command line: the options, the operand forms, the usage text and the help.
#include "front/options.h"

#include "platform/text.h"
#include "stage/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

int compress_level = 9;

namespace {

// getopt_long's codes for the long options that have no letter; beyond any character.
enum {
    OPT_HELP = 256,
    OPT_VERSION,
    OPT_JSON,
    OPT_SMALLEST,
    OPT_EXTRACT,
    OPT_AT,
    OPT_SCAN,
    OPT_HASH,
    OPT_STDOUT
};

const option long_options[] = {{"help", no_argument, nullptr, OPT_HELP},
                               {"version", no_argument, nullptr, OPT_VERSION},
                               {"test", no_argument, nullptr, 't'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"list", no_argument, nullptr, 'l'},
                               {"json", no_argument, nullptr, OPT_JSON},
                               {"smallest", no_argument, nullptr, OPT_SMALLEST},
                               {"extract", no_argument, nullptr, OPT_EXTRACT},
                               {"at", required_argument, nullptr, OPT_AT},
                               {"scan", no_argument, nullptr, OPT_SCAN},
                               {"hash", no_argument, nullptr, OPT_HASH},
                               {"stdout", no_argument, nullptr, OPT_STDOUT},
                               {nullptr, 0, nullptr, 0}};

// Whether the long option getopt_long just took, the `index`th, was abbreviated: it takes an
// abbreviation, but only the whole word counts, and "--hel" stays what it always was, an invalid
// option "-".
bool long_option_abbreviated(char **argv, int index) {
    if (index < 0) {
        return false;
    }
    const char *name = long_options[index].name;
    if (long_options[index].has_arg != required_argument) {
        return strcmp(argv[optind - 1] + 2, name) != 0;
    }
    // A value in a word of its own follows the option's word; one in the same word follows "=".
    bool own_word = optarg == argv[optind - 1];
    const char *word = own_word ? argv[optind - 2] : argv[optind - 1];
    size_t typed = own_word ? strlen(word + 2) : static_cast<size_t>(optarg - word - 3);
    return strlen(name) != typed || memcmp(word + 2, name, typed) != 0;
}

// The offset of "--at=OFFSET": decimal digits only, in one word with the option. Returns false
// for anything else.
bool parse_offset(char **argv, uint64_t *at) {
    const char *word = argv[optind - 1];
    if (strncmp(word, "--at=", 5) != 0 || optarg != word + 5 || optarg[0] == '\0' ||
        strspn(optarg, "0123456789") != strlen(optarg) || strlen(optarg) > 19) {
        return false;
    }
    *at = strtoull(optarg, nullptr, 10);
    return true;
}

const char usage_format[] = "Usage: %s <option> <infile.swf> <outfile.swf>\n"
                            "option: -c : compress\n"
                            "option: -1 .. -9 : compress level\n"
                            "option: -d or -0 : decompress\n"
                            "option: -f : overwrite <outfile.swf>\n"
                            "option: -r : recompression\n"
                            "option: -z : compress with LZMA\n"
                            "option: -t : test <file.swf>... without writing (-v: name each good "
                            "file)\n"
                            "option: -l : list <file.swf>... (--json: one JSON object a line)\n"
                            "option: --smallest : the smallest zlib form (slow)\n"
                            "option: --extract : write the movie inside <infile.swf> as it is "
                            "stored (--at=N: the one at byte N)\n"
                            "option: --scan : with -t or -l, find movies anywhere inside each "
                            "file\n"
                            "option: --hash : with -l --json, the SHA-256 of each file and of its "
                            "movie\n"
                            "option: --stdout : write the result on standard output (<infile.swf> "
                            "may be -)\n";

// The usage text, then each form and each option, for --help.
void write_help(const char *program) {
    print_line(usage_format, text_or_null(program));
    print_line(
        "%s",
        "\n"
        "Forms:\n"
        "  swfconv [options] IN.swf OUT.swf   convert IN.swf into OUT.swf (compress by default)\n"
        "  swfconv FILE.swf                   convert FILE.swf in place, whichever way it needs\n"
        "  swfconv -r [options] FILE.swf      recompress FILE.swf in place\n"
        "  swfconv [options] --stdout IN.swf  convert IN.swf onto standard output\n"
        "  swfconv -t [-v] FILE.swf...        test movies, writing nothing\n"
        "  swfconv -l [--json] FILE.swf...    list what movies are, writing nothing\n"
        "\n"
        "Options:\n"
        "  -c                compress with zlib (the pair form's default)\n"
        "  -z                compress with LZMA (SWF version 13 and later)\n"
        "  -1 ... -9         compression level, 9 by default (with -z, the LZMA preset)\n"
        "      --smallest    the smallest zlib form, made by zopfli (slow)\n"
        "      --extract     write the movie inside IN.swf (a projector) as it is stored\n"
        "      --at=N        the movie that starts at byte N of IN.swf\n"
        "      --scan        with -t or -l: find movies anywhere inside each file\n"
        "      --hash        with -l --json: the SHA-256 of each file and of its movie\n"
        "      --stdout      write the result on standard output (IN.swf may be -)\n"
        "  -d, -0            decompress\n"
        "  -f                replace an existing output\n"
        "  -r                recompress: compressed at the level, or with -d uncompressed\n"
        "  -t, --test        test each file, writing nothing\n"
        "  -v, --verbose     with -t: print \"FILE: OK\" for each good file\n"
        "  -l, --list        list what each file is, writing nothing\n"
        "      --json        with -l: one JSON object a line\n"
        "      --help        print this help\n"
        "      --version     print the version and the licence\n"
        "\n"
        "Every message and exit status: man swfconv\n");
}

[[noreturn]] void invalid_option(const char *program, int letter) {
    print_message("%s: invalid option -- %c\n", text_or_null(program), letter);
    print_usage(program);
}

Target target_of(const Request &req) {
    if (req.extract) {
        return TARGET_EXTRACT;
    }
    if (req.form == FORM_TOGGLE) {
        return TARGET_TOGGLE;
    }
    bool compressed =
        req.recompress ? !req.decompress_requested : req.direction == DIRECTION_COMPRESS;
    if (!compressed) {
        return TARGET_FWS;
    }
    if (req.smallest) {
        return TARGET_SMALLEST;
    }
    return req.lzma ? TARGET_ZWS : TARGET_CWS;
}

} // namespace

void print_usage(const char *program) {
    print_message(usage_format, text_or_null(program));
    exit(1);
}

Request parse_command_line(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : nullptr;
    Request req{};
    req.form = FORM_PAIR;
    req.direction = DIRECTION_COMPRESS;
    req.target = TARGET_CWS;
    // Any option that only a conversion takes; the modes that write nothing take none.
    bool conversion_option = false;
    // A digit, "-0" included, which "--smallest" takes the place of.
    bool level_given = false;

    // getopt's own messages quote the letter; ours does not.
    opterr = 0;
    int opt = 0;
    int index = -1;
    while ((opt = getopt_long(argc, argv, "fdcr0123456789ztvl", long_options, &index)) != -1) {
        if (opt != '?' && long_option_abbreviated(argv, index)) {
            invalid_option(program, '-');
        }
        conversion_option =
            conversion_option || (opt != 't' && opt != 'v' && opt != 'l' && opt != OPT_JSON &&
                                  opt != OPT_SCAN && opt != OPT_HASH && opt != '?');
        index = -1;
        switch (opt) {
        case OPT_HELP:
            stdout_is_the_product();
            write_help(program);
            check_standard_output();
            exit(0);
        case OPT_VERSION:
            stdout_is_the_product();
            print_line("swfconv %s\nLicense: MIT\n", SWFCONV_VERSION);
            check_standard_output();
            exit(0);
        case 'c':
        case 'd':
        case 'z':
            if (req.direction_given) {
                print_usage(program);
            }
            req.direction_given = true;
            req.direction = opt == 'd' ? DIRECTION_DECOMPRESS : DIRECTION_COMPRESS;
            req.lzma = opt == 'z';
            req.decompress_requested = req.decompress_requested || opt == 'd';
            break;
        case '0':
            req.direction = DIRECTION_DECOMPRESS;
            req.decompress_requested = true;
            level_given = true;
            break;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            compress_level = opt - '0';
            level_given = true;
            break;
        case 'f':
            req.force = true;
            break;
        case 'r':
            req.recompress = true;
            break;
        case 't':
            req.test = true;
            break;
        case 'v':
            req.verbose = true;
            break;
        case 'l':
            req.list = true;
            break;
        case OPT_JSON:
            req.json = true;
            break;
        case OPT_SCAN:
            req.scan = true;
            break;
        case OPT_HASH:
            req.hash = true;
            break;
        case OPT_STDOUT:
            req.to_stdout = true;
            break;
        case OPT_EXTRACT:
            req.extract = true;
            break;
        case OPT_AT:
            if (!parse_offset(argv, &req.at)) {
                print_usage(program);
            }
            req.at_given = true;
            break;
        case OPT_SMALLEST:
            // It stands where a level could, and only once.
            if (req.smallest) {
                print_usage(program);
            }
            req.smallest = true;
            break;
        case '?':
            // A long option that is not ours, or ours with a value, is a "-" that is not an
            // option letter.
            invalid_option(program, optopt > 0 && optopt < OPT_HELP ? optopt : '-');
        default:
            // A letter of the option string that has no case of its own is no option either.
            invalid_option(program, opt);
        }
    }

    int operands = argc - optind;
    if (req.test || req.verbose || req.list || req.json || req.scan || req.hash) {
        bool test_alone = req.test && !req.list && !req.json && !req.hash;
        bool list_alone = req.list && !req.test && !req.verbose;
        if ((!test_alone && !list_alone) || conversion_option || operands == 0 ||
            (req.hash && !req.json)) {
            print_usage(program);
        }
        req.form = FORM_TEST;
        req.files = argv + optind;
        req.file_count = operands;
        return req;
    }
    // "--smallest" is a zlib result at a level of its own, in the pair form or with "-r".
    if (req.smallest && (req.lzma || req.decompress_requested || level_given ||
                         (operands != 2 && !req.recompress && !req.to_stdout))) {
        print_usage(program);
    }
    // "--stdout" takes one input and converts it as the pair form would, into standard output.
    int pair_operands = req.to_stdout ? 1 : 2;
    if (req.to_stdout && (req.force || req.recompress || operands != 1)) {
        print_usage(program);
    }
    // "--extract" writes what is stored: no direction, level or recompression; it and "--at"
    // are of the pair form.
    if ((req.extract && (req.direction_given || req.decompress_requested || level_given ||
                         req.smallest || req.recompress || operands != pair_operands)) ||
        (req.at_given && operands != pair_operands)) {
        print_usage(program);
    }
    if (req.to_stdout) {
        req.form = FORM_STDOUT;
        req.input = argv[optind];
        req.output = "-";
        req.target = target_of(req);
        return req;
    }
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
    req.target = target_of(req);
    return req;
}
