#include "stage/failure.h"

#include "platform/text.h"
#include "stage/dest.h"
#include "stage/source.h"
#include "stage/staging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
        fputs(text_or_null(text), stderr);
        break;
    case FAILED_WRITE:
        fprintf(stderr, "Write error: %s\n", strerror(code));
        break;
    case FAILED_COPY_WRITE:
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
    }
}

} // namespace

void conversion_failed(FailureKind kind, int code, const char *text) {
    print_failure(kind, code, text);
    close_source();
    dest_abandon();
    discard_temp(nullptr);
    exit(1);
}
