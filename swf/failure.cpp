// A failure kept for another process.
#include "swf/failure.h"

#include <cstdio>

void keep_failure(KeptFailure &kept, const Failure &f) {
    kept.kind = f.kind;
    kept.code = f.code;
    kept.at = f.at;
    kept.has_text = f.text != nullptr;
    snprintf(kept.text, sizeof kept.text, "%s", kept.has_text ? f.text : "");
}

Failure kept_failure(const KeptFailure &kept) {
    return failure(kept.kind, kept.code, kept.has_text ? kept.text : nullptr, kept.at);
}
