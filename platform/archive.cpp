// libarchive's calls, looked up once in the library loaded for them, and the first bytes of the
// archives that this program reads.
#include "platform/archive.h"

#include <cstring>
#include <dlfcn.h>

namespace {

template <typename T> bool find(void *lib, const char *name, T *call) {
    *call = reinterpret_cast<T>(dlsym(lib, name));
    return *call != nullptr;
}

// A tar header: its checksum, the sum of its bytes with the checksum field as blanks, is right.
bool tar_header(const unsigned char *h) {
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++) {
        sum += i >= 148 && i < 156 ? ' ' : h[i];
    }
    unsigned stored = 0;
    bool digits = false;
    for (size_t i = 148; i < 156 && h[i] != '\0' && h[i] != ' '; i++) {
        if (h[i] < '0' || h[i] > '7') {
            return false;
        }
        stored = stored * 8 + (h[i] - '0');
        digits = true;
    }
    return digits && stored == sum;
}

} // namespace

bool archive_load(ArchiveCalls *c) {
    void *lib = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        return false;
    }
    return find(lib, "archive_read_new", &c->read_new) &&
           find(lib, "archive_read_free", &c->read_free) &&
           find(lib, "archive_read_support_format_zip", &c->support_format_zip) &&
           find(lib, "archive_read_support_format_7zip", &c->support_format_7zip) &&
           find(lib, "archive_read_support_format_tar", &c->support_format_tar) &&
           find(lib, "archive_read_support_filter_gzip", &c->support_filter_gzip) &&
           find(lib, "archive_read_support_filter_bzip2", &c->support_filter_bzip2) &&
           find(lib, "archive_read_support_filter_xz", &c->support_filter_xz) &&
           find(lib, "archive_read_support_filter_zstd", &c->support_filter_zstd) &&
           find(lib, "archive_read_open_fd", &c->read_open_fd) &&
           find(lib, "archive_read_open", &c->read_open) &&
           find(lib, "archive_read_next_header", &c->read_next_header) &&
           find(lib, "archive_read_data", &c->read_data) &&
           find(lib, "archive_read_data_skip", &c->read_data_skip) &&
           find(lib, "archive_error_string", &c->error_string) &&
           find(lib, "archive_format", &c->format) &&
           find(lib, "archive_entry_pathname", &c->entry_pathname) &&
           find(lib, "archive_entry_filetype", &c->entry_filetype) &&
           find(lib, "archive_entry_is_encrypted", &c->entry_is_encrypted);
}

archive *archive_reader(const ArchiveCalls &c) {
    archive *a = c.read_new();
    if (a == nullptr) {
        return nullptr;
    }
    // A filter that would run an outside program says so with ARCHIVE_WARN: none is taken.
    int (*const enable[])(archive *) = {
        c.support_format_zip,   c.support_format_7zip, c.support_format_tar, c.support_filter_gzip,
        c.support_filter_bzip2, c.support_filter_xz,   c.support_filter_zstd};
    for (auto on : enable) {
        if (on(a) != ARCHIVE_OK) {
            c.read_free(a);
            return nullptr;
        }
    }
    return a;
}

bool archive_magic(const unsigned char *h, size_t n) {
    // xz's magic ends in a NUL byte, which a string literal would hide.
    static const char xz_magic[] = {'\xFD', '7', 'z', 'X', 'Z', '\0'};
    auto starts = [&](const char *magic, size_t len) {
        return n >= len && memcmp(h, magic, len) == 0;
    };
    return starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4) || starts("7z\xBC\xAF\x27\x1C", 6) ||
           starts("\x1F\x8B", 2) || starts("BZh", 3) || starts(xz_magic, sizeof xz_magic) ||
           starts("\x28\xB5\x2F\xFD", 4) || (n >= 512 && tar_header(h));
}
