// Where a stored movie ends: the movie at an offset of a file, and the extent of its data.
#include "swf/swf.h"

#include <cerrno>
#include <unistd.h>

// Finding no movie is not a failure: `kind` stays SWF_KIND_NONE, and only input errors are
// returned.
Failure probe_at(Source &src, const char *path, uint64_t offset, SwfHeader *header, SwfKind *kind) {
    *kind = SWF_KIND_NONE;
    uint64_t size = 0;
    if (!source_length(src, &size)) {
        return failure(FAILED_READ, errno, path);
    }
    // The first test keeps the subtraction from wrapping: at offset 95 of 100 bytes, 5 remain, too
    // few for a header.
    if (offset >= size || size - offset < sizeof *header) {
        return no_failure();
    }
    // An end of 0 leaves the window open, as the movie's extent is not known yet; limit_to_movie
    // closes it.
    if (!source_window(src, offset, 0)) {
        return failure(FAILED_READ, errno, path);
    }
    ssize_t n = source_read(src, header, sizeof *header);
    if (n < 0) {
        return failure(FAILED_READ, errno, path);
    }
    *kind = n == sizeof *header ? swf_kind(*header) : SWF_KIND_NONE;
    return no_failure();
}

Failure limit_to_movie(Source &src, const SwfHeader &header, const char *path, CutAt cut) {
    uint64_t available = 0;
    if (!source_length(src, &available)) {
        return failure(FAILED_READ, errno, path);
    }
    uint64_t extent = available;
    if (swf_kind_uncompressed(swf_kind(header))) {
        uint64_t declared = swf_file_length(header);
        // With 1000 bytes available, a declared 600 cuts there, while 5 or 2000 is ignored and all
        // 1000 are kept.
        if (cut == CUT_AT_LENGTH && declared >= sizeof header && declared < available) {
            extent = declared;
        }
    } else {
        // Decoded once to find where the data ends; what it reports is not said.
        TagWalk walk{};
        Decoded found{};
        Failure f = decompress_again(src, header, output_to_walk(&walk), path, &found);
        if (failed(f)) {
            return f;
        }
        extent = found.file_size - found.trailing;
    }
    // The window's end is a place in the file, so a base of 200 and an extent of 940 end at 1140.
    // The seek then skips the header, which the caller already holds.
    if (!source_window(src, src.base, src.base + extent) || !source_seek(src, sizeof header)) {
        return failure(FAILED_READ, errno, path);
    }
    return no_failure();
}

Failure decompress_movie(Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path, Decoded *found) {
    // Every kind but ZWS goes to the zlib decoder, so uncompressed movies must be ruled out first,
    // as limit_to_movie does.
    return swf_kind(header) == SWF_KIND_ZWS ? decompress_zws(src, header, out, input_path, found)
                                            : decompress_cws(src, header, out, input_path, found);
}

Failure decompress_again(const Source &src, const SwfHeader &header, const Output &out,
                         const char *input_path, Decoded *found) {
    Source again = src;
    // The duplicate can be closed without closing the descriptor of `src`, but both share one file
    // position: `src` must be sought again before it is read on.
    int fd = dup(src.fd);
    if (fd < 0) {
        return failure(FAILED_READ, errno, input_path);
    }
    source_adopt(again, fd, INPUT_FILE);
    again.progress = Progress{};
    Failure f = failure(FAILED_READ, 0, input_path);
    if (!source_window(again, src.base, src.end) || !source_seek(again, sizeof header)) {
        // Taken before close, which may change errno.
        f.code = errno;
    } else {
        f = decompress_movie(again, header, out, input_path, found);
    }
    close(fd);
    return f;
}
