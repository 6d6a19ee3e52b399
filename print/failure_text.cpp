// The one table of what each failure says, in a conversion and in a check.
#include "print/failure_text.h"

#include "platform/text.h"
#include "print/lzma_text.h"
#include "print/report.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lzma.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

// What the "%" of a text stand for.
enum Args {
    ARGS_NONE,
    ARGS_ERRNO,           // the error's text
    ARGS_ERRNO_TEXT,      // the error's text, then the failure's text
    ARGS_ERRNO_STAGED,    // the error's text, then the staged file's path
    ARGS_ERRNO_RENAME,    // the error's text, the staged file's path, then the failure's text
    ARGS_CODE_TEXT,       // the library's result, then its message or "(null)"
    ARGS_CODE_LZMA,       // liblzma's result, then what it means
    ARGS_AT,              // the failure's byte
    ARGS_PATH,            // the failure's text, a path
    ARGS_TEXT,            // the failure's text, or "(null)"
    ARGS_TEXT_OR_UNKNOWN, // the failure's text, or "???"
    ARGS_ZLIB,            // what is wrong with zlib data, in words
    ARGS_LZMA,            // the same of LZMA data, from liblzma's result
    ARGS_SIGNAL,          // the signal's number and name
    ARGS_REPAIR,          // the failure's text, a path, then why nothing can be repaired
    ARGS_REPAIR_REASON,   // why nothing can be repaired
    ARGS_LETTER,          // the code, a letter
    ARGS_DETAIL_TEXT,     // the failure's detail, then its text (both names)
    ARGS_TEXT_DETAIL,     // the failure's text, then its detail (both names)
};

struct Text {
    const char *format; // null: the failure cannot happen in this form
    Args args;
};

struct Row {
    FailureKind kind;
    Text run;   // ends a run: the conversion forms, or the modes that only read as a whole
    Text check; // costs one file of the modes that only read
};

constexpr Text none = {nullptr, ARGS_NONE};

