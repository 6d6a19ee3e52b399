// The chief header of swf/, the folder of everything that knows the format: the SWF header, the
// form names, the probe of a file's form and the converters of the three forms. The tag walk
// (walk.h) and the converters' one way out (output.h) live beside it.
#pragma once

#include "swf/failure.h"
#include "swf/output.h"
#include "swf/source.h"

#include <cstdint>

// The first 8 bytes of every SWF file, in every form.
struct SwfHeader {
    unsigned char signature[3]; // "FWS" uncompressed, "CWS" zlib-compressed, "ZWS" LZMA-compressed
    unsigned char version;
    unsigned char file_length[4]; // little-endian length of the uncompressed file
};
static_assert(sizeof(SwfHeader) == 8, "the header is 8 bytes on disk");

enum SwfKind {
    SWF_KIND_NONE = -1,
    SWF_KIND_FWS = 1,
    SWF_KIND_CWS = 2,
    SWF_KIND_ZWS = 3,
    SWF_KIND_GFX = 4, // Scaleform's uncompressed form
    SWF_KIND_CFX = 5, // Scaleform's zlib form
};

// Whether a kind is uncompressed (FWS, GFX), and whether it is one of Scaleform's (GFX, CFX),
// which have no LZMA form.
bool swf_kind_uncompressed(SwfKind kind);
bool swf_kind_scaleform(SwfKind kind);

// The signature's first letter for the uncompressed form of the family of `header`: 'F' for
// CWS and ZWS, 'G' for CFX.
unsigned char swf_uncompressed_letter(const SwfHeader &header);

// The kind that the three signature bytes name; nothing else is looked at.
SwfKind swf_kind(const SwfHeader &header);

// Whether the three signature bytes are those of a movie that AIR's tools encrypted: fWS, cWS or
// zWS.
bool swf_encrypted_signature(const unsigned char *signature);

// The signature of a kind, as the lists name the form: "FWS", "CWS", "ZWS", "GFX" or "CFX"; ""
// for any other.
const char *swf_form_name(SwfKind kind);

// The first SWF version that the reference player plays in a compressed kind.
unsigned swf_min_version(SwfKind kind);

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

// The program's probe: reads the header of the input of `src`, named `path`, from where it
// stands into `header`, and its kind into `kind`. Fails when the input cannot be read or is
// shorter than the header.
Failure read_swf_header(Source &src, const char *path, SwfHeader *header, SwfKind *kind);

// When `header`, just read from the start of the file of `src`, is no movie's, looks for a
// projector's movie in that file (never in a stream): when there is one, it becomes the input of
// `src`, its header is read into `header`, its place is stored in `span`, and its kind into
// `kind`. `kind` is SWF_KIND_NONE otherwise, `src` unchanged.
Failure probe_projector(Source &src, const char *path, SwfHeader *header, struct MovieSpan *span,
                        SwfKind *kind);

// Makes the movie that starts at byte `offset` of the file of `src` its input, and reads its
// header into `header` and its kind into `kind`: SWF_KIND_NONE when no movie starts there.
Failure probe_at(Source &src, const char *path, uint64_t offset, SwfHeader *header, SwfKind *kind);

// Whether it cuts an uncompressed movie at its length field.
enum CutAt { CUT_AT_FILE_END, CUT_AT_LENGTH };

// Makes the input of `src` exactly the stored bytes of its movie, whose `header` was read, and
// positions it after the header: a compressed movie's data is decoded, and so checked, to find
// where it ends; an uncompressed one is cut at its length field with CUT_AT_LENGTH.
Failure limit_to_movie(Source &src, const SwfHeader &header, const char *path, CutAt cut);

// What a decompressor found, for a mode that tells it in its own words.
struct Decoded {
    uint64_t file_size;  // the compressed file's length
    uint64_t body;       // the body's length
    uint64_t trailing;   // bytes after the compressed data
    uint64_t lzma_data;  // LZMA only: the data that the decoder took, without the properties
    uint32_t lzma_field; // LZMA only: what the field before the properties says of it
};

// The converters proper. Each reads the input of `src` on from after its `header`, which the
// probe read and found of the converter's kind, and writes `out` from its start, naming
// `input_path` in its failures. Each returns its failure, having released what it took itself;
// the input and the output are their openers' to close.

// FWS to CWS at `level` (1-9).
Failure compress_cws(Source &src, SwfHeader header, int level, const Output &out,
                     const char *input_path);

// FWS to ZWS with LZMA preset `level` (1-9).
Failure compress_zws(Source &src, SwfHeader header, int level, const Output &out,
                     const char *input_path);

// CWS to FWS; the header's length field is corrected when it disagrees with the body. What it
// found goes into `found`.
Failure decompress_cws(Source &src, SwfHeader header, const Output &out, const char *input_path,
                       Decoded *found);

// ZWS to FWS; the same.
Failure decompress_zws(Source &src, SwfHeader header, const Output &out, const char *input_path,
                       Decoded *found);

// Either decompressor, as the kind of `header` asks.
Failure decompress_movie(Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path, Decoded *found);

// Decompresses the movie of `src` once more from its start, through a duplicate of its
// descriptor, writing `header` as the movie's header; `src` is left as it is but for its file
// offset.
Failure decompress_again(const Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path, Decoded *found);

// An exact copy of any file.
Failure copy_movie(Source &src, const SwfHeader &header, const Output &out, const char *input_path);

// The entry points of the command line's converters, each over its converter proper: each opens
// and probes `input_path` itself, writes `dest_fd` from its current offset, and returns 0 only
// on success, with both closed; on a failure it prints its message, discards the staged files
// and ends the process with status 1.

// FWS to CWS at `level` (1-9). A negative `dest_fd` means: create or empty `output_path` and
// write there.
int compress_swf(const char *input_path, const char *output_path, int level, int dest_fd);

// CWS to FWS.
int decompress_swf(const char *input_path, int dest_fd);

// An exact copy of any file.
int copy_swf(const char *input_path, int dest_fd);

// Opens `path`, reads its header, closes it and returns its kind. Prints its message and ends the
// process with status 1 when the file cannot be opened or is shorter than the header.
int probe_swf_kind(const char *path);
