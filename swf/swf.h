// The SWF header, the probe of a file's form and the converters of the three forms.
#pragma once

#include <cstdint>

// The first 8 bytes of every SWF file, in every form.
struct SwfHeader {
    unsigned char signature[3]; // "FWS" uncompressed, "CWS" zlib-compressed, "ZWS" LZMA-compressed
    unsigned char version;
    unsigned char file_length[4]; // little-endian length of the uncompressed file
};
static_assert(sizeof(SwfHeader) == 8, "the header is 8 bytes on disk");

enum {
    SWF_KIND_NONE = -1,
    SWF_KIND_FWS = 1,
    SWF_KIND_CWS = 2,
    SWF_KIND_ZWS = 3,
};

// The kind that the three signature bytes name; nothing else is looked at.
int swf_kind(const SwfHeader &header);

// Little-endian 32-bit fields, as every field of the format is.
inline uint32_t get_le32(const unsigned char *b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline void put_le32(unsigned char *b, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        b[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

uint32_t swf_file_length(const SwfHeader &header);
void set_swf_file_length(SwfHeader &header, uint32_t length);

// The longest body that a length field can describe together with the header.
const uint64_t max_body_length = 0xFFFFFFFFULL - 8;

// Opens `path` as the run's one input and reads its header into `header`; returns its kind.
// Ends the process with status 1 when the file cannot be opened or read or is shorter than the
// header.
int probe_swf_kind(const char *path, SwfHeader *header);

// The converters read the input from its start (the one the probe opened, or `input_path`, whose
// name is in their messages) and write `dest_fd` from its start, through the destination
// functions. Each returns 0 only on success, with both closed; on any failure it prints its
// message, discards the staged files and ends the process with status 1.

// FWS to CWS at `level` (1-9). A negative `dest_fd` means: create or empty `output_path` and
// write there.
int compress_swf(const char *input_path, const char *output_path, int level, int dest_fd);

// CWS to FWS; the header's length field is corrected when it disagrees with the body.
int decompress_swf(const char *input_path, int dest_fd);

// FWS to CWS, as small as zopfli makes it: the same zlib stream as zopfli's in one call, with no
// limit on block splits, made in a child process (zopfli ends the process when memory runs out).
int compress_smallest(const char *input_path, int dest_fd);

// FWS to ZWS with LZMA preset `level` (1-9).
int compress_zws(const char *input_path, int level, int dest_fd);

// ZWS to FWS; the header's length field is corrected when it disagrees with the body.
int decompress_zws(const char *input_path, int dest_fd);

// An exact copy of any file.
int copy_swf(const char *input_path, int dest_fd);