// clang-format off
constexpr Row rows[] = {
    {FAILED_OPEN,              {"Error while opening: %s : %s\n", ARGS_ERRNO_TEXT},      {"%s", ARGS_ERRNO}},
    {FAILED_READ,              {"Read error: %s : %s\n", ARGS_ERRNO_TEXT},               {"%s", ARGS_ERRNO}},
    {FAILED_HEADER,            {"Header error\n", ARGS_NONE},                            {"not an SWF file", ARGS_NONE}},
    {FAILED_NOT_FLASH,         {"Not a flash file.\n", ARGS_NONE},                       none},
    {FAILED_NOT_UNCOMPRESSED,  {"Not a uncompressed flash file\n", ARGS_NONE},           none},
    {FAILED_NOT_COMPRESSED,    {"Not a compressed flash file\n", ARGS_NONE},             none},
    {FAILED_NO_MOVIE_AT,       {"No SWF movie at byte %llu\n", ARGS_AT},                 none},
    {FAILED_SCALEFORM_LZMA,    {"Scaleform movies have no LZMA form\n", ARGS_NONE},      none},
    {FAILED_LZMA_VERSION,      {"LZMA needs SWF version 13 or later\n", ARGS_NONE},      none},
    {FAILED_TERMINAL,          {"Refusing to write a movie to a terminal\n", ARGS_NONE}, none},
    {FAILED_WRITE,             {"Write error: %s\n", ARGS_ERRNO},                        {"cannot copy to TMPDIR: %s", ARGS_ERRNO}},
    {FAILED_COPY_WRITE,        {"Write error: %s : %s\n", ARGS_ERRNO_STAGED},            none},
    {FAILED_DEFLATE_INIT,      {"deflateInit: %s\n", ARGS_TEXT_OR_UNKNOWN},              none},
    {FAILED_DEFLATE,           {"Error while compressing: %d: %s\n", ARGS_CODE_TEXT},    none},
    {FAILED_DEFLATE_END,       {"deflateEnd: %s\n", ARGS_TEXT_OR_UNKNOWN},               none},
    {FAILED_INFLATE_INIT,      {"inflateInit: %s\n", ARGS_TEXT_OR_UNKNOWN},              {"corrupt zlib data: %s", ARGS_ZLIB}},
    {FAILED_INFLATE,           {"Error while decompressing: %d : %s\n", ARGS_CODE_TEXT}, {"corrupt zlib data: %s", ARGS_ZLIB}},
    {FAILED_INFLATE_TRUNCATED, {"Error: %d : %s\n", ARGS_CODE_TEXT},                     {"truncated zlib data", ARGS_NONE}},
    {FAILED_INFLATE_END,       {"inflateEnd: %s\n", ARGS_TEXT_OR_UNKNOWN},               {"corrupt zlib data: %s", ARGS_ZLIB}},
    {FAILED_LZMA_ENCODE,       {"Error while compressing: %d: %s\n", ARGS_CODE_LZMA},    none},
    {FAILED_LZMA_DECODE,       {"Error while decompressing: %d : %s\n", ARGS_CODE_LZMA}, {"%s", ARGS_LZMA}},
    {FAILED_TOO_LARGE_IN,      {"Error while compressing: the movie does not fit in 4 GiB\n", ARGS_NONE},   {"the movie does not fit in 4 GiB", ARGS_NONE}},
    {FAILED_TOO_LARGE_OUT,     {"Error while decompressing: the movie does not fit in 4 GiB\n", ARGS_NONE}, {"the movie does not fit in 4 GiB", ARGS_NONE}},
    {FAILED_TEMP_CREATE,       {"Can't create temp file: %s\n", ARGS_ERRNO},             {"cannot copy to TMPDIR: %s", ARGS_ERRNO}},
    {FAILED_NOT_REGULAR,       none,                                                     {"not a regular file", ARGS_NONE}},
    {FAILED_FRAME_HEADER,      none,                                                     {"truncated movie: the frame header ends early", ARGS_NONE}},
    {FAILED_TAG_PAST_END,      none,                                                     {"truncated movie: the tag at byte %llu runs past the end", ARGS_AT}},
    {FAILED_NO_MOVIE_FOUND,    none,                                                     {"no SWF movie found", ARGS_NONE}},
    {FAILED_SCAN_STOPPED,      none,                                                     {"the scan stopped at byte %llu: too much overlapping data", ARGS_AT}},
    {FAILED_OUT_OF_MEMORY,     {"Error while compressing: out of memory\n", ARGS_NONE},  none},
    {FAILED_START_CHILD,       {"Error while compressing: %s\n", ARGS_ERRNO},            none},
    {FAILED_NO_ZOPFLI,         {"Error while compressing: libzopfli.so.1 cannot be loaded\n", ARGS_NONE}, none},
    {FAILED_CHECKING,          {"File checking: %s : %s\n", ARGS_ERRNO_TEXT},            none},
    {FAILED_OUTPUT_TYPE,       {"File checking: Not a regular file : %s\n", ARGS_PATH},  none},
    {FAILED_EXISTS,            {"File is exist: %s\n", ARGS_PATH},                       none},
    {FAILED_SIGNALS,           {"Can't install signal handlers: %s\n", ARGS_ERRNO},      none},
    {FAILED_START_CHECK,       {"Can't start a check: %s\n", ARGS_ERRNO},                none},
    {FAILED_TIMES,             {"Can't set the times: %s : %s\n", ARGS_ERRNO_TEXT},      none},
    {FAILED_RENAME,            {"Can't rename file name: %s\n%s\n%s\n", ARGS_ERRNO_RENAME}, none},
    {FAILED_STAGED_GONE,       {"Staged file was replaced: %s\n", ARGS_PATH},            none},
    {FAILED_CHANGED,           {"File changed while converting: %s\n", ARGS_PATH},       none},
    {FAILED_PERMISSIONS,       {"Can't set permissions: %s : %s\n", ARGS_ERRNO_TEXT},    none},
    {FAILED_STAGED_LEFT,       {"Can't remove the staged name: %s : %s\n", ARGS_ERRNO_STAGED}, none},
    {FAILED_CHILD_SIGNAL,      {"Error while compressing: the compressor ended by signal %d (%s)\n", ARGS_SIGNAL}, none},
    {FAILED_NO_NETTLE,         {"Error while hashing: libnettle.so.8 cannot be loaded\n", ARGS_NONE}, none},
    {FAILED_STREAM_TOO_LARGE,  {"Error while opening: the movie does not fit in 4 GiB : %s\n", ARGS_PATH}, {"the movie does not fit in 4 GiB", ARGS_NONE}},
    {FAILED_NOTHING_TO_REPAIR, {"%s: nothing to repair: %s\n", ARGS_REPAIR},           {"nothing to repair: %s", ARGS_REPAIR_REASON}},
    {FAILED_ENCRYPTED_MOVIE,   none,                                                     {"an encrypted movie (%cWS)", ARGS_LETTER}},
    {FAILED_IS_ARCHIVE,        none,                                                     {"not an SWF file", ARGS_NONE}},
    {FAILED_ARCHIVE,           none,                                                     {"%s", ARGS_TEXT}},
    {FAILED_ENCRYPTED_MEMBER,  none,                                                     {"encrypted member", ARGS_NONE}},
    {FAILED_ENCRYPTED_ARCHIVE, none,                                                     {"encrypted archive", ARGS_NONE}},
    {FAILED_ARCHIVE_STOPPED,   none,                                                     {"the archive stopped at member %llu: too much data", ARGS_AT}},
    {FAILED_NO_LIBARCHIVE,     {"Error while opening: libarchive.so.13 cannot be loaded\n", ARGS_NONE}, {"libarchive.so.13 cannot be loaded", ARGS_NONE}},
    {FAILED_NO_MEMBER,         {"No member %s in %s\n", ARGS_DETAIL_TEXT},             none},
    {FAILED_MEMBER_ENCRYPTED,  {"%s!%s: encrypted member\n", ARGS_TEXT_DETAIL},        none},
    {FAILED_TERMINAL_INPUT,    none,                                                     {"Refusing to read a movie from a terminal", ARGS_NONE}},
};
// clang-format on
constexpr bool rows_in_order() {
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        if (rows[i].kind != static_cast<FailureKind>(i)) {
            return false;
        }
    }
    return sizeof rows / sizeof rows[0] == FAILED_KIND_COUNT;
}
static_assert(rows_in_order(), "one row for every kind, in the order of the kinds");

