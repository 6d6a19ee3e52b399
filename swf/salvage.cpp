// The lenient reading of a damaged movie: every byte that decodes is kept, and the tags are
// walked only as far as they are whole.
#include "swf/salvage.h"

#include "platform/io.h"
#include "swf/zws.h"

#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Decodes what it can of a movie's body into a file, then measures how much of the result is whole
// tags. salvage_body picks one of three readers by the header's kind; each pulls pieces from the
// source, passes them through sink_write, and records in Salvaged why and where it stopped. Damage
// in the data is told by `stop`, while failed reads and writes come back as a Failure.
// salvage_tags expects the body from byte 8 of its file on, which is where salvage_body puts it.
const size_t piece = 65536;
// The most a body can be: the length field is 32 bits, and counts the header.
const uint64_t body_max = UINT32_MAX - 8ULL;

// The body's bytes go to `fd` from byte 8 on, up to body_max; what is beyond is counted only.
struct Sink {
    int fd;
    uint64_t written;
    // Runs ahead of `written` once the body passes body_max, and is what the readers report as
    // decoded.
    uint64_t counted;
};

// Returns false with the write's errno. With 10 bytes of room left and a `count` of 100, 10 are
// written and `counted` still grows by 100.
bool sink_write(Sink &sink, const unsigned char *bytes, size_t count) {
    sink.counted += count;
    // A full sink still reports success, so the decoder runs on and the true length becomes known.
    if (sink.written >= body_max) {
        return true;
    }
    size_t keep =
        count < body_max - sink.written ? count : static_cast<size_t>(body_max - sink.written);
    if (!full_write(sink.fd, bytes, keep)) {
        return false;
    }
    sink.written += keep;
    return true;
}

// Counts the bytes left in the input, after `pending` already read.
Failure count_rest(Source &src, const char *path, uint64_t pending, uint64_t *trailing) {
    std::vector<unsigned char> buf(piece);
    *trailing = pending;
    for (;;) {
        ssize_t n = source_read(src, buf.data(), piece);
        if (n < 0) {
            return failure(FAILED_READ, errno, path);
        }
        if (n == 0) {
            return no_failure();
        }
        *trailing += static_cast<uint64_t>(n);
    }
}

// A stored body has no end marker, so the end of the input is its regular end and nothing can be
// trailing.
Failure copy_stored(Source &src, const char *path, Sink &sink, Salvaged *found) {
    std::vector<unsigned char> buf(piece);
    for (;;) {
        ssize_t n = source_read(src, buf.data(), piece);
        if (n < 0) {
            return failure(FAILED_READ, errno, path);
        }
        if (n == 0) {
            break;
        }
        if (!sink_write(sink, buf.data(), static_cast<size_t>(n))) {
            return failure(FAILED_WRITE, errno);
        }
    }
    found->stop = SALVAGE_STREAM_END;
    found->decoded = sink.counted;
    found->stopped_at = 8 + sink.counted;
    return no_failure();
}

// Inflates until the stream ends, the data goes wrong or the input runs out, keeping the output
// made up to that point.
Failure inflate_lenient(Source &src, const char *path, Sink &sink, Salvaged *found) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return failure(FAILED_INFLATE_INIT, 0, z.msg);
    }
    std::vector<unsigned char> in(piece);
    std::vector<unsigned char> out(piece);
    Failure f = no_failure();
    bool input_ended = false;
    // The answer unless a later branch finds another: running out of input leaves the loop without
    // setting it.
    found->stop = SALVAGE_CUT;
    for (;;) {
        if (z.avail_in == 0 && !input_ended) {
            ssize_t n = source_read(src, in.data(), piece);
            if (n < 0) {
                f = failure(FAILED_READ, errno, path);
                break;
            }
            // Only a read of zero bytes ends the input; a short one is simply followed by another.
            input_ended = n == 0;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        // The output space is renewed on each pass, so `produced` is exactly what this one call
        // made.
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int ret = inflate(&z, Z_NO_FLUSH);
        size_t produced = out.size() - z.avail_out;
        // Written before `ret` is looked at, because a call that reports an error may have
        // produced good bytes first.
        if (produced > 0 && !sink_write(sink, out.data(), produced)) {
            f = failure(FAILED_WRITE, errno);
            break;
        }
        if (ret == Z_MEM_ERROR) {
            f = failure(FAILED_INFLATE, ret, z.msg);
            break;
        }
        if (ret == Z_STREAM_END) {
            found->stop = SALVAGE_STREAM_END;
            // What zlib left unread in `in` has already been taken from the source, so it is added
            // to what the source still holds.
            f = count_rest(src, path, z.avail_in, &found->trailing);
            break;
        }
        // Z_BUF_ERROR is not among these: it only means that no progress was possible, and the
        // next pass may bring more input.
        if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT || ret == Z_STREAM_ERROR) {
            // zlib gives the same code for a wrong checksum as for broken data, so its message
            // decides. The checksum follows the last block, so the whole body has been decoded by
            // then.
            bool check = ret == Z_DATA_ERROR && z.msg != nullptr &&
                         strcmp(z.msg, "incorrect data check") == 0;
            found->stop = check ? SALVAGE_CHECK : SALVAGE_CORRUPT;
            break;
        }
        // Nothing more comes of the data once the input has ended and the output has room.
        if (input_ended && z.avail_in == 0 && produced == 0) {
            break;
        }
    }
    found->decoded = sink.counted;
    found->stopped_at = 8 + z.total_in;
    inflateEnd(&z);
    return f;
}

