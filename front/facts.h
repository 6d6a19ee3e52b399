// What the modes that only read a movie learn of it, as they learn it: plain, fixed-size facts,
// which a worker leaves in memory shared with its parent, so that they outlive it.
#pragma once

#include "swf/projector.h"
#include "swf/swf.h"
#include "swf/walk.h"

#include <cstddef>
#include <cstdint>

// The archive that a movie is a member of.
enum ArchiveForm { ARCHIVE_NONE, ARCHIVE_ZIP, ARCHIVE_7Z, ARCHIVE_TAR };

struct MovieFacts {
    bool has_file_size; // the file's size is known: its own, or every byte of a stream
    uint64_t file_size;
    bool is_swf;         // the signature is known, and the header's fields with it
    Container container; // where the movie was found
    ArchiveForm archive; // the innermost archive that the movie is a member of
    uint64_t offset;     // the movie's first byte in the file
    SwfKind kind;        // one of the SWF_KIND_ values but SWF_KIND_NONE
    unsigned version;
    uint32_t declared_length;
    bool has_lzma_length; // ZWS: the length field of the LZMA data
    uint32_t lzma_length;
    bool decoded; // the data was read, or decoded, to its end
    // The bytes the movie is stored in: the whole file's, or for a movie inside another file its
    // own (a compressed one up to the end of its data).
    uint64_t stored_size;
    uint64_t movie_length;
    uint64_t trailing; // bytes after the compressed data
    bool walked;       // the tag walk reached the movie's end
    WalkResult walk;
    // With --hash: the SHA-256 of the stored bytes, and of the movie as an uncompressed file.
    bool has_sha256;
    char sha256[65];
    bool has_movie_sha256;
    char movie_sha256[65];
    static const size_t max_warnings = 6;
    size_t warning_count;
    char warnings[max_warnings][128];
};

// What a conversion of --each did with its file.
struct Conversion {
    bool has_from; // the input's form was read
    SwfKind from;
    bool has_to; // a result was written
    SwfKind to;
    bool has_file_size;
    uint64_t file_size;
    uint64_t output_size;
    bool skipped; // its output exists, and --skip-existing leaves it
    // With --repair, what was changed, each as its line says it after "PATH: repaired: ".
    static const size_t max_repairs = 10;
    size_t repair_count;
    char repairs[max_repairs][128];
};
