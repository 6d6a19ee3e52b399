// The command line: the options, the operand forms, the usage text and the help.
#include "front/options.h"

#include "front/job.h"
#include "platform/text.h"
#include "print/report.h"
#include "print/usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <string>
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
    OPT_HELP = 256,
    OPT_VERSION,
    OPT_JSON,
    OPT_SMALLEST,
    OPT_EXTRACT,
    OPT_AT,
    OPT_SCAN,
    OPT_HASH,
    OPT_STDOUT,
    OPT_EACH,
    OPT_OUTPUT_DIR,
    OPT_SKIP_EXISTING,
    OPT_RECURSIVE,
    OPT_FILES0_FROM,
    OPT_REPAIR,
    OPT_MEMBER,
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
                               {"each", no_argument, nullptr, OPT_EACH},
                               {"output-dir", required_argument, nullptr, OPT_OUTPUT_DIR},
                               {"skip-existing", no_argument, nullptr, OPT_SKIP_EXISTING},
                               {"recursive", no_argument, nullptr, OPT_RECURSIVE},
                               {"files0-from", required_argument, nullptr, OPT_FILES0_FROM},
                               {"jobs", required_argument, nullptr, 'j'},
                               {"repair", no_argument, nullptr, OPT_REPAIR},
                               {"member", required_argument, nullptr, OPT_MEMBER},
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

// The number of workers of "-j": decimal digits, 0 to 1024. Returns false for anything else.
bool parse_jobs(const char *text, int *jobs) {
    if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 4) {
        return false;
    }
    *jobs = atoi(text);
    return *jobs <= 1024;
}

// The letter is a byte of a name that a shell expanded as well as one typed: a byte that a
// terminal would act on is escaped, on a terminal or not.
[[noreturn]] void invalid_option(const char *program, int letter) {
    const char byte[2] = {static_cast<char>(letter), '\0'};
    std::string shown = letter > 0x20 && letter < 0x7F ? std::string(byte) : escaped_name(byte);
    print_message("%s: invalid option -- %s\n", text_or_null(program), shown.c_str());
    print_usage(program);
}

// A long option that is not ours, or an abbreviation of one, as it was given, escaped as names
// are (it may be a file's name that begins with "--").
[[noreturn]] void unrecognized_option(const char *program, const char *word) {
    print_message("%s: unrecognized option '%s'\n", text_or_null(program),
                  escaped_name(text_or_null(word)).c_str());
    print_usage(program);
}

// Why a command line is a usage error, each said once here; "%s" are options as given.
enum Reason {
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
    JOBS_VALUE,
    REPAIR_IN_PLACE,
};

const char *const reasons[] = {
    ("the in-place form takes no options: use -r, as in swfconv -r -d FILE (or swfconv -r -f FILE "
     "for a read-only file)"),
    "the in-place form takes one file and nothing else",
    "give one direction: -c, -d or -z (to write on standard output: --stdout)",
    "no file named",
    "too many files (one or two)",
    "%s cannot be used with %s",
    "%s needs %s",
    "--at needs a number of bytes in one word, as in --at=4096",
    "--smallest is given twice",
    "--stdout takes one file",
    "-j takes a number of workers from 0 to 1024 (0: one for each processor)",
    ("--repair never writes in place, so that the original is kept: give an output file, "
     "--stdout, or --each with --output-dir"),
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
    case OPT_EACH:
        return "--each";
    case OPT_OUTPUT_DIR:
        return "--output-dir";
    case OPT_SKIP_EXISTING:
        return "--skip-existing";
    case OPT_RECURSIVE:
        return "--recursive";
    case OPT_FILES0_FROM:
        return "--files0-from";
    case OPT_REPAIR:
        return "--repair";
    case OPT_MEMBER:
        return "--member";
    case 'j':
        return "-j";
    default:
        return opt >= '0' && opt <= '9' ? letters[opt - '0'] : "an option";
    }
}