const char *lzma_words(int code) {
    switch (code) {
    case LZMA_BUF_ERROR:
        return "truncated LZMA data";
    case LZMA_OPTIONS_ERROR:
        return "unsupported LZMA properties";
    case LZMA_MEM_ERROR:
        return "not enough memory for the LZMA dictionary";
    default:
        return "corrupt LZMA data";
    }
}

const char *repair_words(int reason) {
    switch (reason) {
    case REPAIR_NO_HEADER:
        return "the file is shorter than a movie's header";
    case REPAIR_SIGNATURE:
        return "not a movie of a form that swfconv reads";
    case REPAIR_VERSION_0:
        return "version 0, which plays nothing";
    default:
        return "the frame header is not whole";
    }
}

// Whether the paths in a text are escaped, as they are on a terminal.
enum Paths { PATHS_AS_GIVEN, PATHS_ESCAPED };

// Formats `t` for the failure `f` into `out`; returns the length it needs.
int format_text(const Text &t, const Failure &f, char *out, size_t size, Paths paths) {
    bool escape_paths = paths == PATHS_ESCAPED;
    int code = f.code;
    const char *text = f.text;
    std::string escaped_text;
    std::string escaped_staged;
    const char *staged = temp_path;
    bool path_args = t.args == ARGS_ERRNO_TEXT || t.args == ARGS_ERRNO_STAGED ||
                     t.args == ARGS_ERRNO_RENAME || t.args == ARGS_PATH || t.args == ARGS_REPAIR ||
                     t.args == ARGS_DETAIL_TEXT || t.args == ARGS_TEXT_DETAIL;
    std::string escaped_detail;
    const char *detail = f.detail;
    if (escape_paths && path_args) {
        escaped_detail = escaped_name(text_or_null(detail));
        detail = escaped_detail.c_str();
    }
    if (escape_paths && path_args) {
        escaped_text = escaped_name(text_or_null(text));
        text = escaped_text.c_str();
        escaped_staged = escaped_name(temp_path);
        staged = escaped_staged.c_str();
    }
    // The formats are the table's own literals, each with the arguments its row names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (t.args) {
    case ARGS_NONE:
        return snprintf(out, size, "%s", t.format);
    case ARGS_ERRNO:
        return snprintf(out, size, t.format, strerror(code));
    case ARGS_ERRNO_TEXT:
        return snprintf(out, size, t.format, strerror(code), text_or_null(text));
    case ARGS_ERRNO_STAGED:
        return snprintf(out, size, t.format, strerror(code), staged);
    case ARGS_ERRNO_RENAME:
        return snprintf(out, size, t.format, strerror(code), staged, text_or_null(text));
    case ARGS_CODE_TEXT:
        return snprintf(out, size, t.format, code, text_or_null(text));
    case ARGS_CODE_LZMA:
        return snprintf(out, size, t.format, code, lzma_error_text(static_cast<lzma_ret>(code)));
    case ARGS_AT:
        return snprintf(out, size, t.format, static_cast<unsigned long long>(f.at));
    case ARGS_PATH:
    case ARGS_TEXT:
        return snprintf(out, size, t.format, text_or_null(text));
    case ARGS_TEXT_OR_UNKNOWN:
        return snprintf(out, size, t.format, text_or_unknown(text));
    case ARGS_ZLIB:
        // zlib gives no message for a stream that asks for a preset dictionary.
        return snprintf(out, size, t.format,
                        code == Z_NEED_DICT ? "needs a preset dictionary" : text_or_unknown(text));
    case ARGS_LZMA:
        return snprintf(out, size, t.format, lzma_words(code));
    case ARGS_SIGNAL:
        return snprintf(out, size, t.format, code, strsignal(code));
    case ARGS_REPAIR:
        return snprintf(out, size, t.format, text_or_null(text), repair_words(code));
    case ARGS_REPAIR_REASON:
        return snprintf(out, size, t.format, repair_words(code));
    case ARGS_LETTER:
        return snprintf(out, size, t.format, code);
    case ARGS_DETAIL_TEXT:
        return snprintf(out, size, t.format, text_or_null(detail), text_or_null(text));
    case ARGS_TEXT_DETAIL:
        return snprintf(out, size, t.format, text_or_null(text), text_or_null(detail));
    }
