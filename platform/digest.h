// SHA-256, from nettle, which is loaded only by the runs that ask for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nettle/sha2.h>

// nettle's calls, from the library loaded for them.
struct DigestCalls {
    void (*init)(sha256_ctx *);
    void (*update)(sha256_ctx *, size_t, const uint8_t *);
    void (*digest)(sha256_ctx *, size_t, uint8_t *);
};

struct Digest {
    const DigestCalls *calls;
    bool on; // fed and finished only when on
    sha256_ctx ctx;
};

// Loads libnettle.so.8 and finds its calls. Returns false when it or they cannot be had.
bool digest_load(DigestCalls *calls);

// Starts `d` (turning it on) with nettle's `calls`.
void digest_begin(Digest &d, const DigestCalls &calls);

// Adds `count` bytes to `d`, when it is on.
void digest_feed(Digest &d, const void *bytes, size_t count);

// Finishes `d` into 64 lower-case hex digits and the end, in `hex`.
void digest_hex(Digest &d, char hex[65]);
