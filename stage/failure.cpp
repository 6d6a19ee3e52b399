/*
 * Ends a failed run: turns a failure's kind, code and text into one message, cleans up and exits.
 * conversion_failed is the entry and takes one of three paths. With a report descriptor set, it
 * sends a small binary report there and leaves at once, printing nothing. Otherwise it prints
 * either the check form, perhaps followed by a record of the file, or the converters' own wording.
 * Both printing paths then close the source, abandon the destination and discard the staged files.
 */
#include "stage/failure.h"

#include "platform/text.h"
#include "stage/dest.h"
#include "stage/facts.h"
#include "stage/progress.h"
#include "stage/record.h"
#include "stage/source.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

FailureForm failure_form = FAILURE_CONVERSION;
// Negative means that the failure is told here; a descriptor from 0 up gets the binary report
// instead.
int failure_report_fd = -1;
const char *failure_path = nullptr;

namespace {

// The message of the modes that check movies, without the "PATH: " before it: what is wrong
// with the file, in their words.
void check_message(FailureKind kind, int code, const char *text, char *out, size_t size) {
    // What `code` means depends on the kind: an errno value where strerror takes it, a zlib or
    // liblzma result in the compression cases.
    switch (kind) {
    case FAILED_OPEN:
    case FAILED_OPEN_COPY:
    case FAILED_READ:
        snprintf(out, size, "%s", strerror(code));
        break;
    case FAILED_HEADER:
    case FAILED_KIND:
        snprintf(out, size, "not an SWF file");
        break;
    case FAILED_NOT_REGULAR:
        snprintf(out, size, "not a regular file");
        break;
    case FAILED_OUTPUT_OPEN:
    case FAILED_WRITE:
    case FAILED_COPY_WRITE:
    case FAILED_TEMP_CREATE:
        snprintf(out, size, "cannot copy to TMPDIR: %s", strerror(code));
        break;
    case FAILED_INFLATE_TRUNCATED:
        snprintf(out, size, "truncated zlib data");
        break;
    // Start, work and end of zlib share one wording: the text "incorrect header check" gives
    // "corrupt zlib data: incorrect header check".
    case FAILED_DEFLATE_INIT:
    case FAILED_DEFLATE:
    case FAILED_DEFLATE_END:
    case FAILED_INFLATE_INIT:
    case FAILED_INFLATE:
    case FAILED_INFLATE_END:
        // zlib gives no message for a stream that asks for a preset dictionary.
        snprintf(out, size, "corrupt zlib data: %s",
                 code == Z_NEED_DICT ? "needs a preset dictionary" : text_or_unknown(text));
        break;
    case FAILED_LZMA_ENCODE:
    case FAILED_LZMA_DECODE:
        // Three results are told apart; others, such as LZMA_DATA_ERROR, count as corrupt data.
        // LZMA_BUF_ERROR means that liblzma could make no progress, taken here as input that ended
        // early.
        snprintf(out, size, "%s",
                 code == LZMA_BUF_ERROR       ? "truncated LZMA data"
                 : code == LZMA_OPTIONS_ERROR ? "unsupported LZMA properties"
                 : code == LZMA_MEM_ERROR     ? "not enough memory for the LZMA dictionary"
                                              : "corrupt LZMA data");
        break;
    case FAILED_TOO_LARGE_IN:
    case FAILED_TOO_LARGE_OUT:
        snprintf(out, size, "the movie does not fit in 4 GiB");
        break;
    case FAILED_MOVIE:
        snprintf(out, size, "%s", text_or_null(text));
        break;
    case FAILED_OUT_OF_MEMORY:
        snprintf(out, size, "out of memory");
        break;
    case FAILED_START_CHILD:
        snprintf(out, size, "%s", strerror(code));
        break;
    case FAILED_NO_ZOPFLI:
        snprintf(out, size, "libzopfli.so.1 cannot be loaded");
        break;
    }
}

// A stream's size, for the record of a file that failed: every byte to its end, unless a read
// fails or it is longer than a stream is ever read.
void count_rest_of_stream(FailureKind kind) {
    // After a read error the rest cannot be counted, so the record must not claim a size, even one
    // set earlier.
    if (kind == FAILED_READ) {
        movie_facts.has_file_size = false;
        return;
    }
    if (!source_is_stream || source_fd < 0 || movie_facts.has_file_size) {
        return;
    }
    FailureKind failed = FAILED_READ;
    // The skip comes first, since source_consumed is the whole length only once the end is
    // reached: 100 bytes used before the failure and 900 after it give 1000. If the skip fails,
    // the flag is false, and `failed` is dropped because the first failure is the one being told.
    movie_facts.has_file_size = skip_to_end(&failed);
    movie_facts.file_size = source_consumed;
}

void print_failure(FailureKind kind, int code, const char *text) {
    switch (kind) {
    case FAILED_OPEN:
    case FAILED_OUTPUT_OPEN:
        fprintf(stderr, "Error while opening: %s : %s\n", strerror(code), text_or_null(text));
        break;
    case FAILED_OPEN_COPY:
        fprintf(stderr, "Error while opening: %s : %s \n", strerror(code), text_or_null(text));
        break;
    case FAILED_READ:
        fprintf(stderr, "Read error: %s : %s\n", strerror(code), text_or_null(text));
        break;
    case FAILED_HEADER:
        fputs("Header error\n", stderr);
        break;
    case FAILED_KIND:
        // Printed as it stands: the text must bring its own newline, and a percent sign in it is
        // not taken as a format.
        fputs(text_or_null(text), stderr);
        break;
    case FAILED_WRITE:
        fprintf(stderr, "Write error: %s\n", strerror(code));
        break;
    case FAILED_COPY_WRITE:
        // Needs temp_path to name the staged file still, so the message has to come before
        // discard_temp.
        fprintf(stderr, "Write error: %s : %s\n", strerror(code), temp_path);
        break;
    case FAILED_DEFLATE_INIT:
        fprintf(stderr, "deflateInit: %s\n", text_or_unknown(text));
        break;
    case FAILED_DEFLATE:
        fprintf(stderr, "Error while compressing: %d: %s\n", code, text_or_null(text));
        break;
    case FAILED_DEFLATE_END:
        fprintf(stderr, "deflateEnd: %s\n", text_or_unknown(text));
        break;
    case FAILED_INFLATE_INIT:
        fprintf(stderr, "inflateInit: %s\n", text_or_unknown(text));
        break;
    case FAILED_INFLATE:
        fprintf(stderr, "Error while decompressing: %d : %s\n", code, text_or_null(text));
        break;
    case FAILED_INFLATE_TRUNCATED:
        fprintf(stderr, "Error: %d : %s\n", code, text_or_null(text));
        break;
    case FAILED_INFLATE_END:
        fprintf(stderr, "inflateEnd: %s\n", text_or_unknown(text));
        break;
    case FAILED_LZMA_ENCODE:
        fprintf(stderr, "Error while compressing: %d: %s\n", code, text_or_null(text));
        break;
    case FAILED_LZMA_DECODE:
        fprintf(stderr, "Error while decompressing: %d : %s\n", code, text_or_null(text));
        break;
    case FAILED_TOO_LARGE_IN:
        fputs("Error while compressing: the movie does not fit in 4 GiB\n", stderr);
        break;
    case FAILED_TOO_LARGE_OUT:
        fputs("Error while decompressing: the movie does not fit in 4 GiB\n", stderr);
        break;
    case FAILED_TEMP_CREATE:
        fprintf(stderr, "Can't create temp file: %s\n", strerror(code));
        break;
    case FAILED_NOT_REGULAR:
        // `code` is ignored here: the message carries the wording of ESPIPE whatever the caller
        // passed.
        fprintf(stderr, "Error while opening: %s : %s\n", strerror(ESPIPE), text_or_null(text));
        break;
    case FAILED_MOVIE:
        fprintf(stderr, "%s\n", text_or_null(text));
        break;
    case FAILED_OUT_OF_MEMORY:
        fputs("Error while compressing: out of memory\n", stderr);
        break;
    case FAILED_START_CHILD:
        fprintf(stderr, "Error while compressing: %s\n", strerror(code));
        break;
    case FAILED_NO_ZOPFLI:
        fputs("Error while compressing: libzopfli.so.1 cannot be loaded\n", stderr);
        break;
    }
}

} // namespace

