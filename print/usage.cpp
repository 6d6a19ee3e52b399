// The usage text and the help.
#include "print/usage.h"

#include "platform/text.h"
#include "print/report.h"

#include <cstdlib>

namespace {

// Holds the short option summary that both functions below print: the help puts it on standard
// output and returns, while the usage error puts it on standard error and ends the process. It is
// a printf format, not plain text: its one %s takes the program's name, and each caller passes
// exactly one argument, so a second conversion would read an argument that isn't there and a
// literal percent sign must be written %%. Adjacent literals join with nothing between them, so a
// piece without \n runs on: "name each good " and "file)\n" print as one line, which is why the
// first keeps its trailing space.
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
                            "may be -)\n"
                            "option: --each : convert each <file.swf>... on its own (-j N, "
                            "--recursive, --files0-from=F, --output-dir=D)\n"
                            "option: --repair : write what a player would read of a damaged "
                            "movie, whole\n"
                            "option: --member=NAME : the movie stored as NAME inside an archive\n";

} // namespace

// Prints in two calls because only the first text is a format. The long one is passed as the
// argument of "%s", so a percent sign added to it prints as it stands; it opens with "\n" to leave
// a blank line after the summary. The name given in `program` reaches the Usage line alone: run as
// "conv", the help starts "Usage: conv" but the forms still say swfconv. Nothing is returned: the
// lines go through stdio's buffer, so a failed write may show only at the flush in
// standard_output_error, which the caller has to check. A closed output counts as an error only
// after stdout_is_the_product.
void write_help(const char *program) {
    print_line(usage_format, text_or_null(program));
    print_line(
        "%s",
        "\n"
        "Forms:\n"
        "  swfconv [options] IN.swf OUT.swf   convert IN.swf into OUT.swf (compress by default)\n"
        "  swfconv FILE.swf                   convert FILE.swf in place, whichever way it needs\n"
        "  swfconv -r [options] FILE.swf      recompress FILE.swf in place\n"
        "  swfconv [options] --stdout IN.swf  convert IN.swf onto standard output (-r as in "
        "place)\n"
        "  swfconv --extract [--at=N] IN OUT.swf\n"
        "                                     write the movie inside IN as it is stored\n"
        "  swfconv --member=NAME [options] ARCHIVE OUT.swf\n"
        "                                     convert the movie stored as NAME in ARCHIVE\n"
        "  swfconv --repair [options] IN.swf OUT.swf\n"
        "                                     write what a player would read of IN.swf, whole\n"
        "  swfconv -t [-v] FILE...            test movies, writing nothing\n"
        "  swfconv -l [--json] FILE...        list what movies are, writing nothing\n"
        "  swfconv -l --json --hash FILE...   also the SHA-256 of each file and of its movie\n"
        "  swfconv -t|-l --scan FILE...       find and check the movies anywhere inside each file\n"
        "  swfconv --each [options] FILE...   convert each file on its own, in place or into\n"
        "                                     --output-dir\n"
        "\n"
        "Options:\n"
        "  -c                compress with zlib (the pair form's default)\n"
        "  -z                compress with LZMA (SWF version 13 and later)\n"
        "  -1 ... -9         compression level, 9 by default (with -z, the LZMA preset)\n"
        "      --smallest    the smallest zlib form, made by zopfli (slow)\n"
        "      --extract     write the movie inside IN.swf (a projector) as it is stored\n"
        "      --at=N        the movie that starts at byte N of IN.swf\n"
        "      --member=NAME the member NAME of the archive IN (ZIP, 7z, tar), as a file\n"
        "      --scan        with -t or -l: find movies anywhere inside each file (-t and -l\n"
        "                    read the members of archives anyway)\n"
        "      --hash        with -l --json: the SHA-256 of each file and of its movie\n"
        "      --stdout      write the result on standard output (IN.swf may be -)\n"
        "      --each        convert each file named on its own: the other way, or as -r\n"
        "                    would with a direction or a level given\n"
        "      --output-dir=DIR  with --each: write each result below DIR, keeping the\n"
        "                    operand's path; the inputs are left as they are\n"
        "      --skip-existing  with --output-dir: leave an output that exists, and go on\n"
        "      --repair      write what a player would read of a damaged movie, whole, in its\n"
        "                    own form or the one an option chooses (never in place)\n"
        "      --recursive   with --each, -t or -l: a folder stands for the movies below it\n"
        "      --files0-from=FILE  with --each, -t or -l: also the names in FILE, each\n"
        "                    ended by a NUL byte (- is standard input)\n"
        "  -j, --jobs=N      with --each, -t or -l: N workers (0, the default: one for\n"
        "                    each processor)\n"
        "  -d, -0            decompress\n"
        "  -f                replace an existing output\n"
        "  -r                recompress: compressed at the level, or with -d uncompressed\n"
        "  -t, --test        test each file, writing nothing\n"
        "  -v, --verbose     with -t: print \"FILE: OK\" for each good file; with --each:\n"
        "                    \"FILE: FORM SIZE -> FORM SIZE\" for each file converted\n"
        "  -l, --list        list what each file is, writing nothing\n"
        "      --json        with -l or --each: one JSON object a line\n"
        "      --help        print this help\n"
        "      --version     print the version and the licence\n"
        "\n"
        "Every message and exit status: man swfconv\n");
}

// Does not return: exit(1) ends the process, so code after a call is not reached and destructors
// of the callers' local objects do not run, though exit still flushes stdio and runs the atexit
// handlers. The text goes through print_message, which erases a shown progress line and then, as
// the summary fits its 8192-byte buffer with any name of ordinary length, hands it over whole; a
// name too long for that is formatted again straight to descriptor 2. The status is 1 whether or
// not the message could be written, since print_message reports no failure.
void print_usage(const char *program) {
    print_message(usage_format, text_or_null(program));
    exit(1);
}
