// The smallest zlib form: zopfli's master blocks deflated one at a time, holding two blocks and
// a window, as ZopfliCompress would make the stream in one call. The process that loads zopfli
// is the front's to start.
#include "swf/smallest.h"
#include "swf/convert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

namespace {

const size_t window = 32768;

// zopfli's two calls, from the library loaded in this process.
struct Zopfli {
    decltype(&ZopfliInitOptions) init_options;
    decltype(&ZopfliDeflatePart) deflate_part;
};

bool load_zopfli(Zopfli *z) {
    void *lib = dlopen("libzopfli.so.1", RTLD_NOW | RTLD_LOCAL);
    *z = {nullptr, nullptr};
    if (lib != nullptr) {
        z->init_options =
            reinterpret_cast<decltype(&ZopfliInitOptions)>(dlsym(lib, "ZopfliInitOptions"));
        z->deflate_part =
            reinterpret_cast<decltype(&ZopfliDeflatePart)>(dlsym(lib, "ZopfliDeflatePart"));
    }
    return z->init_options != nullptr && z->deflate_part != nullptr;
}

// One master block and the window before it.
struct Piece {
    unsigned char *bytes; // window bytes, then the block
    size_t length;        // of the block
};

Failure read_block(Source &src, Piece *piece) {
    ssize_t n = source_read(src, piece->bytes + window, smallest_block);
    if (n < 0) {
        return failure(FAILED_READ, errno);
    }
    piece->length = static_cast<size_t>(n);
    return check_body_length(src.consumed - sizeof(SwfHeader), FAILED_TOO_LARGE_IN);
}

// The blocks, from the input's position into `out`; `cur` holds the first block read.
Failure deflate_blocks(const Zopfli &zopfli, Source &src, const Output &out, Piece cur, Piece next,
                       const BlockReport &report) {
    ZopfliOptions options;
    zopfli.init_options(&options);
    options.blocksplittingmax = 0;
    uLong adler = adler32(0, nullptr, 0);
    unsigned char bit = 0;
    unsigned char *made = nullptr;
    size_t made_size = 0;
    size_t lookback = 0;
    Failure f = read_block(src, &cur);
    while (!failed(f)) {
        // A block is the last when nothing follows it.
        next.length = 0;
        if (cur.length == smallest_block) {
            f = read_block(src, &next);
            if (failed(f)) {
                break;
            }
        }
        bool last = next.length == 0;
        zopfli.deflate_part(&options, 2, last ? 1 : 0, cur.bytes + window - lookback, lookback,
                            lookback + cur.length, &bit, &made, &made_size);
        adler = adler32(adler, cur.bytes + window, static_cast<uInt>(cur.length));
        // Every whole byte goes out; a byte that the next block still adds bits to stays.
        size_t whole = last || bit == 0 ? made_size : made_size - 1;
        f = output_write(out, made, whole);
        if (whole == made_size) {
            free(made);
            made = nullptr;
            made_size = 0;
        } else {
            made[0] = made[made_size - 1];
            made_size = 1;
        }
        report.done(report.context, src.consumed);
        if (last || failed(f)) {
            break;
        }
        memcpy(next.bytes, cur.bytes + window + cur.length - window, window);
        lookback = window;
        Piece done = cur;
        cur = next;
        next = done;
    }
    free(made);
    if (failed(f)) {
        return f;
    }
    unsigned char trailer[4];
    for (int i = 0; i < 4; i++) {
        trailer[i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
    }
    return output_write(out, trailer, sizeof trailer);
}

} // namespace

Failure smallest_begin(Source &src, SwfHeader *header, const Output &out, const char *input_path,
                       uint32_t *length) {
    Failure f = uncompressed_length(src, out, input_path, length);
    if (failed(f)) {
        return f;
    }
    header->signature[0] = 'C';
    set_swf_file_length(*header, *length);
    return output_write(out, header, sizeof *header);
}

Failure smallest_deflate(Source &src, const Output &out, const BlockReport &report) {
    Zopfli zopfli{};
    if (!load_zopfli(&zopfli)) {
        return failure(FAILED_NO_ZOPFLI);
    }
    static const unsigned char zlib_header[2] = {0x78, 0xDA};
    Failure f = output_write(out, zlib_header, sizeof zlib_header);
    if (failed(f)) {
        return f;
    }
    Piece cur = {static_cast<unsigned char *>(malloc(window + smallest_block)), 0};
    Piece next = {static_cast<unsigned char *>(malloc(window + smallest_block)), 0};
    f = cur.bytes == nullptr || next.bytes == nullptr
            ? failure(FAILED_OUT_OF_MEMORY)
            : deflate_blocks(zopfli, src, out, cur, next, report);
    free(cur.bytes);
    free(next.bytes);
    return f;
}

Failure smallest_finish(Source &src, SwfHeader header, uint32_t length, const Output &out,
                        const char *input_path) {
    // The file may have grown or shrunk while it was read: the field tells what was read. The
    // deflating process read it through the same open file, whose offset tells how far.
    off_t read_to = lseek(src.fd, 0, SEEK_CUR);
    if (read_to < 0) {
        return failure(FAILED_READ, errno, input_path);
    }
    auto read_length = static_cast<uint32_t>(static_cast<uint64_t>(read_to) - src.base);
    if (read_length != length) {
        set_swf_file_length(header, read_length);
        Failure f = output_patch(out, 4, header.file_length, sizeof header.file_length);
        if (failed(f)) {
            return f;
        }
    }
    struct stat st {};
    if (fstat(out.fd, &st) != 0) {
        return failure(FAILED_WRITE, errno);
    }
    output_report(out, "Compressed size: %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(st.st_size) - 4));
    return no_failure();
}
