// The command line: the options, the operand forms, the usage text and the help.
#include "front/options.h"

#include "platform/text.h"
#include "stage/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

// Turns argv into one Request; a command line that makes no sense ends the process with the usage
// text instead. parse_command_line lets getopt_long collect the options, keeping their names for
// error messages, then checks the combinations against the number of operands left, and last
// settles the form, the paths and, through target_of, the target. The checks run in order: the
// first conflict found is the one reported, and later steps rely on what earlier ones refused.
// compress_level is the one result kept outside the Request. The long-option helpers read optind
// and optarg, so they must run before the next getopt_long call.
int compress_level = 9;

namespace {

// getopt_long's codes for the long options that have no letter; beyond any character.
enum {
    // Must stay the lowest of these codes and above every letter: the '?' case compares optopt
    // with it to tell a letter from a long option. A new code also needs its row in long_options
    // and a case in the switch, and one that converts nothing needs a place in the converts test.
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

// getopt_long gives back the row's last field, so a row that holds a letter, such as test with
// 't', shares that letter's case. The index it stores is the row's position here, by which
// long_option_abbreviated finds the full name. The row of nulls ends the search and must stay
// last.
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
    // Still -1 when a letter was taken, since getopt_long sets the index for long options alone.
    if (index < 0) {
        return false;
    }
    const char *name = long_options[index].name;
    if (long_options[index].has_arg != required_argument) {
        // Without a value the option is the word just before optind, and the + 2 skips its dashes.
        return strcmp(argv[optind - 1] + 2, name) != 0;
    }
    // A value in a word of its own follows the option's word; one in the same word follows "=".
    bool own_word = optarg == argv[optind - 1];
    const char *word = own_word ? argv[optind - 2] : argv[optind - 1];
    // For "--at=4096" optarg is word + 5, so 5 - 3 leaves 2 typed characters, the length of "at";
    // the 3 covers the two dashes and the equals sign.
    size_t typed = own_word ? strlen(word + 2) : static_cast<size_t>(optarg - word - 3);
    // Lengths are compared first, so "--a" already differs with 1 against 2, and memcmp reads no
    // further than the typed name.
    return strlen(name) != typed || memcmp(word + 2, name, typed) != 0;
}

// The offset of "--at=OFFSET": decimal digits only, in one word with the option. Returns false
// for anything else.
bool parse_offset(char **argv, uint64_t *at) {
    const char *word = argv[optind - 1];
    // A value given as a separate word is itself the word before optind, so the prefix test fails.
    // The strspn test refuses a sign or a space, which strtoull alone would accept. The limit of
    // 19 digits, leading zeros included, keeps strtoull from overflowing: nineteen nines are still
    // below 2 to the 64th, while 20 digits may not be.
    if (strncmp(word, "--at=", 5) != 0 || optarg != word + 5 || optarg[0] == '\0' ||
        strspn(optarg, "0123456789") != strlen(optarg) || strlen(optarg) > 19) {
        return false;
    }
    *at = strtoull(optarg, nullptr, 10);
    return true;
}

// Both print_usage and write_help pass this text as a format with the program's name for its %s,
// so a literal percent sign added here would have to be doubled.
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
    // Passed as an argument, not as the format, so percent signs in this text need no doubling.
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

// A long option that is not ours, or an abbreviation of one, as it was given.
[[noreturn]] void unrecognized_option(const char *program, const char *word) {
    print_message("%s: unrecognized option '%s'\n", text_or_null(program), text_or_null(word));
    print_usage(program);
}

// Why a command line is a usage error, each said once here; "%s" are options as given.
enum Reason {
    // Each value is an index into reasons, so the two lists must keep the same order and length.
    IN_PLACE_OPTIONS,
    IN_PLACE_ALONE,
    ONE_DIRECTION,
    NO_FILE,
    TOO_MANY_FILES,
    CANNOT_BE_USED_WITH,
    NEEDS,
    AT_VALUE,
    SMALLEST_TWICE,
    STDOUT_ONE_FILE,
};

const char *const reasons[] = {
    "the in-place form takes no options: use -r, as in swfconv -r -d FILE (or swfconv -r -f FILE "
    "for a read-only file)",
    "the in-place form takes one file and nothing else",
    "give one direction: -c, -d or -z (to write on standard output: --stdout)",
    "no file named",
    "too many files (one or two)",
    "%s cannot be used with %s",
    "%s needs %s",
    "--at needs a number of bytes in one word, as in --at=4096",
    "--smallest is given twice",
    "--stdout takes one file",
};

// Prints the reason's line, then the usage text, and ends with status 1.
[[noreturn]] void usage_error(const char *program, Reason reason, const char *a = "",
                              const char *b = "") {
    char line[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // a and b fill the reasons that hold %s; the others ignore them, as surplus arguments are
    // allowed to be. The format comes from a table, not a literal, which is why the warning is off
    // around this call.
    snprintf(line, sizeof line, reasons[reason], a, b);
#pragma GCC diagnostic pop
    print_message("%s: %s\n", text_or_null(program), line);
    print_usage(program);
}

// An option's name as the reasons give it.
const char *option_name(int opt) {
    // Static, so the returned pointers outlive the call; parse_command_line keeps them until its
    // checks are done.
    static const char *const letters[] = {"-0", "-1", "-2", "-3", "-4",
                                          "-5", "-6", "-7", "-8", "-9"};
    switch (opt) {
    case 'c':
        return "-c";
    case 'd':
        return "-d";
    case 'z':
        return "-z";
    case 'f':
        return "-f";
    case 'r':
        return "-r";
    case OPT_SMALLEST:
        return "--smallest";
    case OPT_EXTRACT:
        return "--extract";
    case OPT_AT:
        return "--at";
    case OPT_STDOUT:
        return "--stdout";
    default:
        // '7' - '0' is 7, which picks "-7"; a code without a name here gets the general wording.
        return opt >= '0' && opt <= '9' ? letters[opt - '0'] : "an option";
    }
}

Target target_of(const Request &req) {
    if (req.extract) {
        // parse_command_line refuses --extract together with a direction, a level, --smallest or
        // -r, so the default direction left in the Request must not decide here.
        return TARGET_EXTRACT;
    }
    if (req.form == FORM_TOGGLE) {
        return TARGET_TOGGLE;
    }
    // The same letters can differ with -r: "-0 -c" compresses, because -c came last, while "-r -0
    // -c" still asks for FWS, because decompress_requested stays set.
    bool compressed =
        req.recompress ? !req.decompress_requested : req.direction == DIRECTION_COMPRESS;
    if (!compressed) {
        return TARGET_FWS;
    }
    if (req.smallest) {
        // Cannot meet -z or a decompression here, since parse_command_line refuses both with
        // --smallest.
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
    // Starting values: without a direction the result is compressed to CWS. Conversions set the
    // form and the target again at the end; the -t and -l modes return with the target as it is
    // here.
    req.form = FORM_PAIR;
    req.direction = DIRECTION_COMPRESS;
    req.target = TARGET_CWS;
    // Any option that only a conversion takes; the modes that write nothing take none.
    bool conversion_option = false;
    const char *first_conversion = "";
    // A digit, "-0" included, which "--smallest" takes the place of.
    bool level_given = false;
    // The options as given, for the reasons of a usage error.
    const char *direction_name = "";
    const char *decompress_name = "";
    const char *level_name = "";

    // getopt's own messages quote the letter; ours does not.
    opterr = 0;
    int opt = 0;
    int index = -1;
    // No letter is followed by a colon, since --at alone takes a value. By default glibc moves
    // operands behind the options as it goes, so options may also come after file names, and the
    // operands end up together from optind on.
    while ((opt = getopt_long(argc, argv, "fdcr0123456789ztvl", long_options, &index)) != -1) {
        // Checked before the switch, so that an abbreviated word has no effect of its own:
        // "--vers" prints no version.
        if (opt != '?' && long_option_abbreviated(argv, index)) {
            bool own_word =
                long_options[index].has_arg == required_argument && optarg == argv[optind - 1];
            // With "--a 4096" optind is past the value, so the option's word is two back; with
            // "--a=4096" it is one back and is shown with its value.
            unrecognized_option(program, argv[optind - (own_word ? 2 : 1)]);
        }
        // Names what does not convert, so an option added without a place here counts as a
        // conversion option and is refused with -t and -l.
        bool converts = opt != 't' && opt != 'v' && opt != 'l' && opt != OPT_JSON &&
                        opt != OPT_SCAN && opt != OPT_HASH && opt != '?' && opt != OPT_HELP &&
                        opt != OPT_VERSION;
        if (converts && !conversion_option) {
            // The first one is kept as the name to show if a reading mode refuses it.
            first_conversion = option_name(opt);
        }
        conversion_option = conversion_option || converts;
        // getopt_long leaves the index alone for a letter. Without this reset, "-c" after "--json"
        // would be compared with the name "json" and reported as unrecognized.
        index = -1;
        switch (opt) {
        case OPT_HELP:
            // Help ends the process at once: words after it are not looked at, while an error
            // before it has already ended the run. The exit follows check_standard_output, so
            // status 0 is given only when that call returns.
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
            // Refuses a repeat of the same letter too, as in "-c -c". -0 is not counted, so it may
            // stand beside one of these.
            if (req.direction_given) {
                usage_error(program, ONE_DIRECTION);
            }
            req.direction_given = true;
            direction_name = option_name(opt);
            if (opt == 'd') {
                decompress_name = "-d";
            }
            req.direction = opt == 'd' ? DIRECTION_DECOMPRESS : DIRECTION_COMPRESS;
            req.lzma = opt == 'z';
            // Once set it stays set, so a -0 before -c is still remembered for -r and for the
            // conflict checks.
            req.decompress_requested = req.decompress_requested || opt == 'd';
            break;
        case '0':
            // Counts as a direction and as a level, but leaves direction_given and compress_level
            // alone. A later -c or -z turns the direction back; a later -5 does not, so "-0 -5"
            // decompresses.
            req.direction = DIRECTION_DECOMPRESS;
            req.decompress_requested = true;
            level_given = true;
            decompress_name = "-0";
            level_name = "-0";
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
            level_name = option_name(opt);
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
            // A refused value ends the process here, so at_given is set only with a parsed offset.
            // Given twice, the last offset stands.
            if (!parse_offset(argv, &req.at)) {
                usage_error(program, AT_VALUE);
            }
            req.at_given = true;
            break;
        case OPT_SMALLEST:
            // It stands where a level could, and only once.
            if (req.smallest) {
                usage_error(program, SMALLEST_TWICE);
            }
            req.smallest = true;
            break;
        case '?':
            // A letter that is not ours; or a long option that is not ours, or ours with a
            // value.
            if (optopt > 0 && optopt < OPT_HELP) {
                invalid_option(program, optopt);
            }
            // Reached with optopt 0 for an unknown long option, or with one of the OPT_ codes, as
            // when --help is given a value or --at none.
            unrecognized_option(program, argv[optind - 1]);
        default:
            // A letter of the option string that has no case of its own is no option either.
            invalid_option(program, opt);
        }
    }

    // What getopt_long left over counts as files, a lone "-" included, which --stdout takes as its
    // input.
    int operands = argc - optind;
    if (req.test || req.verbose || req.list || req.json || req.scan || req.hash) {
        // When this name is shown, exactly one of -t and -l is set: both together are refused
        // first, and -v, --json, --hash and --scan are refused without the mode they need.
        const char *mode = req.list ? "-l" : "-t";
        if (req.test && req.list) {
            usage_error(program, CANNOT_BE_USED_WITH, "-t", "-l");
        }
        if (req.verbose && !req.test) {
            usage_error(program, NEEDS, "-v", "-t");
        }
        if (req.json && !req.list) {
            usage_error(program, NEEDS, "--json", "-l");
        }
        if (req.hash && !(req.list && req.json)) {
            usage_error(program, NEEDS, "--hash", "-l --json");
        }
        if (req.scan && !req.test && !req.list) {
            usage_error(program, NEEDS, "--scan", "-t or -l");
        }
        if (conversion_option) {
            usage_error(program, CANNOT_BE_USED_WITH, first_conversion, mode);
        }
        if (operands == 0) {
            usage_error(program, NO_FILE);
        }
        req.form = FORM_TEST;
        // Points into argv without copying, so argv must outlive the Request; input and output
        // stay null in this form.
        req.files = argv + optind;
        req.file_count = operands;
        return req;
    }
    // "--smallest" is a zlib result at a level of its own, in the pair form or with "-r".
    if (req.smallest) {
        if (req.lzma || req.decompress_requested || level_given) {
            // One conflict is named, in this order. "--smallest -0" sets both decompress_requested
            // and level_given, and "-0" is shown.
            usage_error(program, CANNOT_BE_USED_WITH, "--smallest",
                        req.lzma                   ? "-z"
                        : req.decompress_requested ? decompress_name
                                                   : level_name);
        }
        // One file without -r or --stdout would be the in-place form, which takes no options.
        if (operands != 2 && !req.recompress && !req.to_stdout) {
            usage_error(program, NEEDS, "--smallest", "two files, -r or --stdout");
        }
    }
    // "--stdout" takes one input and converts it as the pair form would, into standard output.
    int pair_operands = req.to_stdout ? 1 : 2;
    // Refusing -r also matters to choose in front/run.cpp: its table has no row for a
    // recompression to FWS in FORM_STDOUT, and a request without a row aborts.
    if (req.to_stdout && (req.force || req.recompress)) {
        usage_error(program, CANNOT_BE_USED_WITH, "--stdout", req.force ? "-f" : "-r");
    }
    if (req.to_stdout && operands != 1) {
        usage_error(program, operands == 0 ? NO_FILE : STDOUT_ONE_FILE);
    }
    // "--extract" writes what is stored: no direction, level or recompression; it and "--at"
    // are of the pair form.
    if (req.extract) {
        // Picks the first conflicting option to name. -f is not among them, so --extract may still
        // replace an existing output.
        const char *with = req.direction_given        ? direction_name
                           : req.decompress_requested ? decompress_name
                           : level_given              ? level_name
                           : req.smallest             ? "--smallest"
                           : req.recompress           ? "-r"
                                                      : nullptr;
        if (with != nullptr) {
            usage_error(program, CANNOT_BE_USED_WITH, "--extract", with);
        }
        if (operands != pair_operands) {
            usage_error(program, NEEDS, "--extract", "two files or --stdout");
        }
    }
    // --at may go with -r, but then only with two files; an offset into a file converted in place
    // is refused.
    if (req.at_given && operands != pair_operands) {
        usage_error(program, NEEDS, "--at", "two files or --stdout");
    }
    if (req.to_stdout) {
        req.form = FORM_STDOUT;
        req.input = argv[optind];
        // Only a name: run_to_stdout sends the staged result to descriptor 1 and opens no output
        // path.
        req.output = "-";
        req.target = target_of(req);
        return req;
    }
    // -r with two files goes on to the pair form and keeps req.recompress set.
    if (operands == 1 && req.recompress) {
        req.form = FORM_SINGLE_RECOMP;
    } else if (operands == 2) {
        req.form = FORM_PAIR;
    } else if (operands == 1 && optind == 1) {
        // optind is still 1 only when no option word was taken, "--" included, so target_of can
        // ignore the other fields for this form.
        req.form = FORM_TOGGLE;
    } else if (operands == 0) {
        usage_error(program, NO_FILE);
    } else if (operands > 2) {
        usage_error(program, TOO_MANY_FILES);
    } else {
        // Left here is one file with something before it but no -r. The long conversion options
        // were dealt with above, so when none of these flags is set, the extra word was a "--".
        bool options = req.direction_given || req.decompress_requested || level_given || req.force;
        usage_error(program, options ? IN_PLACE_OPTIONS : IN_PLACE_ALONE);
    }
    req.input = argv[optind];
    req.output = req.form == FORM_PAIR ? argv[optind + 1] : argv[optind];
    // Must follow the choice of form, since target_of tests for FORM_TOGGLE and the form reads
    // FORM_PAIR until then.
    req.target = target_of(req);
    return req;
}
