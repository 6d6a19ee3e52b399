// "--repair": a damaged movie written whole, with a line for each change; the result passes -t,
// its tags are the first tags of the original, and nothing of it is made up.
#include "harness.h"

#include <sys/stat.h>
#include <zlib.h>

namespace {

using ::operator<<;

// A movie of several frames: a background, a shape, a frame, an action, a frame, a sprite of
// its own frame, a frame, and the End tag. The frame count says 3.
const Bytes frame_header = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 3, 0};
const Bytes t_background = swf_tag(9, {0x10, 0x20, 0x30});
const Bytes t_shape = swf_tag(2, make_body(3000, 5));
const Bytes t_frame = swf_tag(1, {});
const Bytes t_action = swf_tag(12, make_body(900, 6));
const Bytes t_sprite = swf_tag(39, Bytes{1, 0, 1, 0} + swf_tag(1, {}) + swf_tag(0, {}));
const Bytes t_end = swf_tag(0, {});
const Bytes tags_before_action = t_background + t_shape + t_frame;
const Bytes body =
    frame_header + tags_before_action + t_action + t_frame + t_sprite + t_frame + t_end;
const Bytes fws = fws_file(body);

// The frame header with another frame count.
Bytes frames(uint16_t count) {
    Bytes h = frame_header;
    h[h.size() - 2] = static_cast<unsigned char>(count);
    h[h.size() - 1] = static_cast<unsigned char>(count >> 8);
    return h;
}

// zlib's own bytes decoded from a stream that may be cut: as far as it goes.
size_t inflated_prefix(const Bytes &data) {
    z_stream z{};
    inflateInit(&z);
    Bytes out(1 << 20);
    z.next_in = const_cast<unsigned char *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    size_t n = out.size() - z.avail_out;
    inflateEnd(&z);
    return n;
}

struct RepairCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    std::vector<std::string> lines; // after "in.swf: repaired: "
    Bytes result;
    int status;
};

