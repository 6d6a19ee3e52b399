// Writes a realistic uncompressed SWF movie of about SIZE bytes, deterministic from SEED: vector
// shapes, ActionScript, text fields, font code tables, and about a third of already-compressed
// media (JPEG images and MP3 sound) that deflate cannot shrink.
//   make_movie SIZE SEED out.swf
#include "../examples/swf_writer.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// SWF tag codes that TagCode in swf_writer.h lacks. put_tag shifts a code left by 6, above the
// length bits, so a code must stay below 1024.
enum : unsigned {
    TAG_DEFINE_FONT_INFO = 13,
    TAG_DEFINE_SOUND = 14,
    TAG_DO_ACTION = 12,
    TAG_DEFINE_BITS_JPEG2 = 21,
    TAG_DEFINE_EDIT_TEXT = 37,
};

// Script and text bodies draw from this short list with repeats, which gives deflate matches to
// find.
const char *const words[] = {"play",      "stop",  "gotoAndPlay", "_root", "onEnterFrame",
                             "score",     "level", "player",      "enemy", "Math.random",
                             "getTimer",  "x",     "y",           "alpha", "visible",
                             "loadMovie", "trace", "button",      "menu",  "hitTest"};
const size_t word_count = sizeof words / sizeof words[0];

// Every random choice draws from this one generator, so adding, removing or reordering a draw
// changes all that follows for the same seed.
std::mt19937 rng;

// Returns 0 to n - 1; n must not be 0. The plain remainder avoids std::uniform_int_distribution,
// whose results may differ between standard libraries.
unsigned below(unsigned n) {
    return static_cast<unsigned>(rng() % n);
}

void put_string(Bytes &out, const char *s) {
    while (*s != '\0') {
        put_u8(out, static_cast<unsigned char>(*s++));
    }
    put_u8(out, 0);
}

Bytes noise(size_t n) {
    Bytes out(n);
    for (unsigned char &b : out) {
        b = static_cast<unsigned char>(rng());
    }
    return out;
}

// One solid fill, one line style, then a run of 10 to 69 random straight edges.
Bytes shape(unsigned id) {
    Bytes body;
    put_u16(body, id);
    append(body, rect(0, 4000, 0, 3000));
    put_u8(body, 1);
    put_u8(body, 0x00);
    append(body, rgb(rng() & 0xFFFFFF));
    put_u8(body, 1);
    put_u16(body, 20);
    append(body, rgb(rng() & 0xFFFFFF));
    BitWriter w;
    w.put(1, 4);
    w.put(1, 4);
    w.put(0, 1);
    // The flags announce, in this order, a move, fill style 1 and a line style; the fields below
    // must follow that order.
    w.put(0b01101, 5);
    // Width of the two move fields: 12 signed bits reach 2047, enough for the largest draw, 1999.
    w.put(12, 5);
    w.put_signed(static_cast<int32_t>(below(2000)), 12);
    w.put_signed(static_cast<int32_t>(below(2000)), 12);
    w.put(1, 1);
    w.put(1, 1);
    for (unsigned i = 0, n = 10 + below(60); i < n; i++) {
        w.put(1, 1);
        w.put(1, 1);
        // The field stores the delta width less 2, so 8 means 10 bits. These hold -512 to 511, and
        // the deltas run from -200 to 199.
        w.put(10 - 2, 4);
        w.put(1, 1); // general line
        w.put_signed(static_cast<int32_t>(below(400)) - 200, 10);
        w.put_signed(static_cast<int32_t>(below(400)) - 200, 10);
    }
    // Six zero bits end the shape. BitWriter starts each byte at zero, so the last one is already
    // padded.
    w.put(0, 6);
    append(body, w.bytes);
    return body;
}

// The pool is built apart because its byte length must precede it.
Bytes actions() {
    Bytes body;
    Bytes pool;
    unsigned names = 4 + below(8);
    put_u16(pool, names);
    for (unsigned i = 0; i < names; i++) {
        put_string(pool, words[below(word_count)]);
    }
    put_u8(body, 0x88); // constant pool
    put_u16(body, static_cast<unsigned>(pool.size()));
    append(body, pool);
    for (unsigned i = 0, n = 5 + below(40); i < n; i++) {
        put_u8(body, 0x96); // push a constant and an integer
        // Seven bytes follow: a type and a one-byte pool index, then a type and a four-byte
        // integer.
        put_u16(body, 7);
        put_u8(body, 8);
        // Drawing below `names` keeps the index inside this pool, which has at most 11 entries.
        put_u8(body, below(names));
        put_u8(body, 7);
        put_u32(body, below(1000));
        static const unsigned char ops[] = {0x1C, 0x1D, 0x3D, 0x4F, 0x52, 0x47, 0x0B, 0x26};
        put_u8(body, ops[below(sizeof ops)]);
    }
    put_u8(body, 0);
    return body;
}

