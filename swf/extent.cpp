// Where a stored movie ends: the movie at an offset of a file, and the extent of its data.
#include "swf/swf.h"

#include <cerrno>
#include <unistd.h>

// Finds a movie inside a larger file and narrows the source to it. probe_at moves the window to an
// offset and reads the header there; limit_to_movie then sets the window's end and leaves the
// position just past that header, where the converters start. The end of a compressed movie is
// learned by decoding it once through a second source on the same file.
int probe_at(Source &src, const char *path, uint64_t offset, SwfHeader *header) {
    uint64_t size = 0;
    if (!source_length(src, &size)) {
        conversion_failed(FAILED_READ, errno, path);
    }
    // The first test keeps the subtraction from wrapping. With a size of 100 and an offset of 95,
    // 5 bytes remain, too few for a header.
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
        // With 5000 bytes available, a declared 1200 cuts the movie there, while 6000 or 3 leaves
        // the extent at 5000.
        if (cut_at_length && declared >= sizeof header && declared < available) {
            extent = declared;
        }
    } else {
        // Decoded once to find where the data ends; what it reports is not printed.
        TagWalk walk{};
        Decoded found = decompress_again(src, header, output_to_walk(&walk), path);
        // Both figures count from the window's start, so src.base is added below to get a position
        // in the file.
        extent = found.file_size - found.trailing;
    }
    if (!source_window(src, src.base, src.base + extent) || !source_seek(src, sizeof header)) {
        conversion_failed(FAILED_READ, errno, path);
    }
}

Decoded decompress_movie(Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path) {
    // Every kind but ZWS goes to zlib, CFX included, so callers must sort out uncompressed movies
    // first, as limit_to_movie does.
    return swf_kind(header) == SWF_KIND_ZWS ? decompress_zws(src, header, out, input_path)
                                            : decompress_cws(src, header, out, input_path);
}

Decoded decompress_again(const Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path) {
    Source again = source_none();
    // The decompressor closes the source it is given, so it gets a duplicate. A duplicate shares
    // the file offset, which is why limit_to_movie seeks again afterwards.
    int fd = dup(src.fd);
    if (fd < 0) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    source_adopt(again, fd, false);
    if (!source_window(again, src.base, src.end) || !source_seek(again, sizeof header)) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    return decompress_movie(again, header, out, input_path);
}
