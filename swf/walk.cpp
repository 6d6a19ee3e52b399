// The tag walk: a movie followed byte by byte as it is decoded, through the frame header and from
// tag to tag.
#include "swf/walk.h"

#include <cstring>

namespace {

const size_t header_size = 8;
// The largest RECT (5 bits, then four fields of 31 bits) and the rate and count after it.
const size_t frame_header_max = 17 + 4;
static_assert(sizeof(TagWalk{}.field) == frame_header_max, "the field holds a frame header");

const unsigned tag_end = 0;
const unsigned tag_do_action = 12;
const unsigned tag_define_sprite = 39;
const unsigned tag_do_init_action = 59;
const unsigned tag_file_attributes = 69;
const unsigned tag_do_abc = 72;
const unsigned tag_do_abc2 = 82;

bool is_action(unsigned code) {
    return code == tag_do_action || code == tag_do_init_action;
}

// Follows `count` bytes of a sprite's body: its tags are counted as far as they are whole within
// the sprite; a tag that the sprite's end cuts is not, and nothing of it is an error.
void sprite_feed(TagWalk &walk, const unsigned char *bytes, size_t count) {
    // All progress is kept in `walk`, so a sprite may arrive in pieces of any size. Once its End
    // tag is met, the remaining bytes are ignored here, while walk_feed still counts them off the
    // outer tag.
    while (count > 0 && walk.sprite_phase != SPRITE_DONE) {
        if (walk.sprite_phase == SPRITE_TAG_BODY) {
            size_t n =
                walk.sprite_tag_left < count ? static_cast<size_t>(walk.sprite_tag_left) : count;
            walk.sprite_tag_left -= n;
            bytes += n;
            count -= n;
            // An action tag inside a sprite counts only when its last byte has come, unlike a
            // top-level one, which tag_header_done counts from its header.
            if (walk.sprite_tag_left == 0) {
                walk.result.action_tags += walk.sprite_tag_is_action ? 1 : 0;
                walk.sprite_phase = SPRITE_TAG_HEADER;
                walk.sprite_have = 0;
                walk.sprite_need = 2;
            }
            continue;
        }
        // Header bytes are gathered singly, because a header may be split between two feeds.
        walk.sprite_field[walk.sprite_have++] = *bytes++;
        count--;
        if (walk.sprite_phase == SPRITE_TAG_HEADER && walk.sprite_have == 2 &&
            (walk.sprite_field[0] & 0x3F) == 0x3F) {
            walk.sprite_need = 6;
        }
        if (walk.sprite_have < walk.sprite_need) {
            continue;
        }
        // The four bytes before the sprite's first tag are its id and frame count; they are passed
        // over unread.
        if (walk.sprite_phase == SPRITE_HEAD) {
            walk.sprite_phase = SPRITE_TAG_HEADER;
            walk.sprite_have = 0;
            walk.sprite_need = 2;
            continue;
        }
        // The upper ten bits are the code and the lower six the length. Bytes 3F 03 make 0x033F:
        // code 12, and 63, which says that the real length is in the next four bytes.
        unsigned word = walk.sprite_field[0] | walk.sprite_field[1] << 8;
        unsigned code = word >> 6;
        uint64_t length = word & 0x3F;
        if (length == 0x3F) {
            length = static_cast<uint64_t>(walk.sprite_field[2]) | walk.sprite_field[3] << 8 |
                     static_cast<uint64_t>(walk.sprite_field[4]) << 16 |
                     static_cast<uint64_t>(walk.sprite_field[5]) << 24;
        }
        if (code == tag_end) {
            walk.sprite_phase = SPRITE_DONE;
            break;
        }
        walk.sprite_tag_is_action = is_action(code);
        walk.sprite_tag_left = length;
        walk.sprite_phase = SPRITE_TAG_BODY;
        // An empty tag must be finished here: the body branch runs only when another byte arrives,
        // and this tag may be the last thing in the sprite.
        if (length == 0) {
            walk.result.action_tags += walk.sprite_tag_is_action ? 1 : 0;
            walk.sprite_phase = SPRITE_TAG_HEADER;
            walk.sprite_have = 0;
            walk.sprite_need = 2;
        }
    }
}

// The signed field of `bits` bits that starts `at` bits into `bytes`, highest bit first.
int32_t signed_bits(const unsigned char *bytes, unsigned at, unsigned bits) {
    // A RECT may have fields of no bits, and the sign test below would then shift by a negative
    // amount.
    if (bits == 0) {
        return 0;
    }
    uint32_t value = 0;
    for (unsigned i = 0; i < bits; i++) {
        unsigned bit = at + i;
        value = value << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1U);
    }
    // A set top bit means a negative number, so the bits above it are filled: the 4-bit field 1101
    // is 13 and becomes -3. A 32-bit field needs no filling, and shifting by 32 would be
    // undefined.
    if ((value >> (bits - 1)) != 0 && bits < 32) {
        value |= ~uint32_t{0} << bits;
    }
    return static_cast<int32_t>(value);
}

