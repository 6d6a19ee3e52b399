// Writes examples/sample.swf: a 320x240 movie at 24 frames per second with a light background
// and an orange square placed on the stage, which then moves across it for a second.
#include "swf_writer.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output.swf>\n", argv[0]);
        return 1;
    }
    const int twips = 20;
    Bytes tags;
    put_tag(tags, TAG_SET_BACKGROUND_COLOR, rgb(0xF0F0E8));
    put_tag(tags, TAG_DEFINE_SHAPE, square_shape(1, 100 * twips, 0xF08020, 0x202020));
    put_tag(tags, TAG_PLACE_OBJECT2, place_object(1, 1, 10 * twips, 70 * twips));
    put_tag(tags, TAG_SHOW_FRAME, {});
    const unsigned frames = 24;
    for (unsigned frame = 1; frame < frames; frame++) {
        put_tag(tags, TAG_PLACE_OBJECT2,
                move_object(1, static_cast<int32_t>(10 + 8 * frame) * twips, 70 * twips));
        put_tag(tags, TAG_SHOW_FRAME, {});
    }
    put_tag(tags, TAG_END, {});
    Bytes swf = movie(6, rect(0, 320 * twips, 0, 240 * twips), 24, frames, tags);
    return save(swf, argv[1]) ? 0 : 1;
}