class Repair : public Sandbox, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(Repair, WritesWhatAPlayerWouldRead) {
    const RepairCase &c = GetParam();
    put("in.swf", c.input);
    std::vector<std::string> args = {"--repair"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in.swf", "out.swf"});
    RunResult r = run(args);
    std::string err;
    for (const std::string &line : c.lines) {
        err += "in.swf: repaired: " + line + "\n";
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(get("out.swf"), c.result);
    EXPECT_EQ(get("in.swf"), c.input) << "the original is kept";
    RunResult t = run({"-t", "out.swf"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

const size_t action_at = 8 + frame_header.size() + tags_before_action.size();
const Bytes cut_fws = cut(fws, action_at + 100);
const Bytes kept_two = frames(1) + tags_before_action + t_end;
const Bytes cws = cws_file(body, 1);
const Bytes cws_cut = cut(cws, cws.size() / 2);
const size_t cws_decoded = inflated_prefix(Bytes(cws_cut.begin() + 8, cws_cut.end()));
const Bytes zws = zws_file(body, 6);
const std::string len(size_t n) {
    return std::to_string(n);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, Repair,
    ::testing::Values(
        RepairCase{"fws_cut_inside_a_tag", cut_fws, {},
                   {"a cut tag dropped after byte " + len(action_at) + " (100 bytes)", "End tag added",
                    "frame count 3 -> 1", "length " + len(fws.size()) + " -> " + len(8 + kept_two.size())},
                   fws_file(kept_two), 2},
        RepairCase{"fws_cut_at_a_tag_end", cut(fws, action_at), {},
                   {"End tag added", "frame count 3 -> 1", "length " + len(fws.size()) + " -> " + len(8 + kept_two.size())},
                   fws_file(kept_two), 2},
        RepairCase{"cut_sprite_dropped", cut(fws, fws.size() - 2 - t_frame.size() - 3), {},
                   {"a cut tag dropped after byte " + len(fws.size() - 2 - t_frame.size() - t_sprite.size()) + " (" + len(t_sprite.size() - 3) + " bytes)",
                    "End tag added", "frame count 3 -> 2",
                    "length " + len(fws.size()) + " -> " + len(fws.size() - t_frame.size() - t_sprite.size())},
                   fws_file(frames(2) + tags_before_action + t_action + t_frame + t_end), 2},
        RepairCase{"missing_end_tag", fws_file(frame_header + tags_before_action + t_action + t_frame + t_sprite + t_frame), {},
                   {"End tag added", "length " + len(fws.size() - 2) + " -> " + len(fws.size())}, fws, 2},
        RepairCase{"bytes_after_the_end_tag", fws_file(body + bytes_of("junk")), {},
                   {"4 bytes after the End tag dropped", "length " + len(fws.size() + 4) + " -> " + len(fws.size())}, fws, 2},
        RepairCase{"length_too_long", fws_file(body, 10, static_cast<long long>(fws.size()) + 500), {},
                   {"length " + len(fws.size() + 500) + " -> " + len(fws.size())}, fws, 2},
        RepairCase{"length_too_short", fws_file(body, 10, static_cast<long long>(action_at)), {},
                   {"" + len(fws.size() - action_at) + " bytes beyond the header's length dropped", "End tag added",
                    "frame count 3 -> 1", "length " + len(action_at) + " -> " + len(8 + kept_two.size())},
                   fws_file(kept_two), 2},
        RepairCase{"bad_adler_only", flipped(cws_file(body), cws_file(body).size() - 1), {},
                   {"zlib checksum (Adler-32) of the data is wrong"}, cws_file(body), 2},
        RepairCase{"bytes_after_the_zlib_data", cws_file(body) + bytes_of("tail"), {},
                   {"4 bytes after the compressed data dropped"}, cws_file(body), 2},
        RepairCase{"lzma_length_field_wrong", [] { Bytes z = zws; z[8] ^= 0x40; return z; }(), {},
                   {"LZMA length field " + len((zws.size() - 17) ^ 0x40) + " -> " + len(zws.size() - 17)}, zws_file(body, 9), 2},
        RepairCase{"undamaged_cws_as_it_is", cws, {}, {}, cws, 0},
        RepairCase{"undamaged_zws_as_it_is", zws, {}, {}, zws, 0},
        RepairCase{"undamaged_with_a_level_as_r", cws, {"-6"}, {}, cws_file(body, 6), 0},
        RepairCase{"undamaged_to_uncompressed", cws, {"-d"}, {}, fws, 0},
        RepairCase{"damaged_into_lzma", cut(fws_file(body, 13), action_at + 100), {"-z"},
                   {"a cut tag dropped after byte " + len(action_at) + " (100 bytes)", "End tag added",
                    "frame count 3 -> 1", "length " + len(fws.size()) + " -> " + len(8 + kept_two.size())},
                   zws_file(kept_two, 9), 2}),
    RowName());
// clang-format on

// A cut zlib stream: every byte that decoded is read, and the movie ends after its last whole
// tag, compressed again at level 9.
TEST_F(Sandbox, CutZlibStream) {
    put("in.swf", cws_cut);
    RunResult r = run({"--repair", "in.swf", "out.swf"});
    EXPECT_EQ(r.status, 2);
    std::string first = "in.swf: repaired: zlib data cut at byte " + len(cws_cut.size()) +
                        " of the file; " + len(body.size()) + " bytes expected, " +
                        len(cws_decoded) + " decoded\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
    RunResult t = run({"-t", "out.swf"});
    EXPECT_EQ(t.status, 0) << t.err;
    RunResult d = run({"-d", "out.swf", "out.fws"});
    Bytes repaired = get("out.fws");
    ASSERT_GT(repaired.size(), 8 + frame_header.size() + 2);
    // Its tags are the first of the original's, then an End tag.
    Bytes tags(repaired.begin() + 8 + static_cast<long>(frame_header.size()), repaired.end() - 2);
    Bytes original(fws.begin() + 8 + static_cast<long>(frame_header.size()), fws.end());
    EXPECT_TRUE(std::equal(tags.begin(), tags.end(), original.begin()));
    EXPECT_EQ(repaired[1], 'W');
}

// What cannot be saved: nothing written, status 1.
TEST_F(Sandbox, NothingToRepair) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {cut(fws, 7), "the file is shorter than a movie's header"},
        {fws_file(body, 0), "version 0, which plays nothing"},
        {cut(fws, 10), "the frame header is not whole"},
        {bytes_of("not a movie at all"), "not a movie of a form that swfconv reads"},
    };
    for (const auto &[input, reason] : cases) {
        put("in.swf", input);
        RunResult r = run({"--repair", "in.swf", "out.swf"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "in.swf: nothing to repair: " + reason + "\n");
        EXPECT_FALSE(exists("out.swf"));
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The other forms: standard output, the folder of --each; never in place.
TEST_F(Sandbox, RepairForms) {
    put("in.swf", cut_fws);
    RunOptions opts;
    opts.stdin_path = path("in.swf");
    RunResult r = run({"--repair", "--stdout", "-"}, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::string(r.err.substr(0, r.err.find(':'))), "-");
    EXPECT_EQ(bytes_of(r.out), fws_file(kept_two));

    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    put("good.swf", fws);
    r = run({"--each", "--repair", "--output-dir=out", "good.swf", "in.swf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(get("out/good.swf"), fws);
    EXPECT_EQ(get("out/in.swf"), fws_file(kept_two));
    EXPECT_EQ(r.err.rfind("in.swf: repaired: a cut tag dropped", 0), 0U) << r.err;
    r = run({"--each", "--repair", "--json", "-f", "--output-dir=out", "in.swf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(",\"repairs\":[\"a cut tag dropped after byte " +
                         std::to_string(action_at) +
                         " (100 bytes)\",\"End tag added\",\"frame count 3 -> 1\",\"length "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");

    // A zlib movie of a version below zlib's keeps its version, and -t its warning.
    put("v5.swf", cut(cws_file(body, 9, 5), 1500));
    r = run({"--repair", "v5.swf", "v5.out"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(get("v5.out")[3], 5);
    EXPECT_EQ(run({"-t", "v5.out"}).err, "v5.out: warning: CWS needs SWF version 6 or later\n");

    const std::string refusal = usage_error(
        "--repair never writes in place, so that the original is kept: give an output file, "
        "--stdout, or --each with --output-dir");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--repair", "in.swf"},
                                                 {"--repair", "-r", "in.swf"},
                                                 {"--each", "--repair", "in.swf"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal);
    }
    EXPECT_EQ(get("in.swf"), cut_fws);
}

// A movie of each form cut at many points: every result passes -t, its body is the original's
// up to a tag's end with an End tag after it, and nothing else is made up.
TEST_F(Sandbox, CutAtManyPoints) {
    const std::vector<Bytes> forms = {fws, cws_file(body), zws_file(body, 6)};
    for (const Bytes &whole : forms) {
        // From where the compressed forms have decoded their frame header (a zlib block's
        // code tables come first).
        for (size_t at = 400; at < whole.size(); at += 997) {
            SCOPED_TRACE(std::string(1, static_cast<char>(whole[0])) + " cut at " + len(at));
            put("in.swf", cut(whole, at));
            RunResult r = run({"--repair", "-f", "-d", "in.swf", "out.swf"});
            ASSERT_EQ(r.status, 2) << r.err;
            RunResult t = run({"-t", "out.swf"});
            EXPECT_EQ(t.status, 0) << t.err;
            Bytes got = get("out.swf");
            ASSERT_GE(got.size(), 8 + frame_header.size() + 2);
            Bytes kept(got.begin() + 8 + static_cast<long>(frame_header.size()), got.end());
            Bytes original(body.begin() + static_cast<long>(frame_header.size()), body.end());
            ASSERT_LE(kept.size(), original.size());
            // The kept tags are the original's, and the End tag follows them.
            EXPECT_TRUE(std::equal(kept.begin(), kept.end() - 2, original.begin()));
            EXPECT_EQ(kept[kept.size() - 2], 0);
            EXPECT_EQ(kept[kept.size() - 1], 0);
            EXPECT_EQ(got[4] | got[5] << 8 | got[6] << 16 | got[7] << 24,
                      static_cast<int>(got.size()));
        }
    }
}

} // namespace