// The options as given, before they are checked together: the request's own, and what only the
// checks and their reasons need.
struct Options {
    Request req;
    Direction direction;       // "-c" and "-z" compress, "-d" and "-0" decompress
    bool direction_given;      // "-c", "-d" or "-z" seen: a second of them is a usage error
    bool decompress_requested; // "-d" or "-0" given, whatever came after
    bool lzma;                 // "-z" given: a compressed result is ZWS, not CWS
    bool smallest;             // "--smallest" given: a compressed result is the smallest CWS
    bool test;                 // "-t" given
    bool to_stdout;            // "--stdout": the result on standard output
    // Any option that only a conversion takes (the modes that write nothing take none), and the
    // first of them.
    bool conversion_option;
    const char *first_conversion;
    // A digit, "-0" included, which "--smallest" takes the place of.
    bool level_given;
    // "--each", and the options of the runs over many files, the first of them as given.
    bool each;
    const char *many_option;
    // The options as given, for the reasons of a usage error.
    const char *direction_name;
    const char *decompress_name;
    const char *level_name;
};

Target target_of(const Options &o, OperandForm form) {
    if (o.req.extract) {
        return TARGET_EXTRACT;
    }
    if (form == FORM_TOGGLE) {
        return TARGET_TOGGLE;
    }
    bool compressed =
        o.req.recompress ? !o.decompress_requested : o.direction == DIRECTION_COMPRESS;
    if (!compressed) {
        return TARGET_FWS;
    }
    if (o.smallest) {
        return TARGET_SMALLEST;
    }
    return o.lzma ? TARGET_ZWS : TARGET_CWS;
}

// Takes one option that getopt_long returned, `opt`, into `o`.
void take_option(Options &o, int opt, char **argv, const char *program) {
    Request &req = o.req;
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
        if (o.direction_given) {
            usage_error(program, ONE_DIRECTION);
        }
        o.direction_given = true;
        o.direction_name = option_name(opt);
        if (opt == 'd') {
            o.decompress_name = "-d";
        }
        o.direction = opt == 'd' ? DIRECTION_DECOMPRESS : DIRECTION_COMPRESS;
        o.lzma = opt == 'z';
        o.decompress_requested = o.decompress_requested || opt == 'd';
        break;
    case '0':
        o.direction = DIRECTION_DECOMPRESS;
        o.decompress_requested = true;
        o.level_given = true;
        o.decompress_name = "-0";
        o.level_name = "-0";
        break;
    case 'f':
        req.force = true;
        break;
    case 'r':
        req.recompress = true;
        break;
    case 't':
        o.test = true;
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
        o.to_stdout = true;
        break;
    case OPT_EXTRACT:
        req.extract = true;
        break;
    case OPT_EACH:
        o.each = true;
        break;
    case OPT_REPAIR:
        req.repair = true;
        break;
    case OPT_MEMBER:
        req.member = optarg;
        break;
    case OPT_OUTPUT_DIR:
        req.output_dir = optarg;
        break;
    case OPT_SKIP_EXISTING:
        req.skip_existing = true;
        break;
    case OPT_RECURSIVE:
        req.recursive = true;
        break;
    case OPT_FILES0_FROM:
        req.files0_from = optarg;
        break;
    case 'j':
        if (!parse_jobs(optarg, &req.jobs)) {
            usage_error(program, JOBS_VALUE);
        }
        break;
    case OPT_AT:
        if (!parse_offset(argv, &req.at)) {
            usage_error(program, AT_VALUE);
        }
        req.at_given = true;
        break;
    case OPT_SMALLEST:
        // It stands where a level could, and only once.
        if (o.smallest) {
            usage_error(program, SMALLEST_TWICE);
        }
        o.smallest = true;
        break;
    case '?':
        // A letter that is not ours; or a long option that is not ours, or ours with a value.
        if (optopt > 0 && optopt < OPT_HELP) {
            invalid_option(program, optopt);
        }
        unrecognized_option(program, argv[optind - 1]);
    default:
        if (opt >= '1' && opt <= '9') {
            compress_level = opt - '0';
            o.level_given = true;
            o.level_name = option_name(opt);
            break;
        }
        // A letter of the option string that has no case of its own is no option either.
        invalid_option(program, opt);
    }
}

