// The steps the converters share: the size lines and the mended length field.
#include "swf/convert.h"

#include <cerrno>

// The measured size includes the header but the limit is on the body, so the header is taken off
// for the check. compress_cws later compares `length` with what it really read.
Failure uncompressed_length(const Source &src, const Output &out, const char *input_path,
                            uint32_t *length) {
    uint64_t size = 0;
    if (!source_length(src, &size)) {
        return failure(FAILED_READ, errno, input_path);
    }
    // An input shorter than the header counts as an empty body; a bare subtraction would wrap
    // round to a huge length.
    Failure f = check_body_length(size > sizeof(SwfHeader) ? size - sizeof(SwfHeader) : 0,
                                  FAILED_TOO_LARGE_IN);
    if (failed(f)) {
        return f;
    }
    *length = static_cast<uint32_t>(size);
    output_report(out, "Uncompressed size: %lu\n", static_cast<unsigned long>(*length - 4));
    return no_failure();
}

Failure compressed_size(const Source &src, const SwfHeader &header, const Output &out,
                        const char *input_path, uint64_t *size) {
    *size = 0;
    if (!src.is_stream && !source_length(src, size)) {
        return failure(FAILED_READ, errno, input_path);
    }
    output_report(out, "Compressed size: %lu Uncompressed size: %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(*size) - 4),
                  static_cast<unsigned long>(swf_file_length(header) - 4));
    return no_failure();
}

Failure finish_decompressed(SwfHeader *header, uint64_t size, uint64_t used, uint64_t body,
                            const Output &out, Decoded *found) {
    *found = Decoded{};
    found->file_size = size;
    found->body = body;
    // With a size of 1000 and 940 bytes used, 60 trail; limit_to_movie takes them off again to
    // find the movie's end.
    found->trailing = size > used ? size - used : 0;
    // What follows the compressed data is not part of the movie; say so, since an in-place
    // conversion drops it for good.
    if (size > used) {
        output_report(out, "Ignoring %lu bytes after the compressed data\n",
                      static_cast<unsigned long>(size - used));
    }
    uint32_t length = swf_file_length(*header);
    auto body32 = static_cast<uint32_t>(body);
    // A field of 108 promises 100 body bytes; if 90 came out, it becomes 98.
    if (body32 != length - 8) {
        output_report(out, "Size mismatch (%lu != %lu), updating header...\n",
                      static_cast<unsigned long>(body32), static_cast<unsigned long>(length - 8));
        set_swf_file_length(*header, body32 + 8);
        // decompress_cws wrote the header before the body was decoded, so the old length is
        // overwritten in place at offset 4.
        return output_patch(out, 4, header->file_length, sizeof header->file_length);
    }
    return no_failure();
}