// Needs the whole frame header in `walk.field`; walk_feed calls it only when `have` has reached
// `need`.
void frame_header_done(TagWalk &walk) {
    unsigned bits = walk.field[0] >> 3;
    walk.result.xmin = signed_bits(walk.field, 5, bits);
    walk.result.xmax = signed_bits(walk.field, 5 + bits, bits);
    walk.result.ymin = signed_bits(walk.field, 5 + 2 * bits, bits);
    walk.result.ymax = signed_bits(walk.field, 5 + 3 * bits, bits);
    // The RECT is padded to a whole byte. With 15-bit fields it takes 65 bits, so 9 bytes, and the
    // rate is read from field[9] and the count from field[11].
    size_t rect = (5 + 4 * bits + 7) / 8;
    walk.result.frame_rate = static_cast<uint16_t>(walk.field[rect] | walk.field[rect + 1] << 8);
    walk.result.frame_count =
        static_cast<uint16_t>(walk.field[rect + 2] | walk.field[rect + 3] << 8);
    walk.result.frame_header = true;
}

void start_tag(TagWalk &walk) {
    walk.phase = PHASE_TAG_HEADER;
    // Kept so that walk_finish can tell where a cut tag began; it counts from the movie's first
    // byte, header included.
    walk.tag_start = walk.pos;
    walk.have = 0;
    walk.need = 2;
}

void tag_header_done(TagWalk &walk) {
    unsigned word = walk.field[0] | walk.field[1] << 8;
    walk.tag_code = word >> 6;
    walk.body_left = word & 0x3F;
    if (walk.body_left == 0x3F) {
        walk.body_left = static_cast<uint64_t>(walk.field[2]) | walk.field[3] << 8 |
                         static_cast<uint64_t>(walk.field[4]) << 16 |
                         static_cast<uint64_t>(walk.field[5]) << 24;
    }
    // Counted as soon as the header is read, so a tag whose body is cut short is in the totals as
    // well.
    walk.result.tag_count++;
    walk.result.abc_tags += walk.tag_code == tag_do_abc || walk.tag_code == tag_do_abc2 ? 1 : 0;
    walk.result.action_tags += is_action(walk.tag_code) ? 1 : 0;
    // Sprites do not nest: only a top-level sprite's tags are looked into.
    walk.in_sprite = walk.tag_code == tag_define_sprite;
    if (walk.in_sprite) {
        walk.sprite_phase = SPRITE_HEAD;
        walk.sprite_have = 0;
        walk.sprite_need = 4;
    }
    // Only the first FileAttributes tag is taken; later ones are skipped like any other tag, even
    // when the first was empty.
    walk.attributes_in_body = walk.tag_code == tag_file_attributes && !walk.attributes_seen;
    if (walk.attributes_in_body) {
        walk.attributes_seen = true;
        walk.result.file_attributes = 0;
    }
    walk.phase = PHASE_TAG_BODY;
}

void tag_body_done(TagWalk &walk) {
    if (walk.attributes_in_body) {
        walk.attributes_in_body = false;
        // During a tag's body `have` only marks that the attributes' first byte was stored, so an
        // empty tag leaves this false.
        walk.result.has_file_attributes = walk.have > 0;
    }
    // Reached only when the End tag's declared body has been passed over too, so bytes in that
    // body do not count as after the end.
    if (walk.tag_code == tag_end) {
        walk.phase = PHASE_AFTER_END;
        walk.result.has_end = true;
        return;
    }
    start_tag(walk);
}

} // namespace

// Must come before the first walk_feed; it also drops every result of an earlier walk.
void walk_begin(TagWalk &walk) {
    walk = TagWalk{};
    walk.phase = PHASE_HEADER;
    walk.need = header_size;
}

