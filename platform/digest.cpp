// SHA-256 through nettle's calls, looked up once in the library loaded for them.
#include "platform/digest.h"

#include <dlfcn.h>

namespace {

// Keeps one table of function pointers that serves every digest. digest_load must have returned
// true before digest_begin, digest_feed or digest_hex runs, since they call through the table
// without a null check. Each Digest holds its own hash state, so several can be in progress at
// once.
struct Nettle {
    void (*init)(sha256_ctx *);
    void (*update)(sha256_ctx *, size_t, const uint8_t *);
    void (*digest)(sha256_ctx *, size_t, uint8_t *);
};

Nettle nettle = {nullptr, nullptr, nullptr};

} // namespace

bool digest_load() {
    void *lib = dlopen("libnettle.so.8", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        return false;
    }
    nettle.init = reinterpret_cast<decltype(nettle.init)>(dlsym(lib, "nettle_sha256_init"));
    nettle.update = reinterpret_cast<decltype(nettle.update)>(dlsym(lib, "nettle_sha256_update"));
    nettle.digest = reinterpret_cast<decltype(nettle.digest)>(dlsym(lib, "nettle_sha256_digest"));
    return nettle.init != nullptr && nettle.update != nullptr && nettle.digest != nullptr;
}

void digest_begin(Digest &d) {
    d.on = true;
    nettle.init(&d.ctx);
}

void digest_feed(Digest &d, const void *bytes, size_t count) {
    // A digest that is off ignores its input, so callers can feed it without testing first.
    if (d.on && count > 0) {
        nettle.update(&d.ctx, count, static_cast<const uint8_t *>(bytes));
    }
}

void digest_hex(Digest &d, char hex[65]) {
    uint8_t sum[SHA256_DIGEST_SIZE];
    nettle.digest(&d.ctx, sizeof sum, sum);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof sum; i++) {
        // High half first: 0x3A becomes '3' then 'a'.
        hex[2 * i] = digits[sum[i] >> 4];
        hex[2 * i + 1] = digits[sum[i] & 0xF];
    }
    hex[64] = '\0';
    // Later feeds are ignored until digest_begin starts it again.
    d.on = false;
}
