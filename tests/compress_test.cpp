// Compression: the output is exactly zlib's own stream behind the corrected header.
#include "expect.h"
#include "harness.h"

#include <string>
#include <tuple>

namespace {

using Sizing = std::tuple<size_t, int>; // body size, level

class CompressBytes : public Sandbox, public ::testing::WithParamInterface<Sizing> {};

// The pair form must leave its input untouched, so in.swf is read back as well as out.swf. The
// empty standard error matters as much as the status, since a successful run prints its size lines
// on standard output alone.
TEST_P(CompressBytes, EqualsZlib) {
    auto [size, level] = GetParam();
    Bytes body = make_body(size, static_cast<unsigned>(size));
    put("in.swf", fws_file(body));
    RunResult r = run({"-" + std::to_string(level), "in.swf", "out.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, compress_out(body, level));
    EXPECT_EQ(get("out.swf"), cws_file(body, level));
    EXPECT_EQ(get("in.swf"), fws_file(body));
}

// Bodies around the 4096-byte read size: an empty one, exact multiples and neither.
INSTANTIATE_TEST_SUITE_P(Bodies, CompressBytes,
                         ::testing::Combine(::testing::Values<size_t>(0, 1, 4088, 4096, 8192, 10000,
                                                                      300000),
                                            ::testing::Values(1, 6, 9)),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, hence the plain join: a 4096-byte body at level 6 becomes
                             // "size4096_level6".
                             return "size" + std::to_string(std::get<0>(info.param)) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_F(Sandbox, StreamHeaderFollowsTheLevel) {
    // Index 0 is padding so that the level indexes the table directly. Levels 2 to 5 share one
    // value and so do 7 to 9, so this byte alone cannot tell all nine levels apart.
    const unsigned char second[] = {0, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
    Bytes body = make_body(5000);
    put("in.swf", fws_file(body));
    for (int level = 1; level <= 9; level++) {
        // Each level gets its own output name, because without "-f" a second run onto the same
        // file would be refused.
        std::string out = "out" + std::to_string(level) + ".swf";
        ASSERT_EQ(run({"-" + std::to_string(level), "in.swf", out}).status, 0);
        Bytes got = get(out);
        // Stops before the indexing below if the file is too short. The movie header takes bytes 0
        // to 7, so the zlib stream starts at byte 8.
        ASSERT_GT(got.size(), 10U);
        EXPECT_EQ(got[8], 0x78) << "level " << level;
        EXPECT_EQ(got[9], second[level]) << "level " << level;
    }
}

struct LevelCase {
    std::vector<std::string> args;
    // The level whose output the arguments must produce.
    int level;
};

class LastLevelWins : public Sandbox, public ::testing::WithParamInterface<LevelCase> {};

// The last digit counts, wherever it stands: "-91" means 9 and then 1, so level 1 results, and
// "-5" after the file names overrides the 3 in "-c3". With no digit the level is 9.
TEST_P(LastLevelWins, InAnyArrangement) {
    Bytes body = make_body(20000);
    put("in.swf", fws_file(body));
    RunResult r = run(GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.swf"), cws_file(body, GetParam().level));
}

INSTANTIATE_TEST_SUITE_P(Options, LastLevelWins,
                         ::testing::Values(LevelCase{{"-1", "-9", "in.swf", "out.swf"}, 9},
                                           LevelCase{{"-91", "in.swf", "out.swf"}, 1},
                                           LevelCase{{"-c3", "in.swf", "out.swf", "-5"}, 5},
                                           LevelCase{{"in.swf", "out.swf"}, 9}));

TEST_F(Sandbox, WrongLengthCorrectedSilentlyAndVersionKept) {
    Bytes body = make_body(3000);
    for (unsigned char version : {0, 1, 10, 255}) {
        // The true length is 3008, so every value here is wrong: zero, the header alone, too
        // large, and the largest the 32-bit field holds.
        for (long long length : {0LL, 8LL, 99999LL, 0xFFFFFFFFLL}) {
            put("in.swf", fws_file(body, version, length));
            // "-f" is needed from the second round on, when out.swf is already there.
            RunResult r = run({"-f", "in.swf", "out.swf"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, compress_out(body)) << "length " << length;
            EXPECT_EQ(get("out.swf"), cws_file(body, 9, version)) << "version " << int(version);
        }
    }
}

TEST_F(Sandbox, RecompressOnUncompressedInput) {
    Bytes body = make_body(9000);
    put("a.swf", fws_file(body));
    RunResult r = run({"-r", "-3", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, compress_out(body, 3));
    EXPECT_EQ(get("b.swf"), cws_file(body, 3));
    EXPECT_EQ(get("a.swf"), fws_file(body));

    // In place and without a level: the same input now becomes its own output, at the default
    // level 9.
    r = run({"-r", "a.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, compress_out(body, 9));
    EXPECT_EQ(get("a.swf"), cws_file(body, 9));
}

// A compression that cannot write its result leaves the output exactly as it was.
TEST_F(Sandbox, WriteFailureLeavesOutputAlone) {
    // Random bytes do not deflate, so the result stays far above the 50000-byte limit set below
    // and the write has to fail.
    Bytes body = random_bytes(100000);
    Bytes before = bytes_of("the old output\n");
    put("in.swf", fws_file(body));
    put("out.swf", before);
    RunOptions opts;
    opts.file_size_limit = 50000;
    RunResult r = run({"-f", "in.swf", "out.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    // The first size line is printed before the failure, the second is not reached: 100000 + 4 =
    // 100004.
    EXPECT_EQ(r.out, "Uncompressed size: 100004\n");
    EXPECT_EQ(r.err, "Write error: File too large\n");
    EXPECT_EQ(get("out.swf"), before);

    r = run({"in.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: File too large\n");
    EXPECT_EQ(get("in.swf"), fws_file(body));
}

} // namespace
