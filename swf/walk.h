// The tag walk: follows a movie from its header through its frame header and from tag to tag as
// it is decoded, holding only the few bytes of the field it is in, and tells at the end whether
// the movie is whole and what it found on the way.
#pragma once

#include <cstddef>
#include <cstdint>

enum WalkError {
    WALK_WHOLE,              // no error
    WALK_FRAME_HEADER_SHORT, // the movie ends inside the frame size, rate or count
    WALK_TAG_PAST_END,       // a tag's header or body runs past the end
};

struct WalkResult {
    WalkError error;
    uint64_t bad_tag_at; // WALK_TAG_PAST_END: where that tag begins, counted from the movie's start
    uint64_t length;     // the movie's length, header included
    bool frame_header;   // the frame size, rate and count are all there
    int32_t xmin, xmax, ymin, ymax; // the frame size, in twips
    uint16_t frame_rate;            // 8.8 fixed point
    uint16_t frame_count;
    bool has_file_attributes;      // the first FileAttributes tag is wholly there, with a body
    unsigned char file_attributes; // the first byte of its body
    bool has_end;                  // the walk reached an End tag and its body
    uint64_t after_end;            // bytes after it
    uint64_t tag_count;            // tags at the top level, the End tag included
    uint64_t abc_tags;             // DoABC tags at the top level
    uint64_t action_tags;          // DoAction and DoInitAction tags, also inside sprites
};

enum WalkPhase {
    PHASE_HEADER,       // the 8-byte header
    PHASE_FRAME_HEADER, // the frame size (a RECT), rate and count
    PHASE_TAG_HEADER,   // a tag's code and length, 2 or 6 bytes
    PHASE_TAG_BODY,     // a tag's body, skipped
    PHASE_AFTER_END,    // what follows the End tag
};

enum WalkSpritePhase {
    SPRITE_HEAD,       // the sprite's id and frame count
    SPRITE_TAG_HEADER, // an inner tag's code and length
    SPRITE_TAG_BODY,   // an inner tag's body, skipped
    SPRITE_DONE,       // after its End tag: nothing more is looked at
};

// Where a walk stands; only the functions below look inside.
struct TagWalk {
    WalkPhase phase;
    uint64_t pos;
    unsigned char field[21]; // the largest frame header: a RECT of 17 bytes, the rate and count
    size_t have;             // bytes of the field collected
    size_t need;             // bytes the field has
    uint64_t tag_start;      // where the tag being walked begins
    unsigned tag_code;
    uint64_t body_left;
    bool attributes_seen; // the first FileAttributes tag has been met
    bool attributes_in_body;
    // Inside a DefineSprite's body: its own tags, walked within the sprite's length.
    bool in_sprite;
    WalkSpritePhase sprite_phase;
    unsigned char sprite_field[6];
    size_t sprite_have;
    size_t sprite_need;
    uint64_t sprite_tag_left;
    bool sprite_tag_is_action;
    WalkResult result;
};

// Starts a new walk; the first byte fed is the first byte of the movie's header.
void walk_begin(TagWalk &walk);

// Follows `count` more bytes of the movie.
void walk_feed(TagWalk &walk, const unsigned char *bytes, size_t count);

// Forgets everything fed from `offset` on (only the end of the header is supported, where a
// second decoding pass starts again).
void walk_rewind(TagWalk &walk, uint64_t offset);

// Ends the walk at the end of the movie.
WalkResult walk_finish(const TagWalk &walk);
