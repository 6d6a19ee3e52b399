// A failure kept for another process.
#include "swf/failure.h"

#include <cstdio>
#include <lzma.h>
#include <zlib.h>

// A failure is flattened into shared memory by copying its text, because a pointer means nothing
// in another process, and kept_failure rebuilds it there around the copy. failure_of_the_data
// sorts failures into faults of the input and faults of the machine.
void keep_failure(KeptFailure &kept, const Failure &f) {
    kept.kind = f.kind;
    kept.code = f.code;
    kept.at = f.at;
    // Tells a null text from an empty one, since both are stored as an empty string.
    kept.has_text = f.text != nullptr;
    snprintf(kept.text, sizeof kept.text, "%s", kept.has_text ? f.text : "");
}

Failure kept_failure(const KeptFailure &kept) {
    return failure(kept.kind, kept.code, kept.has_text ? kept.text : nullptr, kept.at);
}

bool failure_of_the_data(const Failure &f) {
    switch (f.kind) {
    case FAILED_HEADER:
    case FAILED_NOT_FLASH:
    case FAILED_NOT_UNCOMPRESSED:
    case FAILED_NOT_COMPRESSED:
    case FAILED_NO_MOVIE_AT:
    case FAILED_TOO_LARGE_IN:
    case FAILED_TOO_LARGE_OUT:
    case FAILED_FRAME_HEADER:
    case FAILED_TAG_PAST_END:
    case FAILED_NO_MOVIE_FOUND:
    case FAILED_SCAN_STOPPED:
    case FAILED_ENCRYPTED_MOVIE:
        return true;
    case FAILED_INFLATE_INIT:
    case FAILED_INFLATE:
    case FAILED_INFLATE_TRUNCATED:
    case FAILED_INFLATE_END:
        // zlib reports a lack of memory under these same kinds, so the code has to tell it from
        // damaged data.
        return f.code != Z_MEM_ERROR;
    case FAILED_LZMA_DECODE:
        return f.code != LZMA_MEM_ERROR && f.code != LZMA_MEMLIMIT_ERROR;
    default:
        return false;
    }
}