// The movie may be fed in pieces of any size, in order from its first byte. Each phase takes what
// it can and leaves the rest of the buffer to the next turn of the loop.
void walk_feed(TagWalk &walk, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        switch (walk.phase) {
        case PHASE_HEADER: {
            // The movie's header is only counted, never stored or checked; the caller has to know
            // it already.
            size_t n = walk.need - walk.have < count ? walk.need - walk.have : count;
            walk.have += n;
            walk.pos += n;
            bytes += n;
            count -= n;
            if (walk.have == walk.need) {
                walk.phase = PHASE_FRAME_HEADER;
                walk.have = 0;
                walk.need = 1;
            }
            break;
        }
        case PHASE_FRAME_HEADER:
        case PHASE_TAG_HEADER: {
            // `need` bounds this index: at most 21 for a frame header with 31-bit fields, and 6
            // for a tag header.
            walk.field[walk.have++] = *bytes++;
            walk.pos++;
            count--;
            if (walk.phase == PHASE_FRAME_HEADER && walk.have == 1) {
                // The first 5 bits give the size of the RECT's fields; the rate and count follow.
                walk.need = (5 + 4 * (walk.field[0] >> 3) + 7) / 8 + 4;
            }
            if (walk.phase == PHASE_TAG_HEADER && walk.have == 2 &&
                (walk.field[0] & 0x3F) == 0x3F) {
                walk.need = 6;
            }
            if (walk.have == walk.need) {
                if (walk.phase == PHASE_FRAME_HEADER) {
                    frame_header_done(walk);
                    start_tag(walk);
                } else {
                    // Cleared because the body phase uses `have` anew, as the mark that the
                    // attributes byte was taken.
                    walk.have = 0;
                    tag_header_done(walk);
                }
            }
            break;
        }
        case PHASE_TAG_BODY: {
            // A body that is used up, or was empty from the start, takes no input here; the change
            // of phase is what moves the loop on.
            if (walk.body_left == 0) {
                tag_body_done(walk);
                break;
            }
            size_t n = walk.body_left < count ? static_cast<size_t>(walk.body_left) : count;
            // Only the body's first byte is kept; `have` stops a later piece of the same body from
            // replacing it.
            if (walk.attributes_in_body && walk.have == 0) {
                walk.result.file_attributes = bytes[0];
                walk.have = 1;
            }
            // `n` never reaches past the sprite's own body, so a bad length inside it cannot carry
            // the inner walk into the next top-level tag.
            if (walk.in_sprite) {
                sprite_feed(walk, bytes, n);
            }
            walk.body_left -= n;
            walk.pos += n;
            bytes += n;
            count -= n;
            break;
        }
        case PHASE_AFTER_END:
            walk.result.after_end += count;
            walk.pos += count;
            count = 0;
            break;
        }
    }
    // A tag whose body ends with what was fed is done, so that an End tag ends the walk at once.
    if (walk.phase == PHASE_TAG_BODY && walk.body_left == 0) {
        // Left undone, a whole last tag would still be in its body phase, and walk_finish would
        // report it as running past the end.
        tag_body_done(walk);
    }
}

// Going back starts the walk over. Zeros can stand in for the movie's header because its contents
// are never looked at. Offset 3 leaves the walk at 3, and any offset of 8 or more leaves it at 8,
// before the frame header. An offset at or past the present position changes nothing.
void walk_rewind(TagWalk &walk, uint64_t offset) {
    if (offset < walk.pos) {
        walk_begin(walk);
        static const unsigned char nothing[header_size] = {};
        walk_feed(walk, nothing, offset < header_size ? static_cast<size_t>(offset) : header_size);
    }
}

// Works on a copy, so the walk itself is unchanged. Input that stops exactly between two tags is
// no error, even without an End tag; one byte of a further tag header is enough to make it one.
WalkResult walk_finish(const TagWalk &walk) {
    WalkResult result = walk.result;
    result.length = walk.pos;
    if (walk.phase == PHASE_HEADER || walk.phase == PHASE_FRAME_HEADER) {
        result.error = WALK_FRAME_HEADER_SHORT;
    } else if (walk.phase == PHASE_TAG_BODY || (walk.phase == PHASE_TAG_HEADER && walk.have > 0)) {
        result.error = WALK_TAG_PAST_END;
        result.bad_tag_at = walk.tag_start;
    }
    if (result.error != WALK_WHOLE) {
        result.has_end = false;
        result.after_end = 0;
    }
    return result;
}