#pragma GCC diagnostic pop
    return 0;
}

} // namespace

void failure_check_text(const Failure &f, char *out, size_t size) {
    const Row &row = rows[f.kind];
    // Whatever zlib was doing when its memory ran out, the file is not at fault.
    if (row.check.args == ARGS_ZLIB && f.code == Z_MEM_ERROR) {
        snprintf(out, size, "not enough memory");
        return;
    }
    format_text(row.check.format != nullptr ? row.check : row.run, f, out, size, PATHS_AS_GIVEN);
    // A message of the conversion forms ends its line; a file's message is followed by one.
    size_t len = strlen(out);
    if (len > 0 && out[len - 1] == '\n') {
        out[len - 1] = '\0';
    }
}

void failure_run_text(const Failure &f, char *out, size_t size) {
    const Text &t = rows[f.kind].run.format != nullptr ? rows[f.kind].run : rows[f.kind].check;
    format_text(t, f, out, size, is_terminal(2) ? PATHS_ESCAPED : PATHS_AS_GIVEN);
}

void print_failure(const Failure &f) {
    const Text &t = rows[f.kind].run.format != nullptr ? rows[f.kind].run : rows[f.kind].check;
    char message[2 * PATH_MAX];
    // A name may carry what a terminal would act on.
    Paths escape = is_terminal(2) ? PATHS_ESCAPED : PATHS_AS_GIVEN;
    int length = format_text(t, f, message, sizeof message, escape);
    // A path given on the command line may be longer than any the system takes.
    char *longer = length >= static_cast<int>(sizeof message)
                       ? static_cast<char *>(malloc(static_cast<size_t>(length) + 1))
                       : nullptr;
    if (longer != nullptr) {
        format_text(t, f, longer, static_cast<size_t>(length) + 1, escape);
    }
    print_message("%s", longer != nullptr ? longer : message);
    free(longer);
}
