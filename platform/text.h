// Stand-ins for texts that may be missing, so that no null pointer reaches printf.
#pragma once

#include <string>

// The text itself, or "(null)" when there is none.
inline const char *text_or_null(const char *text) {
    return text != nullptr ? text : "(null)";
}

// The text itself, or "???" when there is none.
inline const char *text_or_unknown(const char *text) {
    return text != nullptr ? text : "???";
}

// `name` as a line for people and grep shows it: its control characters (bytes below 0x20, 0x7F
// and the C1 controls U+0080 to U+009F), the bytes that are not part of valid UTF-8, and the
// backslash escaped, as \n, \r, \t, \\ and \xHH for each other byte; valid UTF-8 as it is.
std::string escaped_name(const char *name);

// Whether descriptor `fd` is a terminal, as it was when first asked.
bool is_terminal(int fd);

// `name` as a message on descriptor `fd` shows it: escaped when that is a terminal, as given
// otherwise.
std::string name_on(int fd, const char *name);
