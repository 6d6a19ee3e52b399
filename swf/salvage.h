// What a player would read of a damaged movie: the body decoded as far as it goes, whatever stops
// it, and the tags that are whole. The conversions' own decoders keep their exact failures; these
// keep every byte that decoded instead.
#pragma once

#include "swf/source.h"
#include "swf/swf.h"

#include <cstdint>

// Why the body's decoding stopped.
enum SalvageStop {
    SALVAGE_STREAM_END, // the compressed data ended as it should (or the body was stored)
    SALVAGE_CUT,        // the file ended first
    SALVAGE_CORRUPT,    // the data went wrong
    SALVAGE_CHECK,      // zlib's Adler-32 of the data is wrong; every byte of it decoded
};

struct Salvaged {
    SalvageStop stop;
    uint64_t stopped_at; // the file's byte at which the decoding stopped
    uint64_t decoded;    // the body's bytes decoded (or stored), before any cut
    uint64_t trailing;   // bytes after the compressed data
    bool has_lzma_field; // ZWS: the length field of the LZMA data, and the data's real length
    uint32_t lzma_field;
    uint64_t lzma_data;
};

// Decodes (or copies) the body of the movie of `src`, whose `header` was read and which stands
// after it, into `out_fd` at byte 8, as far as it goes; never more than 4 GiB. A failure is a
// read or a write, never the data's.
Failure salvage_body(Source &src, const SwfHeader &header, const char *path, int out_fd,
                     Salvaged *found);

// The tags of a body of `length` bytes at byte 8 of `fd`, as far as they are whole.
struct TagCut {
    bool frame_header;  // the frame header is whole
    uint64_t frame_end; // where it ends, counted from the body's start
    uint16_t frame_count;
    uint64_t kept;        // the body's bytes up to the end of its last whole top-level tag
    uint64_t cut_tag;     // the bytes of the cut tag after them (0: none)
    bool has_end;         // the End tag is among the whole tags, and the last of them
    uint64_t after_end;   // bytes after it
    uint64_t show_frames; // top-level ShowFrame tags kept
};

// Walks the top-level tags of the body. A failure is a read.
Failure salvage_tags(int fd, uint64_t length, const char *path, TagCut *cut);