// Expects the source just after the 8-byte header. The fields before the compressed data may
// themselves be cut short, and each stage records what was there before going on.
Failure lzma_lenient(Source &src, const SwfHeader &header, const char *path, Sink &sink,
                     Salvaged *found) {
    unsigned char fields[zws_data_length_size + zws_properties_size];
    ssize_t n = source_read(src, fields, sizeof fields);
    if (n < 0) {
        return failure(FAILED_READ, errno, path);
    }
    found->stop = SALVAGE_CUT;
    found->stopped_at = 8 + static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < zws_data_length_size) {
        return no_failure();
    }
    found->has_lzma_field = true;
    // Taken before the properties are checked for being whole, so a file cut inside them still
    // reports its length field.
    found->lzma_field = get_le32(fields);
    lzma_options_lzma opt{};
    if (static_cast<size_t>(n) < sizeof fields) {
        return no_failure();
    }
    // No match reaches before the movie's start: its length bounds the dictionary it needs.
    uint32_t length = swf_file_length(header);
    // Keeps the bound between 4096 bytes and 1 GiB: a length of 1000 gives 4096, and one of
    // 0xFFFFFFFF gives 1 GiB, so a damaged length field cannot ask for more.
    uint32_t bound = length < 4096 ? 4096 : length > (1U << 30) ? (1U << 30) : length;
    if (!zws_decoder_options(fields + zws_data_length_size, 4096, bound, &opt)) {
        found->stop = SALVAGE_CORRUPT;
        return no_failure();
    }
    // UINT64_MAX tells liblzma that the uncompressed size is unknown, so the end is known by the
    // end marker, which the flag below allows. The header's length is thus not relied on to stop
    // the decoding.
    lzma_set_ext_size(opt, UINT64_MAX);
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&z, filters);
    if (ret != LZMA_OK) {
        return ret == LZMA_MEM_ERROR ? failure(FAILED_LZMA_DECODE, static_cast<int>(ret))
                                     : no_failure();
    }
    std::vector<unsigned char> in(piece);
    std::vector<unsigned char> out(piece);
    Failure f = no_failure();
    bool input_ended = false;
    for (;;) {
        if (z.avail_in == 0 && !input_ended) {
            ssize_t got = source_read(src, in.data(), piece);
            if (got < 0) {
                f = failure(FAILED_READ, errno, path);
                break;
            }
            input_ended = got == 0;
            z.next_in = in.data();
            z.avail_in = static_cast<size_t>(got);
        }
        z.next_out = out.data();
        z.avail_out = out.size();
        // LZMA_FINISH is used only after a read of zero bytes, since liblzma accepts no new input
        // once it has been given.
        ret = lzma_code(&z, input_ended ? LZMA_FINISH : LZMA_RUN);
        size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !sink_write(sink, out.data(), produced)) {
            f = failure(FAILED_WRITE, errno);
            break;
        }
        // Lack of memory says nothing about the movie, so it is returned as a failure and not
        // recorded as damage.
        if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR) {
            f = failure(FAILED_LZMA_DECODE, static_cast<int>(ret));
            break;
        }
        if (ret == LZMA_STREAM_END) {
            found->stop = SALVAGE_STREAM_END;
            f = count_rest(src, path, z.avail_in, &found->trailing);
            break;
        }
        if (ret != LZMA_OK) {
            // A stream that ends without its marker is cut where the file ends; anything else
            // is data that went wrong.
            found->stop = ret == LZMA_BUF_ERROR ? SALVAGE_CUT : SALVAGE_CORRUPT;
            break;
        }
        // With no input left and nothing produced, another pass could not get further; `stop`
        // still says SALVAGE_CUT.
        if (input_ended && z.avail_in == 0 && produced == 0) {
            break;
        }
    }
    found->decoded = sink.counted;
    found->lzma_data = z.total_in;
    // Counted from the start of the movie like the other readers' value, but here the compressed
    // data begins at zws_data_offset.
    found->stopped_at = zws_data_offset + z.total_in;
    lzma_end(&z);
    return f;
}

// Reads the bytes at `at` of the body through a window of the file, a piece at a time.
struct Window {
    int fd;
    uint64_t start; // the body's first byte in the file
    uint64_t base;  // the window's first byte, counted from the body's start
    size_t filled;
    std::vector<unsigned char> bytes;
};

