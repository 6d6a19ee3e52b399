// SHA-256 through nettle's calls, looked up once in the library loaded for them.
#include "platform/digest.h"

#include <dlfcn.h>

// Resolves nettle's three SHA-256 calls at run time, then drives them through a Digest that
// carries its own context. A caller loads once, begins, feeds any number of times and asks for the
// hex.
bool digest_load(DigestCalls *calls) {
    void *lib = dlopen("libnettle.so.8", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        return false;
    }
    calls->init = reinterpret_cast<decltype(calls->init)>(dlsym(lib, "nettle_sha256_init"));
    calls->update = reinterpret_cast<decltype(calls->update)>(dlsym(lib, "nettle_sha256_update"));
    calls->digest = reinterpret_cast<decltype(calls->digest)>(dlsym(lib, "nettle_sha256_digest"));
    return calls->init != nullptr && calls->update != nullptr && calls->digest != nullptr;
}

void digest_begin(Digest &d, const DigestCalls &calls) {
    // Only the address is kept, so the loaded table must outlive the digest.
    d.calls = &calls;
    d.on = true;
    calls.init(&d.ctx);
}

void digest_feed(Digest &d, const void *bytes, size_t count) {
    if (d.on && count > 0) {
        d.calls->update(&d.ctx, count, static_cast<const uint8_t *>(bytes));
    }
}

void digest_hex(Digest &d, char hex[65]) {
    uint8_t sum[SHA256_DIGEST_SIZE];
    d.calls->digest(&d.ctx, sizeof sum, sum);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof sum; i++) {
        // The high half of the byte comes first: 0xA7 gives 'a', then '7'.
        hex[2 * i] = digits[sum[i] >> 4];
        hex[2 * i + 1] = digits[sum[i] & 0xF];
    }
    hex[64] = '\0';
    // Later feeds are ignored until digest_begin starts afresh.
    d.on = false;
}
