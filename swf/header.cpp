// The header's fields, the form names and the probe that reads a file's header once.
#include "swf/projector.h"
#include "swf/swf.h"

#include "platform/io.h"

#include <cerrno>
#include <cstring>

namespace {

// Recognises a movie's form by its three signature letters, answers questions about that form, and
// reads the header from a source. swf_kind turns letters into a kind, and the other form functions
// work from that kind. probe_projector first narrows the source to a movie found inside a
// projector, then hands over to read_swf_header. The table is indexed by kind minus one, so its
// order must match the SwfKind values from SWF_KIND_FWS to SWF_KIND_CFX.
const char *const form_names[] = {"FWS", "CWS", "ZWS", "GFX", "CFX"};

} // namespace

// Reads three bytes of `b`. The lower-case first letter is not in form_names, so swf_kind gives
// SWF_KIND_NONE for such a header.
bool swf_encrypted_signature(const unsigned char *b) {
    return (b[0] == 'f' || b[0] == 'c' || b[0] == 'z') && b[1] == 'W' && b[2] == 'S';
}

SwfKind swf_kind(const SwfHeader &header) {
    for (int kind = SWF_KIND_FWS; kind <= SWF_KIND_CFX; kind++) {
        if (memcmp(header.signature, form_names[kind - 1], 3) == 0) {
            return static_cast<SwfKind>(kind);
        }
    }
    return SWF_KIND_NONE;
}

// A kind outside the table, SWF_KIND_NONE included, gives an empty string and never null.
const char *swf_form_name(SwfKind kind) {
    return kind >= SWF_KIND_FWS && kind <= SWF_KIND_CFX ? form_names[kind - 1] : "";
}

bool swf_kind_uncompressed(SwfKind kind) {
    return kind == SWF_KIND_FWS || kind == SWF_KIND_GFX;
}

bool swf_kind_scaleform(SwfKind kind) {
    return kind == SWF_KIND_GFX || kind == SWF_KIND_CFX;
}

// A header of no known form also gets 'F', since only GFX and CFX count as Scaleform's.
unsigned char swf_uncompressed_letter(const SwfHeader &header) {
    return swf_kind_scaleform(swf_kind(header)) ? 'G' : 'F';
}

// Scaleform's forms have versions of their own.
unsigned swf_min_version(SwfKind kind) {
    return kind == SWF_KIND_ZWS ? 13 : kind == SWF_KIND_CWS ? 6 : 0;
}

uint32_t swf_file_length(const SwfHeader &header) {
    return get_le32(header.file_length);
}

void set_swf_file_length(SwfHeader &header, uint32_t length) {
    put_le32(header.file_length, length);
}

Failure read_swf_header(Source &src, const char *path, SwfHeader *header, SwfKind *kind) {
    ssize_t n = source_read(src, header, sizeof *header);
    if (n < 0) {
        return failure(FAILED_READ, errno, path);
    }
    // A short count means the input ended inside the header; `kind` is then left as the caller had
    // it.
    if (n != sizeof *header) {
        return failure(FAILED_HEADER);
    }
    *kind = swf_kind(*header);
    return no_failure();
}

// Finding no projector is a success with `kind` at SWF_KIND_NONE, and `header` and `span` are then
// untouched. Callers must look at the kind before they use either.
Failure probe_projector(Source &src, const char *path, SwfHeader *header, MovieSpan *span,
                        SwfKind *kind) {
    *kind = SWF_KIND_NONE;
    uint64_t size = 0;
    MovieSpan found{};
    // The search needs a size and reads at offsets, which a stream cannot offer. A size that
    // cannot be had also counts as no projector.
    if (src.is_stream || !file_size(src.fd, &size) || !find_projector_movie(src.fd, size, &found)) {
        return no_failure();
    }
    // The window must be set before the header is read, so that the read starts at the movie and
    // not at the executable's first byte.
    if (!source_window(src, found.offset, found.offset + found.length)) {
        return failure(FAILED_READ, errno, path);
    }
    *span = found;
    return read_swf_header(src, path, header, kind);
}
