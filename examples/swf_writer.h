// A small writer of SWF tag records, for making sample and benchmark movies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Packs bit fields most significant bit first, as SWF's records are laid out.
struct BitWriter {
    Bytes bytes;
    int used = 8; // bits used in the last byte

    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1U) {
                bytes.back() |= static_cast<unsigned char>(0x80U >> used);
            }
            used++;
        }
    }
    void put_signed(int32_t value, int bits) { put(static_cast<uint32_t>(value), bits); }
    void align() { used = 8; }
};

// The number of bits a signed field needs to hold every one of `values`.
inline int signed_bits(std::initializer_list<int32_t> values) {
    int bits = 1;
    for (int32_t v : values) {
        while (v < -(1 << (bits - 1)) || v >= (1 << (bits - 1))) {
            bits++;
        }
    }
    return bits;
}

inline void put_u8(Bytes &out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
}
inline void put_u16(Bytes &out, unsigned v) {
    put_u8(out, v & 0xFF);
    put_u8(out, (v >> 8) & 0xFF);
}
inline void put_u32(Bytes &out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}
inline void append(Bytes &out, const Bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

// A rectangle in twips.
inline Bytes rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
    BitWriter w;
    int bits = signed_bits({xmin, xmax, ymin, ymax});
    w.put(static_cast<uint32_t>(bits), 5);
    for (int32_t v : {xmin, xmax, ymin, ymax}) {
        w.put_signed(v, bits);
    }
    return w.bytes;
}

// A tag record: short header for bodies under 63 bytes, long header otherwise.
inline void put_tag(Bytes &out, unsigned code, const Bytes &body) {
    if (body.size() < 0x3F) {
        put_u16(out, code << 6 | static_cast<unsigned>(body.size()));
    } else {
        put_u16(out, code << 6 | 0x3F);
        put_u32(out, static_cast<uint32_t>(body.size()));
    }
    append(out, body);
}

// A whole uncompressed movie: header with the true length, frame size, rate and count, tags.
inline Bytes movie(unsigned version, const Bytes &frame_size, unsigned fps, unsigned frames,
                   const Bytes &tags) {
    Bytes out = {'F', 'W', 'S', static_cast<unsigned char>(version), 0, 0, 0, 0};
    append(out, frame_size);
    put_u16(out, fps << 8); // 8.8 fixed point
    put_u16(out, frames);
    append(out, tags);
    auto length = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; i++) {
        out[4 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    return out;
}

// A solid square shape of side `side` twips, filled and outlined.
inline Bytes square_shape(unsigned id, int32_t side, uint32_t fill_rgb, uint32_t line_rgb) {
    Bytes body;
    put_u16(body, id);
    append(body, rect(0, side, 0, side));
    put_u8(body, 1); // one fill style: solid
    put_u8(body, 0x00);
    put_u8(body, fill_rgb >> 16);
    put_u8(body, (fill_rgb >> 8) & 0xFF);
    put_u8(body, fill_rgb & 0xFF);
    put_u8(body, 1); // one line style
    put_u16(body, 40);
    put_u8(body, line_rgb >> 16);
    put_u8(body, (line_rgb >> 8) & 0xFF);
    put_u8(body, line_rgb & 0xFF);

    BitWriter w;
    w.put(1, 4); // fill style index bits
    w.put(1, 4); // line style index bits
    // Style change: line style, fill style 1 and a move to the origin.
    w.put(0, 1);
    w.put(0b01101, 5);
    w.put(1, 5);
    w.put_signed(0, 1);
    w.put_signed(0, 1);
    w.put(1, 1);
    w.put(1, 1);
    // Four straight edges: right, down, left, up.
    int bits = signed_bits({side, -side});
    const int32_t edges[4][2] = {{side, 0}, {0, side}, {-side, 0}, {0, -side}};
    for (const auto &edge : edges) {
        w.put(1, 1); // edge record
        w.put(1, 1); // straight
        w.put(static_cast<uint32_t>(bits - 2), 4);
        w.put(0, 1); // not a general line
        bool vertical = edge[0] == 0;
        w.put(vertical ? 1 : 0, 1);
        w.put_signed(vertical ? edge[1] : edge[0], bits);
    }
    w.put(0, 6); // end of shape
    append(body, w.bytes);
    return body;
}

// A matrix that only translates by (x, y) twips.
inline Bytes translation(int32_t x, int32_t y) {
    BitWriter w;
    w.put(0, 1); // no scale
    w.put(0, 1); // no rotation
    int bits = signed_bits({x, y});
    w.put(static_cast<uint32_t>(bits), 5);
    w.put_signed(x, bits);
    w.put_signed(y, bits);
    return w.bytes;
}

// PlaceObject2 of character `id` at `depth`, translated by (x, y) twips.
inline Bytes place_object(unsigned id, unsigned depth, int32_t x, int32_t y) {
    Bytes body;
    put_u8(body, 0x06); // has character, has matrix
    put_u16(body, depth);
    put_u16(body, id);
    append(body, translation(x, y));
    return body;
}

// PlaceObject2 that moves what stands at `depth` to (x, y) twips.
inline Bytes move_object(unsigned depth, int32_t x, int32_t y) {
    Bytes body;
    put_u8(body, 0x05); // move, has matrix
    put_u16(body, depth);
    append(body, translation(x, y));
    return body;
}

inline Bytes rgb(uint32_t value) {
    return {static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value)};
}

enum TagCode : unsigned {
    TAG_END = 0,
    TAG_SHOW_FRAME = 1,
    TAG_DEFINE_SHAPE = 2,
    TAG_SET_BACKGROUND_COLOR = 9,
    TAG_PLACE_OBJECT2 = 26,
};

// Writes `bytes` to `path`; reports a failure with perror and returns false.
inline bool save(const Bytes &bytes, const char *path) {
    FILE *out = fopen(path, "wb");
    if (out == nullptr || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        fclose(out) != 0) {
        perror(path);
        return false;
    }
    return true;
}
