// Scaleform's forms, GFX (uncompressed) and CFX (zlib): read wherever FWS and CWS are, converted
// within their family, and never into LZMA.
#include "harness.h"

#include <sys/stat.h>

namespace {

using ::operator<<;

const Bytes body = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0} +
                   swf_tag(2, make_body(20000, 17)) + swf_tag(1, {}) + swf_tag(0, {});

Bytes with_signature(Bytes movie, const char *signature) {
    for (int i = 0; i < 3; i++) {
        movie[static_cast<size_t>(i)] = static_cast<unsigned char>(signature[i]);
    }
    return movie;
}

// Version 5: the version rules of FWS and CWS are not Scaleform's.
const Bytes gfx = with_signature(fws_file(body, 5), "GFX");
const Bytes cfx = with_signature(cws_file(body, 9, 5), "CFX");
const Bytes cfx1 = with_signature(cws_file(body, 1, 5), "CFX");
const Bytes cfx5 = with_signature(cws_file(body, 5, 5), "CFX");

struct ScaleformCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    const char *result_name;
    Bytes result;
};

class Scaleform : public Sandbox, public ::testing::WithParamInterface<ScaleformCase> {};

TEST_P(Scaleform, StaysInItsFamily) {
    const ScaleformCase &c = GetParam();
    put("a.swf", c.input);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(c.result_name), c.result);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, Scaleform,
    ::testing::Values(
        ScaleformCase{"toggle_compresses", gfx, {"a.swf"}, "a.swf", cfx},
        ScaleformCase{"toggle_decompresses", cfx, {"a.swf"}, "a.swf", gfx},
        ScaleformCase{"pair_compress", gfx, {"-c", "a.swf", "b.swf"}, "b.swf", cfx},
        ScaleformCase{"pair_decompress", cfx, {"-d", "a.swf", "b.swf"}, "b.swf", gfx},
        ScaleformCase{"recompress_in_place", cfx1, {"-r", "-5", "a.swf"}, "a.swf", cfx5},
        ScaleformCase{"recompress_to_uncompressed", cfx, {"-r", "-d", "a.swf"}, "a.swf", gfx},
        ScaleformCase{"round_trip_level_1", gfx, {"-1", "a.swf", "b.swf"}, "b.swf", cfx1}),
    RowName());
// clang-format on

// The smallest zlib form of a GFX is the smallest form of the same FWS, in the CFX family.
TEST_F(Sandbox, SmallestScaleform) {
    put("a.swf", gfx);
    put("f.swf", with_signature(gfx, "FWS"));
    ASSERT_EQ(run({"--smallest", "a.swf", "b.swf"}).status, 0);
    ASSERT_EQ(run({"--smallest", "f.swf", "g.swf"}).status, 0);
    EXPECT_EQ(get("b.swf"), with_signature(get("g.swf"), "CFX"));
}

// There is no LZMA form of Scaleform: refused before anything else, with nothing written.
TEST_F(Sandbox, ScaleformHasNoLzmaForm) {
    for (const auto &[input, args] : std::vector<std::pair<Bytes, std::vector<std::string>>>{
             {gfx, {"-z", "a.swf", "b.swf"}},
             {cfx, {"-z", "a.swf", "b.swf"}},
             {cfx, {"-r", "-z", "a.swf"}},
             {gfx, {"-r", "-z", "a.swf", "b.swf"}}}) {
        put("a.swf", input);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Scaleform movies have no LZMA form\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get("a.swf"), input);
        EXPECT_FALSE(exists("b.swf"));
        EXPECT_TRUE(leftovers().empty());
    }
}

// -t and -l read them as FWS and CWS, name their forms, and give no version warning.
TEST_F(Sandbox, ScaleformIsTestedAndListed) {
    put("g.swf", gfx);
    put("c.swf", cfx);
    RunResult r = run({"-tv", "g.swf", "c.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "g.swf: OK\nc.swf: OK\n");
    r = run({"-l", "--json", "g.swf", "c.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"file\":\"g.swf\",\"form\":\"GFX\",\"version\":5,"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"file\":\"c.swf\",\"form\":\"CFX\",\"version\":5,"), std::string::npos)
        << r.out;
    r = run({"-l", "c.swf"});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 4), "CFX ") << r.out;
}

} // namespace
