// One file of the mode that checks movies: opened, decoded into the tag walk, and judged.
#pragma once

#include "stage/walk.h"
#include "swf/swf.h"

#include <cstdint>

// What a check found in a file without an error.
struct CheckFacts {
    SwfHeader header;
    int kind;
    uint64_t file_size;    // the bytes read, all of them
    uint64_t movie_length; // the uncompressed file's length, or 8 plus the decoded body
    uint64_t trailing;     // bytes after the compressed data
    uint64_t lzma_data;    // ZWS: the LZMA data the decoder took
    uint32_t lzma_field;   // ZWS: what the field before the properties says of it
    WalkResult walk;
};

// Checks the file `path` ("-" is standard input): every error prints "PATH: MESSAGE" and ends
// the process with status 1. Otherwise fills `facts` and prints the warnings, and returns
// whether there was one.
bool check_file(const char *path, CheckFacts *facts);
