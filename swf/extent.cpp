// Where a stored movie ends: the movie at an offset of a file, and the extent of its data.
#include "swf/swf.h"

#include <cerrno>
#include <unistd.h>

int probe_at(Source &src, const char *path, uint64_t offset, SwfHeader *header) {
    uint64_t size = 0;
    if (!source_length(src, &size)) {
        conversion_failed(FAILED_READ, errno, path);
    }
    if (offset >= size || size - offset < sizeof *header) {
        return SWF_KIND_NONE;
    }
    if (!source_window(src, offset, 0)) {
        conversion_failed(FAILED_READ, errno, path);
    }
    ssize_t n = source_read(src, header, sizeof *header);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno, path);
    }
    return n == sizeof *header ? swf_kind(*header) : SWF_KIND_NONE;
}

void limit_to_movie(Source &src, const SwfHeader &header, const char *path, bool cut_at_length) {
    uint64_t available = 0;
    if (!source_length(src, &available)) {
        conversion_failed(FAILED_READ, errno, path);
    }
    uint64_t extent = available;
    int kind = swf_kind(header);
    if (swf_kind_uncompressed(kind)) {
        uint64_t declared = swf_file_length(header);
        if (cut_at_length && declared >= sizeof header && declared < available) {
            extent = declared;
        }
    } else {
        // Decoded once to find where the data ends, through a duplicate that the decoder
        // closes; what it reports is not printed.
        Source scan = src;
        scan.fd = dup(src.fd);
        if (scan.fd < 0) {
            conversion_failed(FAILED_READ, errno, path);
        }
        TagWalk walk{};
        Output out = output_to_walk(&walk);
        Decoded found = kind == SWF_KIND_ZWS ? decompress_zws(scan, header, out, path)
                                             : decompress_cws(scan, header, out, path);
        extent = found.file_size - found.trailing;
    }
    if (!source_window(src, src.base, src.base + extent) || !source_seek(src, sizeof header)) {
        conversion_failed(FAILED_READ, errno, path);
    }
}