// Reads the options into `o`, leaving optind at the first operand.
void parse_options(int argc, char **argv, Options &o) {
    const char *program = argc > 0 ? argv[0] : nullptr;
    o.req.form = FORM_PAIR;
    o.req.target = TARGET_CWS;
    o.direction = DIRECTION_COMPRESS;
    o.first_conversion = "";
    o.direction_name = "";
    o.decompress_name = "";
    o.level_name = "";
    // getopt's own messages quote the letter; ours does not.
    opterr = 0;
    int opt = 0;
    int index = -1;
    while ((opt = getopt_long(argc, argv, "fdcr0123456789ztvlj:", long_options, &index)) != -1) {
        if (opt != '?' && long_option_abbreviated(argv, index)) {
            bool own_word =
                long_options[index].has_arg == required_argument && optarg == argv[optind - 1];
            unrecognized_option(program, argv[optind - (own_word ? 2 : 1)]);
        }
        bool many = opt == OPT_EACH || opt == OPT_OUTPUT_DIR || opt == OPT_SKIP_EXISTING ||
                    opt == OPT_RECURSIVE || opt == OPT_FILES0_FROM || opt == 'j';
        if (many && o.many_option == nullptr) {
            o.many_option = option_name(opt);
        }
        bool converts = opt != 't' && opt != 'v' && opt != 'l' && opt != OPT_JSON &&
                        opt != OPT_SCAN && opt != OPT_HASH && opt != '?' && opt != OPT_HELP &&
                        opt != OPT_VERSION && !many;
        if (converts && !o.conversion_option) {
            o.first_conversion = option_name(opt);
        }
        o.conversion_option = o.conversion_option || converts;
        index = -1;
        take_option(o, opt, argv, program);
    }
}

// Whether the options ask for one of the modes that only read.
bool reads_only(const Options &o) {
    const Request &req = o.req;
    return o.test || req.verbose || req.list || req.json || req.scan || req.hash;
}

// The checks of "-t" and "-l" and their options, over `operands` files.
void check_read_modes(const Options &o, const char *program, int operands) {
    const Request &req = o.req;
    const char *mode = req.list ? "-l" : "-t";
    if (o.test && req.list) {
        usage_error(program, CANNOT_BE_USED_WITH, "-t", "-l");
    }
    if (req.verbose && !o.test) {
        usage_error(program, NEEDS, "-v", "-t");
    }
    if (req.json && !req.list) {
        usage_error(program, NEEDS, "--json", "-l");
    }
    if (req.hash && !(req.list && req.json)) {
        usage_error(program, NEEDS, "--hash", "-l --json");
    }
    if (req.scan && !o.test && !req.list) {
        usage_error(program, NEEDS, "--scan", "-t or -l");
    }
    if (o.conversion_option) {
        usage_error(program, CANNOT_BE_USED_WITH, o.first_conversion, mode);
    }
    if (req.output_dir != nullptr || req.skip_existing) {
        usage_error(program, NEEDS, req.output_dir != nullptr ? "--output-dir" : "--skip-existing",
                    "--each");
    }
    if (operands == 0 && req.files0_from == nullptr) {
        usage_error(program, NO_FILE);
    }
}

