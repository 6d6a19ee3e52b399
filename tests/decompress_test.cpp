// Decompression: the uncompressed movie back byte for byte, the length field corrected, and
// every kind of damaged stream refused without touching the output.
#include "expect.h"
#include "harness.h"

#include <string>

namespace {

using ::operator<<;

// The parameter is the size of the body, without the 8-byte header.
class RoundTrip : public Sandbox, public ::testing::WithParamInterface<size_t> {};

// The input is packed at level 6 rather than the default 9, so reading does not depend on the
// level the program would itself have used. The length field is right here, so no mismatch notice
// may follow the size line.
TEST_P(RoundTrip, GivesBackTheUncompressedFile) {
    size_t size = GetParam();
    Bytes body = make_body(size, static_cast<unsigned>(size) + 3);
    Bytes cws = cws_file(body, 6);
    put("in.swf", cws);
    RunResult r = run({"-d", "in.swf", "out.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, decompress_out(cws, static_cast<uint32_t>(size + 8)));
    EXPECT_EQ(get("out.swf"), fws_file(body));
}

// Around the 65536-byte input and output buffers, and the 4096-byte pieces they once were.
INSTANTIATE_TEST_SUITE_P(Bodies, RoundTrip,
                         ::testing::Values(0, 1, 4096, 12288, 65535, 65536, 65537, 3 * 65536,
                                           1000000));

// The same command is run twice on one file and must go both ways: the first run finds an
// uncompressed movie and packs it at level 9, the second finds the packed one and restores it.
// Random bytes keep the compressed stream about as large as the body.
TEST_F(Sandbox, IncompressibleBodyRoundTrips) {
    Bytes body = random_bytes(200000);
    put("a.swf", fws_file(body));
    ASSERT_EQ(run({"a.swf"}).status, 0);
    EXPECT_EQ(get("a.swf"), cws_file(body, 9));
    ASSERT_EQ(run({"a.swf"}).status, 0);
    EXPECT_EQ(get("a.swf"), fws_file(body));
}

struct LengthCase {
    // Written into the header's length field, whatever the body's real size is.
    long long length;
    // What follows the size line on standard output, empty when the field is right.
    std::string notice;
};

class WrongLength : public Sandbox, public ::testing::WithParamInterface<LengthCase> {};

// A wrong length is no error: the status stays 0, the notice goes to standard output, and the
// rewritten header carries the true length with version 7 kept.
TEST_P(WrongLength, IsCorrectedWithANotice) {
    Bytes body = make_body(1000);
    Bytes cws = cws_file(body, 9, 7, GetParam().length);
    put("in.swf", cws);
    RunResult r = run({"-0", "in.swf", "out.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              decompress_out(cws, static_cast<uint32_t>(GetParam().length)) + GetParam().notice);
    EXPECT_EQ(get("out.swf"), fws_file(body, 7));
}

// The body has 1000 bytes, so 1008 is right. The notice compares the body with the field less the
// 8 header bytes: 2000 gives 1992, and 0 wraps in 32 bits to 4294967288. The last case is off by a
// single byte.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WrongLength,
    ::testing::Values(LengthCase{1008, ""},
                      LengthCase{2000, "Size mismatch (1000 != 1992), updating header...\n"},
                      LengthCase{0, "Size mismatch (1000 != 4294967288), updating header...\n"},
                      LengthCase{1007, "Size mismatch (1000 != 999), updating header...\n"}));

// The size line takes 4 from the field, not 8, so zero wraps to 4294967292 here.
TEST_F(Sandbox, LengthFieldZeroWrapsInTheSizeLine) {
    Bytes cws = cws_file(make_body(10), 9, 10, 0);
    put("in.swf", cws);
    RunResult r = run({"-d", "in.swf", "out.swf"});
    // Only the first line is compared, newline included, because a mismatch notice follows it.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "Compressed size: " + std::to_string(cws.size() - 4) +
                  " Uncompressed size: 4294967292\n");
}

// Must stay above the constants built from it, since objects at namespace scope in one file are
// initialised in the order they are defined.
const Bytes damage_body = make_body(100000, 5);

class Damaged : public Sandbox, public ::testing::WithParamInterface<BrokenCase> {};

// In the pair form over an existing output and in place: the failure's line, status 1, and the
// file where the result would have gone left as it was.
TEST_P(Damaged, IsRefusedAndChangesNothing) {
    const BrokenCase &c = GetParam();
    // Every case carries this length in its header, so the size line can be worked out even for a
    // file cut down to its header.
    const uint32_t length = static_cast<uint32_t>(damage_body.size() + 8);
    Bytes before = bytes_of("existing output\n");
    put("in.swf", c.file);
    put("out.swf", before);
    // Without "-f" the existing out.swf would be refused before the stream was read at all.
    RunResult r = run({"-d", "-f", "in.swf", "out.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, decompress_out(c.file, length));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(get("out.swf"), before);

    // With one name the direction comes from the file itself, and a failure must leave that file
    // whole, as it is both input and output.
    r = run({"in.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(get("in.swf"), c.file);
}

const Bytes good = cws_file(damage_body);
const uint32_t good_length = static_cast<uint32_t>(damage_body.size() + 8);

// Sizes and diagnostics keep their order when both streams go to one file.
TEST_F(Sandbox, OutputAndErrorsInterleaveInOrder) {
    // Eight bytes leave the header and no stream, which gives both a size line and an error to put
    // in order.
    Bytes file = cut(cws_file(damage_body), 8);
    put("in.swf", file);
    RunOptions opts;
    opts.merge_output = true;
    RunResult r = run({"in.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    // With the streams merged, the size line must come first although it goes to standard output
    // and the error to standard error. Output still sitting in a buffer when the error is written
    // would turn them round.
    EXPECT_EQ(r.out, decompress_out(file, static_cast<uint32_t>(damage_body.size() + 8)) +
                         "Error: -5 : (null)\n");
}

// Window bits of 15 + 16 make zlib write a gzip wrapper, which a plain zlib reader rejects. A
// preset dictionary makes inflate return 2, Z_NEED_DICT. The checksum is the stream's last four
// bytes, so cutting two leaves it incomplete and flipping the last one makes it wrong. In the
// hand-made stream 0x78 0x9C is a valid header, and the low bits of 0xFF announce a block of type
// 3, which deflate reserves. Truncation ends in -5, Z_BUF_ERROR, for which zlib sets no message,
// hence "(null)".
INSTANTIATE_TEST_SUITE_P(
    Streams, Damaged,
    ::testing::Values(
        BrokenCase{"header_only", cut(good, 8), "Error: -5 : (null)\n"},
        BrokenCase{"cut_short", cut(good, good.size() / 2), "Error: -5 : (null)\n"},
        BrokenCase{"trailer_missing", cut(good, good.size() - 2), "Error: -5 : (null)\n"},
        BrokenCase{"gzip_stream",
                   with_header("CWS", 10, good_length, zlib_deflate(damage_body, 9, 15 + 16)),
                   "Error while decompressing: -3 : incorrect header check\n"},
        BrokenCase{"preset_dictionary",
                   with_header("CWS", 10, good_length,
                               zlib_deflate(damage_body, 9, 15, bytes_of("shape frame sprite"))),
                   "Error while decompressing: 2 : (null)\n"},
        BrokenCase{"bad_checksum", flipped(good, good.size() - 1),
                   "Error while decompressing: -3 : incorrect data check\n"},
        BrokenCase{"bad_block_type", with_header("CWS", 10, good_length, {0x78, 0x9C, 0xFF}),
                   "Error while decompressing: -3 : invalid block type\n"}),
    RowName());

} // namespace