Bytes text_field(unsigned id) {
    Bytes body;
    put_u16(body, id);
    append(body, rect(0, 3000, 0, 600));
    put_u16(body, 0x0080); // has text
    std::string text;
    for (unsigned i = 0, n = 5 + below(30); i < n; i++) {
        text += words[below(word_count)];
        text += ' ';
    }
    put_string(body, text.c_str());
    return body;
}

Bytes font_table(unsigned id) {
    Bytes body;
    put_u16(body, id);
    put_u8(body, 5);
    for (char c : std::string("Arial")) {
        put_u8(body, static_cast<unsigned char>(c));
    }
    put_u8(body, 0x01); // wide codes
    // Writes 64 to 191 consecutive codes: n is between 96 and 223, and the first code is 32.
    for (unsigned code = 32, n = 32 + 64 + below(128); code < n; code++) {
        put_u16(body, code);
    }
    return body;
}

// Only the markers are JPEG; the rest is noise. The body is `size` + 8 bytes.
Bytes jpeg(unsigned id, size_t size) {
    Bytes body;
    put_u16(body, id);
    append(body, {0xFF, 0xD8, 0xFF, 0xE0});
    append(body, noise(size));
    append(body, {0xFF, 0xD9});
    return body;
}

// Whole 418-byte frames round the size up: 1000 gives 3 frames, 1254 bytes, after a 9-byte header.
Bytes mp3(unsigned id, size_t size) {
    Bytes body;
    put_u16(body, id);
    put_u8(body, 0x2E); // MP3, 44 kHz, 16 bits, stereo
    put_u32(body, static_cast<uint32_t>(size / 4));
    put_u16(body, 0);
    for (size_t done = 0; done < size; done += 418) {
        append(body, {0xFF, 0xFB, 0x90, 0x64});
        append(body, noise(414));
    }
    return body;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SIZE SEED out.swf\n", argv[0]);
        return 1;
    }
    size_t target = strtoull(argv[1], nullptr, 10);
    rng.seed(static_cast<unsigned>(strtoul(argv[2], nullptr, 10)));
    Bytes tags;
    put_tag(tags, TAG_SET_BACKGROUND_COLOR, rgb(0x000000));
    size_t media = 0;
    unsigned id = 1;
    unsigned frames = 0;
    // The 64 bytes held back cover the movie header and the two closing tags. A target of 64 or
    // less skips the loop and leaves a one-frame movie.
    while (tags.size() + 64 < target) {
        size_t left = target - tags.size() - 64;
        // Adds media while it is under a third of the tags: at 900 bytes, 299 of media asks for
        // more and 300 does not.
        if (media * 2 < tags.size() - media) {
            // The loop condition puts the target above 64, so this is at least 8 and below() never
            // divides by zero.
            size_t most = std::min<size_t>(target / 8, 32000);
            size_t n = std::min<size_t>(left, 100 + below(static_cast<unsigned>(most)));
            Bytes body = below(2) == 0 ? jpeg(id, n) : mp3(id, n);
            put_tag(tags, below(2) == 0 ? TAG_DEFINE_BITS_JPEG2 : TAG_DEFINE_SOUND, body);
            media += body.size();
        } else {
            switch (below(5)) {
            case 0:
                put_tag(tags, TAG_DEFINE_SHAPE, shape(id));
                // Using the id as depth gives each shape its own depth, so it does not replace an
                // earlier one.
                put_tag(tags, TAG_PLACE_OBJECT2,
                        place_object(id, id, static_cast<int32_t>(below(6000)),
                                     static_cast<int32_t>(below(4000))));
                break;
            case 1:
                put_tag(tags, TAG_DO_ACTION, actions());
                break;
            case 2:
                put_tag(tags, TAG_DEFINE_EDIT_TEXT, text_field(id));
                break;
            case 3:
                put_tag(tags, TAG_DEFINE_FONT_INFO, font_table(id));
                break;
            default:
                put_tag(tags, TAG_SHOW_FRAME, {});
                frames++;
                break;
            }
        }
        // Advances even after tags that carry no id, so ids may have gaps.
        id++;
    }
    put_tag(tags, TAG_SHOW_FRAME, {});
    put_tag(tags, TAG_END, {});
    // The extra frame is the one closed by the final TAG_SHOW_FRAME, which the loop did not count.
    Bytes swf = movie(8, rect(0, 11000, 0, 8000), 30, frames + 1, tags);
    return save(swf, argv[3]) ? 0 : 1;
}