// The checks of "--each" and its options, over `operands` files.
void check_each(const Options &o, const char *program, int operands) {
    const Request &req = o.req;
    const char *with = o.test         ? "-t"
                       : req.list     ? "-l"
                       : req.scan     ? "--scan"
                       : req.hash     ? "--hash"
                       : o.to_stdout  ? "--stdout"
                       : req.extract  ? "--extract"
                       : req.at_given ? "--at"
                                      : nullptr;
    if (with != nullptr) {
        usage_error(program, CANNOT_BE_USED_WITH, "--each", with);
    }
    if (o.smallest && (o.lzma || o.decompress_requested || o.level_given)) {
        usage_error(program, CANNOT_BE_USED_WITH, "--smallest",
                    o.lzma                   ? "-z"
                    : o.decompress_requested ? o.decompress_name
                                             : o.level_name);
    }
    if (req.skip_existing && req.output_dir == nullptr) {
        usage_error(program, NEEDS, "--skip-existing", "--output-dir");
    }
    if (operands == 0 && req.files0_from == nullptr) {
        usage_error(program, NO_FILE);
    }
}

// The checks of "--repair", with `operands` files: never in place, and never with what chooses
// another movie than the file's own or another reading of it.
void check_repair(const Options &o, const char *program, int operands) {
    const Request &req = o.req;
    bool in_place = o.each ? req.output_dir == nullptr : !o.to_stdout && operands == 1;
    if (in_place) {
        usage_error(program, REPAIR_IN_PLACE);
    }
    const char *with = req.recompress ? "-r"
                       : req.extract  ? "--extract"
                       : req.at_given ? "--at"
                                      : nullptr;
    if (with != nullptr) {
        usage_error(program, CANNOT_BE_USED_WITH, "--repair", with);
    }
}

// Whether no option chooses the form of the result.
bool no_form_chosen(const Options &o) {
    return !o.direction_given && !o.decompress_requested && !o.level_given && !o.smallest;
}

// The options of the runs over many files, given to a form that is none of them.
void check_no_many_options(const Options &o, const char *program) {
    const Request &req = o.req;
    if (req.output_dir != nullptr || req.skip_existing) {
        usage_error(program, NEEDS, req.output_dir != nullptr ? "--output-dir" : "--skip-existing",
                    "--each");
    }
    if (o.many_option != nullptr) {
        usage_error(program, NEEDS, o.many_option, "--each, -t or -l");
    }
}

// The number of processors this process may run on, at most 1024.
int processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    int count = CPU_COUNT(&set);
    return count < 1 ? 1 : count > 1024 ? 1024 : count;
}

// The checks of the conversions' options against each other and the number of `operands`.
void check_conversion(const Options &o, const char *program, int operands) {
    const Request &req = o.req;
    // "--smallest" is a zlib result at a level of its own, in the pair form or with "-r".
    if (o.smallest) {
        if (o.lzma || o.decompress_requested || o.level_given) {
            usage_error(program, CANNOT_BE_USED_WITH, "--smallest",
                        o.lzma                   ? "-z"
                        : o.decompress_requested ? o.decompress_name
                                                 : o.level_name);
        }
        if (operands != 2 && !req.recompress && !o.to_stdout) {
            usage_error(program, NEEDS, "--smallest", "two files, -r or --stdout");
        }
    }
    // "--stdout" takes one input and converts it as the pair form would, into standard output.
    int pair_operands = o.to_stdout ? 1 : 2;
    if (o.to_stdout && req.force) {
        usage_error(program, CANNOT_BE_USED_WITH, "--stdout", "-f");
    }
    if (o.to_stdout && operands != 1) {
        usage_error(program, operands == 0 ? NO_FILE : STDOUT_ONE_FILE);
    }
    // "--extract" writes what is stored: no direction, level or recompression; it and "--at"
    // are of the pair form.
    if (req.extract) {
        const char *with = o.direction_given        ? o.direction_name
                           : o.decompress_requested ? o.decompress_name
                           : o.level_given          ? o.level_name
                           : o.smallest             ? "--smallest"
                           : req.recompress         ? "-r"
                                                    : nullptr;
        if (with != nullptr) {
            usage_error(program, CANNOT_BE_USED_WITH, "--extract", with);
        }
        if (operands != pair_operands) {
            usage_error(program, NEEDS, "--extract", "two files or --stdout");
        }
    }
    if (req.at_given && operands != pair_operands) {
        usage_error(program, NEEDS, "--at", "two files or --stdout");
    }
}

