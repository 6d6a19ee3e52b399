// Names made safe to show: control characters and what is not UTF-8 escaped.
#include "platform/text.h"

#include <unistd.h>

namespace {

// The length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when none starts there.
size_t utf8_length(const unsigned char *p) {
    unsigned char c = p[0];
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c < 0x80) {
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        return cont(p[1]) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

void add_hex(std::string &out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

} // namespace

std::string escaped_name(const char *name) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    while (*p != 0) {
        unsigned char c = *p;
        size_t len = utf8_length(p);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || len == 0 || (c == 0xC2 && p[1] < 0xA0)) {
            // A byte of no character, or of a control character, byte by byte.
            size_t bytes = len == 0 ? 1 : len;
            for (size_t i = 0; i < bytes; i++) {
                add_hex(out, p[i]);
            }
            p += bytes;
            continue;
        } else {
            out.append(reinterpret_cast<const char *>(p), len);
            p += len;
            continue;
        }
        p++;
    }
    return out;
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

std::string name_on(int fd, const char *name) {
    return is_terminal(fd) ? escaped_name(name) : std::string(name);
}
