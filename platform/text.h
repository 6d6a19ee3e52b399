// Stand-ins for texts that may be missing, so that no null pointer reaches printf.
#pragma once

// The text itself, or "(null)" when there is none.
inline const char *text_or_null(const char *text) {
    return text != nullptr ? text : "(null)";
}

// The text itself, or "???" when there is none.
inline const char *text_or_unknown(const char *text) {
    return text != nullptr ? text : "???";
}