void conversion_failed(FailureKind kind, int code, const char *text) {
    if (failure_report_fd >= 0) {
        // The text is not sent, so whoever reads the report has to find the words from the kind
        // and the code.
        ChildReport report = {kind, code, source_consumed};
        ssize_t sent = write(failure_report_fd, &report, sizeof report);
        // Status 1 tells that the whole report was written, 2 that it was not: a failed write
        // gives -1, which differs from the size just as a short count does. _exit also skips the
        // exit handlers and the flush of stdio buffers, which in a forked child may hold copies of
        // the parent's pending output.
        _exit(sent == sizeof report ? 1 : 2);
    }
    progress_erase();
    if (failure_form == FAILURE_CHECK) {
        // Built inside movie_facts so that standard error and the record carry the same text, cut
        // to the array's size.
        check_message(kind, code, text, movie_facts.error, sizeof movie_facts.error);
        fprintf(stderr, "%s: %s\n", text_or_null(failure_path), movie_facts.error);
        if (record_failures) {
            // Must run before close_source, since it reads on from the open source.
            count_rest_of_stream(kind);
            // A file with an error has no warnings.
            movie_facts.warning_count = 0;
            write_record(movie_facts);
        }
    } else {
        print_failure(kind, code, text);
    }
    close_source();
    dest_abandon();
    discard_temp(nullptr);
    exit(1);
}