// Reads up to `count` bytes at `offset`, retrying interrupted calls; -1 with errno set.
ssize_t pread_all(int fd, unsigned char *buf, size_t count, off_t offset) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, buf + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Copies `count` bytes at `at` of the body into `out`; false with errno set on a read error.
bool window_read(Window &w, uint64_t at, unsigned char *out, size_t count) {
    // A request that straddles the window's end also refills it: 4 bytes at 65534 of a window
    // holding 0 to 65535 load a new one starting at 65534.
    if (at < w.base || at + count > w.base + w.filled) {
        w.base = at;
        ssize_t n =
            pread_all(w.fd, w.bytes.data(), w.bytes.size(), static_cast<off_t>(w.start + at));
        if (n < 0) {
            return false;
        }
        w.filled = static_cast<size_t>(n);
        if (w.filled < count) {
            // The file ending early sets no errno, so one is supplied for the callers, who put it
            // into their failure.
            errno = EIO;
            return false;
        }
    }
    memcpy(out, w.bytes.data() + (at - w.base), count);
    return true;
}

} // namespace

Failure salvage_body(Source &src, const SwfHeader &header, const char *path, int out_fd,
                     Salvaged *found) {
    *found = Salvaged{};
    // Leaves room for the header, which is not written here.
    if (lseek(out_fd, 8, SEEK_SET) != 8) {
        return failure(FAILED_WRITE, errno);
    }
    Sink sink = {out_fd, 0, 0};
    SwfKind kind = swf_kind(header);
    if (swf_kind_uncompressed(kind)) {
        return copy_stored(src, path, sink, found);
    }
    if (kind == SWF_KIND_ZWS) {
        return lzma_lenient(src, header, path, sink, found);
    }
    // Takes every kind not handled above, not just the zlib forms, so the caller must have ruled
    // out SWF_KIND_NONE.
    return inflate_lenient(src, path, sink, found);
}

// `length` counts the body without the 8-byte header, and so do the positions put into `cut`. A
// body that ends too early is no failure: the fields of `cut` tell how far it was whole.
Failure salvage_tags(int fd, uint64_t length, const char *path, TagCut *cut) {
    *cut = TagCut{};
    // Nothing is filled yet, so the first read always loads the window.
    Window w = {fd, 8, 0, 0, std::vector<unsigned char>(piece)};
    unsigned char b[6];
    if (length < 1) {
        return no_failure();
    }
    if (!window_read(w, 0, b, 1)) {
        return failure(FAILED_READ, errno, path);
    }
    unsigned bits = b[0] >> 3;
    // The rectangle is a 5-bit width and four fields of that width, rounded up to whole bytes: 15
    // bits give (5 + 60 + 7) / 8 = 9 bytes. The 4 bytes after it are the frame rate and the frame
    // count, so the frame header then ends at 13.
    uint64_t rect = (5 + 4 * bits + 7) / 8;
    cut->frame_end = rect + 4;
    if (length < cut->frame_end) {
        return no_failure();
    }
    // Skips the two bytes of the frame rate to reach the count.
    if (!window_read(w, rect + 2, b, 2)) {
        return failure(FAILED_READ, errno, path);
    }
    cut->frame_header = true;
    cut->frame_count = static_cast<uint16_t>(b[0] | (b[1] << 8));
    uint64_t at = cut->frame_end;
    cut->kept = at;
    while (at < length) {
        uint64_t left = length - at;
        if (left < 2) {
            break;
        }
        if (!window_read(w, at, b, 2)) {
            return failure(FAILED_READ, errno, path);
        }
        unsigned code_and_length = b[0] | (b[1] << 8);
        // The upper 10 bits are the tag's code and the lower 6 its length: 0x0040 is code 1 with
        // no content. A length of 0x3F means that the real one follows in 4 bytes.
        unsigned code = code_and_length >> 6;
        uint64_t size = code_and_length & 0x3F;
        uint64_t head = 2;
        if (size == 0x3F) {
            if (left < 6 || !window_read(w, at + 2, b, 4)) {
                // Tells the two reasons apart: with 6 bytes left the read itself failed, with
                // fewer the movie ends inside the tag's head.
                if (left >= 6) {
                    return failure(FAILED_READ, errno, path);
                }
                break;
            }
            size = get_le32(b);
            head = 6;
        }
        // Checked before `at` moves, so `kept` never passes `length`. The sum is 64 bits wide and
        // cannot overflow with a 32-bit size.
        if (head + size > left) {
            break;
        }
        at += head + size;
        cut->kept = at;
        if (code == 1) {
            cut->show_frames++;
        }
        // The end tag itself counts as kept. Whatever follows it is reported as after_end and not
        // walked.
        if (code == 0) {
            cut->has_end = true;
            cut->after_end = length - at;
            return no_failure();
        }
    }
    // Reached when no end tag was found. It is 0 if the last tag ends exactly at `length`, so
    // has_end must be looked at as well.
    cut->cut_tag = length - cut->kept;
    return no_failure();
}
