// The words that stand beside liblzma's result codes in the LZMA converters' messages.
#pragma once

#include <lzma.h>

inline const char *lzma_error_text(lzma_ret ret) {
    switch (ret) {
    case LZMA_DATA_ERROR:
        return "compressed data is corrupt";
    case LZMA_BUF_ERROR:
        return "compressed data is truncated";
    case LZMA_OPTIONS_ERROR:
        return "unsupported LZMA properties";
    case LZMA_MEM_ERROR:
        return "not enough memory for the LZMA dictionary";
    default:
        return "LZMA error";
    }
}
