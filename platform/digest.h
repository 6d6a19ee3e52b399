// SHA-256, from nettle, which is loaded only by the runs that ask for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nettle/sha2.h>

struct Digest {
    bool on; // fed and finished only when on
    sha256_ctx ctx;
};

// Loads libnettle.so.8. Returns false when it or its calls cannot be had.
bool digest_load();

// Starts `d` (turning it on).
void digest_begin(Digest &d);

// Adds `count` bytes to `d`, when it is on.
void digest_feed(Digest &d, const void *bytes, size_t count);

// Finishes `d` into 64 lower-case hex digits and the end, in `hex`.
void digest_hex(Digest &d, char hex[65]);
