// The header's fields, the form names and the probe that reads a file's header once.
#include "swf/projector.h"
#include "swf/swf.h"

#include "platform/io.h"
#include "stage/failure.h"

#include <cerrno>
#include <cstring>

namespace {

// Classifies headers by their signature and reads them from plain files and projectors. This table
// is indexed by kind minus one, so its order must match the SWF_KIND constants from FWS to CFX.
// Both probes end in read_swf_header, which leaves the source just past the header for the
// converter that follows.
const char *const form_names[] = {"FWS", "CWS", "ZWS", "GFX", "CFX"};

} // namespace

int swf_kind(const SwfHeader &header) {
    for (int kind = SWF_KIND_FWS; kind <= SWF_KIND_CFX; kind++) {
        if (memcmp(header.signature, form_names[kind - 1], 3) == 0) {
            return kind;
        }
    }
    return SWF_KIND_NONE;
}

const char *swf_form_name(int kind) {
    // The range test keeps SWF_KIND_NONE from indexing before the table; it yields an empty name.
    return kind >= SWF_KIND_FWS && kind <= SWF_KIND_CFX ? form_names[kind - 1] : "";
}

bool swf_kind_uncompressed(int kind) {
    return kind == SWF_KIND_FWS || kind == SWF_KIND_GFX;
}

bool swf_kind_scaleform(int kind) {
    return kind == SWF_KIND_GFX || kind == SWF_KIND_CFX;
}

unsigned char swf_uncompressed_letter(const SwfHeader &header) {
    // Replacing the first letter alone is enough: CWS and ZWS become FWS, and CFX becomes GFX.
    return swf_kind_scaleform(swf_kind(header)) ? 'G' : 'F';
}

// Scaleform's forms have versions of their own.
unsigned swf_min_version(int kind) {
    return kind == SWF_KIND_ZWS ? 13 : kind == SWF_KIND_CWS ? 6 : 0;
}

uint32_t swf_file_length(const SwfHeader &header) {
    // The field is little-endian whatever the host's order: 1000 is stored as E8 03 00 00.
    return get_le32(header.file_length);
}

void set_swf_file_length(SwfHeader &header, uint32_t length) {
    put_le32(header.file_length, length);
}

int probe_swf_kind(Source &src, const char *path, const Staging &staging, SwfHeader *header) {
    source_open(src, path, staging);
    return read_swf_header(src, path, header);
}

int read_swf_header(Source &src, const char *path, SwfHeader *header) {
    ssize_t n = source_read(src, header, sizeof *header);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno, path);
    }
    // A short file ends the run here, whereas probe_at answers SWF_KIND_NONE for it.
    if (n != sizeof *header) {
        conversion_failed(FAILED_HEADER);
    }
    return swf_kind(*header);
}

int probe_projector(Source &src, const char *path, SwfHeader *header, MovieSpan *span) {
    uint64_t size = 0;
    MovieSpan found{};
    // The search reads at offsets, which a stream cannot offer. On this return neither the window
    // nor the span has been changed.
    if (src.is_stream || !file_size(src.fd, &size) || !find_projector_movie(src.fd, size, &found)) {
        return SWF_KIND_NONE;
    }
    // The window's end is a file position: offset 3000 and length 500 give 3000 to 3500, which
    // keeps a Windows trailer out of the movie.
    if (!source_window(src, found.offset, found.offset + found.length)) {
        conversion_failed(FAILED_READ, errno, path);
    }
    *span = found;
    return read_swf_header(src, path, header);
}