// The form of a conversion's `operands`, which the checks left possible.
OperandForm conversion_form(const Options &o, const char *program, int operands) {
    if (o.to_stdout) {
        return FORM_STDOUT;
    }
    if (operands == 1 && o.req.recompress) {
        return FORM_SINGLE_RECOMP;
    }
    if (operands == 2) {
        return FORM_PAIR;
    }
    if (operands == 1 && optind == 1) {
        return FORM_TOGGLE;
    }
    if (operands == 0) {
        usage_error(program, NO_FILE);
    }
    if (operands > 2) {
        usage_error(program, TOO_MANY_FILES);
    }
    bool options = o.direction_given || o.decompress_requested || o.level_given || o.req.force;
    usage_error(program, options ? IN_PLACE_OPTIONS : IN_PLACE_ALONE);
}

// Checks how the options parsed into `o` combine, and settles the form and its operands.
Request check_options(const Options &o, int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : nullptr;
    int operands = argc - optind;
    Request req = o.req;
    req.level = compress_level;
    if (req.jobs == 0) {
        req.jobs = processors();
    }
    if (req.repair && reads_only(o) && !o.each) {
        const char *mode = o.test     ? "-t"
                           : req.list ? "-l"
                           : req.scan ? "--scan"
                           : req.hash ? "--hash"
                           : req.json ? "--json"
                                      : "-v";
        usage_error(program, CANNOT_BE_USED_WITH, "--repair", mode);
    }
    if (req.repair) {
        check_repair(o, program, operands);
    }
    if (o.each && req.member != nullptr) {
        usage_error(program, CANNOT_BE_USED_WITH, "--member", "--each");
    }
    if (o.each) {
        check_each(o, program, operands);
        req.form = FORM_EACH;
        req.each = true;
        req.files = argv + optind;
        req.file_count = operands;
        // An option of the direction or the level converts each file as "-r" converts it in
        // place; without one, each is converted the other way.
        Options each = o;
        each.req.recompress = req.recompress || o.direction_given || o.decompress_requested ||
                              o.level_given || o.smallest;
        req.recompress = each.req.recompress;
        req.target = req.recompress ? target_of(each, FORM_PAIR) : TARGET_TOGGLE;
        if (req.repair) {
            req.recompress = false;
            req.own_form = no_form_chosen(o);
            req.target = target_of(each, FORM_PAIR);
        }
        return req;
    }
    if (reads_only(o)) {
        check_read_modes(o, program, operands);
        req.form = FORM_TEST;
        req.files = argv + optind;
        req.file_count = operands;
        return req;
    }
    check_no_many_options(o, program);
    check_conversion(o, program, operands);
    if (req.member != nullptr && !o.to_stdout && operands != 2) {
        usage_error(program, NEEDS, "--member", "two files or --stdout");
    }
    req.form = conversion_form(o, program, operands);
    req.input = argv[optind];
    req.output = req.form == FORM_PAIR     ? argv[optind + 1]
                 : req.form == FORM_STDOUT ? "-"
                                           : argv[optind];
    req.target = target_of(o, req.form);
    if (req.repair) {
        // An option chooses the form as it does with "-r".
        Options as_recompression = o;
        as_recompression.req.recompress = true;
        req.own_form = no_form_chosen(o);
        req.target = target_of(as_recompression, FORM_PAIR);
    }
    return req;
}

} // namespace

Request parse_command_line(int argc, char **argv) {
    Options o{};
    parse_options(argc, argv, o);
    return check_options(o, argc, argv);
}
