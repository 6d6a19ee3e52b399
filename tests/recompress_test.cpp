// The "-r" rows: recompression through two staged files, the exact copy, and the failures that
// must leave the output as it was.
#include "expect.h"
#include "harness.h"

#include <sys/stat.h>

namespace {

using ::operator<<;

const Bytes body = make_body(150000, 11);

class Recompress : public Sandbox, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Recompress, WritesTheResult) {
    const ConversionCase &c = GetParam();
    put("a.swf", c.input);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(get(c.result_name), c.result);
    if (std::string(c.result_name) != "a.swf") {
        EXPECT_EQ(get("a.swf"), c.input) << "the input is never changed in the pair form";
    }
}

const Bytes fws = fws_file(body);
const Bytes cws1 = cws_file(body, 1);
const std::string unpack1 = decompress_out(cws1, static_cast<uint32_t>(fws.size()));
const Bytes odd_fws = fws_file(body, 10, 12); // a wrong length field is copied as it is

const std::string copy_notice = "Not a compressed flash file\ncopy a.swf to b.swf\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, Recompress,
    ::testing::Values(
        ConversionCase{"in_place_default_level", cws1, {"-r", "a.swf"}, unpack1 + compress_out(body, 9), "a.swf", cws_file(body, 9)},
        ConversionCase{"in_place_level_5", cws1, {"-5", "-r", "a.swf"}, unpack1 + compress_out(body, 5), "a.swf", cws_file(body, 5)},
        ConversionCase{"pair", cws1, {"a.swf", "b.swf", "-r2"}, unpack1 + compress_out(body, 2), "b.swf", cws_file(body, 2)},
        ConversionCase{"to_uncompressed_in_place", cws1, {"-r", "-d", "a.swf"}, unpack1, "a.swf", fws},
        ConversionCase{"to_uncompressed_pair", cws1, {"-r0", "a.swf", "b.swf"}, unpack1, "b.swf", fws},
        ConversionCase{"copy_when_already_uncompressed", odd_fws, {"-rd", "a.swf", "b.swf"}, copy_notice, "b.swf", odd_fws}),
    RowName());
// clang-format on

TEST_F(Sandbox, CopyOfExactMultipleOfBuffer) {
    Bytes input = fws_file(make_body(4096 * 3 - 8));
    put("a.swf", input);
    RunResult r = run({"-r", "-0", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("b.swf"), input);
}

// The second stage writes more than the first; a file-size limit between the two makes it fail.
// The only complete copy must survive: the output stays as it was, in both forms.
TEST_F(Sandbox, SecondStageFailureKeepsTheOutput) {
    Bytes noise = random_bytes(200000, 3);
    Bytes input = cws_file(noise, 1);
    Bytes before = bytes_of("the old output\n");
    RunOptions opts;
    opts.file_size_limit = noise.size() + 8 + 16;
    ASSERT_GT(cws_file(noise, 9).size(), opts.file_size_limit);
    std::string first_lines = decompress_out(input, static_cast<uint32_t>(noise.size() + 8)) +
                              "Uncompressed size: " + std::to_string(noise.size() + 4) + "\n";

    put("a.swf", input);
    RunResult r = run({"-r", "a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, first_lines);
    EXPECT_EQ(r.err, "Write error: File too large\n");
    EXPECT_EQ(get("a.swf"), input);

    put("b.swf", before);
    r = run({"-r", "-f", "a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: File too large\n");
    EXPECT_EQ(get("b.swf"), before);
}

} // namespace
