// The LZMA form: read wherever a compressed movie is read, written with "-z", byte for byte what
// liblzma's raw encoder makes, and hostile headers kept within bounds.
#include "expect.h"
#include "harness.h"

#include <cstdio>
#include <optional>

namespace {

using ::operator<<;

// Runs swfconv on LZMA movies and checks its exit status, its messages and the files it writes
// against movies the test builds itself. Tables of cases cover reading, writing, odd but readable
// data and broken data; single tests then look at header fields, memory use and exchange with xz.
// Many cases start from the shared movies below and patch a copy, relying on one layout: 8 bytes
// of header, the compressed length at 8, the property byte at 12, the dictionary size at 13 and
// the data from 17.
const Bytes body = make_body(50000, 61);
const Bytes fws13 = fws_file(body, 13);
// Built without naming a level. The "pair" case expects these bytes from a plain "-z", so the
// helper's defaults and the program's must agree.
const Bytes zws = zws_file(body);
const Bytes cws13 = cws_file(body, 9, 13);
// The length in a movie's header counts the 8 header bytes as well, here 50008 for a body of
// 50000.
const std::string unzws = decompress_out(zws, static_cast<uint32_t>(body.size() + 8));
const std::string uncws = decompress_out(cws13, static_cast<uint32_t>(body.size() + 8));

// An empty result means that no file of that name may exist after the run. Where a refused run
// must leave its input alone, the result is the input itself, as in "version_12_recompress".
struct ZwsCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    const char *result_name; // where the result is, or where none may be
    std::optional<Bytes> result;
};

class Zws : public Sandbox, public ::testing::WithParamInterface<ZwsCase> {};

TEST_P(Zws, RunsAsDescribed) {
    const ZwsCase &c = GetParam();
    put("a.swf", c.input);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    // Compared whole, so a missing, added or reordered line fails the case too.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.result) {
        EXPECT_EQ(get(c.result_name), *c.result);
    } else {
        EXPECT_FALSE(exists(c.result_name));
    }
}

// A pair without "-d" or "-0" wants an uncompressed input and refuses ZWS and CWS alike, even with
// "-z". With "-r" the movie is decompressed first, so those cases expect the decompressing lines
// followed by the compressing ones, or the former alone when the target is uncompressed.
INSTANTIATE_TEST_SUITE_P(
    Reading, Zws,
    ::testing::Values(
        ZwsCase{"toggle", zws, {"a.swf"}, 0, unzws, "", "a.swf", fws13},
        ZwsCase{"pair_d", zws, {"-d", "a.swf", "b.swf"}, 0, unzws, "", "b.swf", fws13},
        ZwsCase{"pair_0", zws, {"-0", "a.swf", "b.swf"}, 0, unzws, "", "b.swf", fws13},
        ZwsCase{"z_then_0", zws, {"-z", "-0", "a.swf", "b.swf"}, 0, unzws, "", "b.swf", fws13},
        ZwsCase{"pair_no_option",
                zws,
                {"a.swf", "b.swf"},
                1,
                "",
                "Not a uncompressed flash file\n",
                "b.swf",
                std::nullopt},
        ZwsCase{"pair_c",
                zws,
                {"-c", "a.swf", "b.swf"},
                1,
                "",
                "Not a uncompressed flash file\n",
                "b.swf",
                std::nullopt},
        ZwsCase{"pair_z",
                zws,
                {"-z", "a.swf", "b.swf"},
                1,
                "",
                "Not a uncompressed flash file\n",
                "b.swf",
                std::nullopt},
        ZwsCase{"pair_z_on_cws",
                cws13,
                {"-z", "a.swf", "b.swf"},
                1,
                "",
                "Not a uncompressed flash file\n",
                "b.swf",
                std::nullopt},
        ZwsCase{"recompress_in_place",
                zws,
                {"-r", "a.swf"},
                0,
                unzws + compress_out(body),
                "",
                "a.swf",
                cws13},
        ZwsCase{"recompress_pair_level",
                zws,
                {"-r", "-3", "a.swf", "b.swf"},
                0,
                unzws + compress_out(body, 3),
                "",
                "b.swf",
                cws_file(body, 3, 13)},
        ZwsCase{"recompress_to_zws",
                zws,
                {"-rz", "-6", "a.swf"},
                0,
                unzws + zws_compress_out(body, 6),
                "",
                "a.swf",
                zws_file(body, 6)},
        ZwsCase{"recompress_decompress", zws, {"-r", "-d", "a.swf"}, 0, unzws, "", "a.swf", fws13},
        ZwsCase{"recompress_decompress_pair",
                zws,
                {"-r", "-z", "-0", "a.swf", "b.swf"},
                0,
                unzws,
                "",
                "b.swf",
                fws13},
        ZwsCase{"old_version_is_read",
                zws_file(body, 9, 8),
                {"a.swf"},
                0,
                decompress_out(zws_file(body, 9, 8), static_cast<uint32_t>(body.size() + 8)),
                "",
                "a.swf",
                fws_file(body, 8)}),
    RowName());

// The order of "-0" and "-z" matters in a pair: the later one decides, so "-0 -z" writes LZMA at
// the default level, while "-z -0" above decompresses. With "-r" the "-0" wins in both orders.
// Version 12 is refused only where "-z" asks for LZMA; the toggle takes zlib and succeeds.
INSTANTIATE_TEST_SUITE_P(
    Writing, Zws,
    ::testing::Values(
        ZwsCase{
            "pair", fws13, {"-z", "a.swf", "b.swf"}, 0, zws_compress_out(body), "", "b.swf", zws},
        ZwsCase{"pair_level",
                fws13,
                {"-z", "-2", "a.swf", "b.swf"},
                0,
                zws_compress_out(body, 2),
                "",
                "b.swf",
                zws_file(body, 2)},
        ZwsCase{"zero_then_z",
                fws13,
                {"-0", "-z", "a.swf", "b.swf"},
                0,
                zws_compress_out(body),
                "",
                "b.swf",
                zws},
        ZwsCase{"recompress_fws",
                fws13,
                {"-r", "-z", "a.swf"},
                0,
                zws_compress_out(body),
                "",
                "a.swf",
                zws},
        ZwsCase{"recompress_cws",
                cws13,
                {"a.swf", "b.swf", "-rz1"},
                0,
                uncws + zws_compress_out(body, 1),
                "",
                "b.swf",
                zws_file(body, 1)},
        ZwsCase{"recompress_0_then_z_is_uncompressed",
                cws13,
                {"-r", "-0", "-z", "a.swf"},
                0,
                uncws,
                "",
                "a.swf",
                fws13},
        ZwsCase{
            "z_and_c",
            fws13,
            {"-z", "-c", "a.swf", "b.swf"},
            1,
            "",
            usage_error("give one direction: -c, -d or -z (to write on standard output: --stdout)"),
            "b.swf",
            std::nullopt},
        ZwsCase{
            "d_and_z",
            fws13,
            {"-dz", "a.swf", "b.swf"},
            1,
            "",
            usage_error("give one direction: -c, -d or -z (to write on standard output: --stdout)"),
            "b.swf",
            std::nullopt},
        ZwsCase{
            "z_twice",
            fws13,
            {"-z", "a.swf", "b.swf", "-z"},
            1,
            "",
            usage_error("give one direction: -c, -d or -z (to write on standard output: --stdout)"),
            "b.swf",
            std::nullopt},
        ZwsCase{"version_12",
                fws_file(body, 12),
                {"-z", "a.swf", "b.swf"},
                1,
                "",
                "LZMA needs SWF version 13 or later\n",
                "b.swf",
                std::nullopt},
        ZwsCase{"version_12_recompress",
                cws_file(body, 9, 12),
                {"-r", "-z", "a.swf"},
                1,
                "",
                "LZMA needs SWF version 13 or later\n",
                "a.swf",
                cws_file(body, 9, 12)},
        ZwsCase{"version_12_toggle_uses_zlib",
                fws_file(body, 12),
                {"a.swf"},
                0,
                compress_out(body),
                "",
                "a.swf",
                cws_file(body, 9, 12)}),
    RowName());

// Byte identity with liblzma's raw encoder around the dictionary's steps, and above 8 MiB, where
// level 9's dictionary outgrows level 6's.
using Sizing = std::tuple<size_t, int>;

// The parameter is the body's size and the level.
class ZwsBytes : public Sandbox, public ::testing::WithParamInterface<Sizing> {};

TEST_P(ZwsBytes, EqualLiblzma) {
    auto [size, level] = GetParam();
    // The size is also the seed, so a failing case can be repeated from its name alone.
    Bytes b = make_body(size, static_cast<unsigned>(size));
    put("in.swf", fws_file(b, 20));
    RunResult r = run({"-z", "-" + std::to_string(level), "in.swf", "out.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes expected = zws_file(b, level, 20);
    // Both printed sizes are the file's length less 4: a body of 4096 bytes makes a file of 4104
    // and prints 4100.
    EXPECT_EQ(r.out, "Uncompressed size: " + std::to_string(size + 4) +
                         "\nCompressed size: " + std::to_string(expected.size() - 4) + "\n");
    EXPECT_EQ(get("out.swf"), expected);
}

// The sizes come in neighbours, 4096 with 4097 and 6144 with 6145, so that a dictionary rounded to
// the wrong side of a step changes the bytes. Size 0 checks that an empty body still makes a whole
// stream.
INSTANTIATE_TEST_SUITE_P(Small, ZwsBytes,
                         ::testing::Combine(::testing::Values<size_t>(0, 4096, 4097, 6144, 6145,
                                                                      70000),
                                            ::testing::Values(1, 6, 9)),
                         [](const auto &info) {
                             return "size" + std::to_string(std::get<0>(info.param)) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Kept apart from the small sizes so that they are not multiplied by this slow one. The body is
// 9437184 bytes, 1 MiB more than level 6's dictionary holds. The size is the same in both cases,
// so the level is enough to tell the names apart.
INSTANTIATE_TEST_SUITE_P(AboveEightMiB, ZwsBytes,
                         ::testing::Combine(::testing::Values<size_t>(9 << 20),
                                            ::testing::Values(6, 9)),
                         [](const auto &info) {
                             return "level" + std::to_string(std::get<1>(info.param));
                         });

TEST_F(Sandbox, SmallMovieDeclaresASmallDictionary) {
    put("in.swf", fws_file(make_body(5000), 13));
    ASSERT_EQ(run({"-z", "in.swf", "out.swf"}).status, 0);
    Bytes out = get("out.swf");
    // The ranges below reach up to byte 17 and would run past the end of a shorter file.
    ASSERT_GT(out.size(), 17U);
    // The property byte is lc + 9 * lp + 45 * pb, here 3 + 0 + 90 = 93, which is 0x5D.
    EXPECT_EQ(out[12], 0x5D) << "lc=3, lp=0, pb=2";
    // Low byte first this is 0x1800, or 6144: the step that holds 5000 bytes, 4096 being too
    // small.
    EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 17), (Bytes{0x00, 0x18, 0x00, 0x00}));
    // The field counts the data after the 17 bytes of header. Its upper two bytes are 0 because
    // 5000 bytes compress to far less than 64 KiB.
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12),
              (Bytes{static_cast<unsigned char>(out.size() - 17),
                     static_cast<unsigned char>((out.size() - 17) >> 8), 0, 0}));
    // Decoded with the five property bytes taken from the file, which proves that what the header
    // declares is enough to read the data.
    EXPECT_EQ(lzma_raw_decode(Bytes(out.begin() + 17, out.end()),
                              Bytes(out.begin() + 12, out.begin() + 17)),
              make_body(5000));
}

// Data from any writer: with or without an end marker, a wrong length field, bytes after it.
struct DecodeCase {
    const char *name;
    Bytes file;
    std::string after; // lines after the size line
};

class ZwsDecode : public Sandbox, public ::testing::WithParamInterface<DecodeCase> {};

// Whatever the header says, the result must be the same movie with its true length. The size line
// still reports the length as declared, so that is read back from the case's file.
TEST_P(ZwsDecode, GivesTheWholeBody) {
    const DecodeCase &c = GetParam();
    put("a.swf", c.file);
    RunResult r = run({"-d", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The bytes are widened before the shift, since a top byte of 0xFF, as in "length_4_gib",
    // would not fit an int when shifted by 24.
    uint32_t length = static_cast<uint32_t>(c.file[4]) | static_cast<uint32_t>(c.file[5]) << 8 |
                      static_cast<uint32_t>(c.file[6]) << 16 |
                      static_cast<uint32_t>(c.file[7]) << 24;
    EXPECT_EQ(r.out, decompress_out(c.file, length) + c.after);
    EXPECT_EQ(get("b.swf"), fws13);
}

// The declared body is the length less 8, in 32 bits, so small lengths wrap: 30000 gives 29992,
// but 4 gives 4294967292. The 50000 is the size of the shared body and must change with it.
std::string mismatch(long long length) {
    return "Size mismatch (50000 != " + std::to_string(static_cast<uint32_t>(length - 8)) +
           "), updating header...\n";
}

const Bytes junk = bytes_of("bytes that are not LZMA data at all, after the end");
// Uses the size of junk, which therefore has to be defined above it.
const std::string ignoring =
    "Ignoring " + std::to_string(junk.size()) + " bytes after the compressed data\n";

// Writes the field low byte first, so 4096 becomes 00 10 00 00. The file is taken by value, which
// leaves the shared movie as it is.
Bytes with_dictionary(Bytes file, uint32_t dict) {
    for (int i = 0; i < 4; i++) {
        file[13 + i] = static_cast<unsigned char>(dict >> (8 * i));
    }
    return file;
}

// With an end marker the data tells where it stops, so a wrong length costs no more than a
// message. Without one the length has to be right, and the cases here that lack the marker keep it
// so. When both messages are due, the one about trailing bytes comes first.
INSTANTIATE_TEST_SUITE_P(
    Writers, ZwsDecode,
    ::testing::Values(DecodeCase{"end_marker", zws, ""},
                      DecodeCase{"no_end_marker", zws_file(body, 6, 13, -1, false), ""},
                      DecodeCase{"length_too_small", zws_file(body, 9, 13, 30000), mismatch(30000)},
                      DecodeCase{"length_too_large", zws_file(body, 9, 13, 90000), mismatch(90000)},
                      DecodeCase{"length_below_8", zws_file(body, 9, 13, 4), mismatch(4)},
                      DecodeCase{"length_0", zws_file(body, 9, 13, 0), mismatch(0)},
                      DecodeCase{"length_4_gib", zws_file(body, 9, 13, 0xFFFFFFFF),
                                 mismatch(0xFFFFFFFF)},
                      DecodeCase{"trailing_bytes", zws + junk, ignoring},
                      DecodeCase{"trailing_bytes_no_end_marker",
                                 zws_file(body, 6, 13, -1, false) + junk, ignoring},
                      DecodeCase{"trailing_bytes_wrong_length", zws_file(body, 9, 13, 100) + junk,
                                 ignoring + mismatch(100)},
                      // More than is ever set up: the data needs only what it uses.
                      DecodeCase{"dictionary_field_4_gib", with_dictionary(zws, 0xFFFFFFFF), ""},
                      DecodeCase{"data_length_field_wrong",
                                 [] {
                                     Bytes f = zws;
                                     // Changes the lowest and the highest byte of the compressed
                                     // length, which then claims almost 2 GiB. Neither the result
                                     // nor the messages may change, so the field must not be
                                     // relied on when reading.
                                     f[8] = 1;
                                     f[11] = 0x7F;
                                     return f;
                                 }(),
                                 ""}),
    RowName());

// Broken data ends with liblzma's code and our text, and changes nothing.
class ZwsBroken : public Sandbox, public ::testing::WithParamInterface<BrokenCase> {};

// The same file fails on two paths: a forced pair, where an existing output must survive, and "-r"
// in place, where the input is also the output.
TEST_P(ZwsBroken, IsRefusedAndChangesNothing) {
    const BrokenCase &c = GetParam();
    Bytes before = bytes_of("existing output\n");
    put("a.swf", c.file);
    put("b.swf", before);
    // Without "-f" the run could be stopped by the existing b.swf and never get to the broken
    // data.
    RunResult r = run({"-d", "-f", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(get("b.swf"), before);
    r = run({"-r", "a.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(get("a.swf"), c.file);
}

Bytes with_property_byte(Bytes file, unsigned char byte) {
    file[12] = byte;
    return file;
}

// The numbers are liblzma's return codes: 10 is LZMA_BUF_ERROR, 9 is LZMA_DATA_ERROR and 8 is
// LZMA_OPTIONS_ERROR.
const std::string truncated = "Error while decompressing: 10 : compressed data is truncated\n";
const std::string corrupt = "Error while decompressing: 9 : compressed data is corrupt\n";
const std::string unsupported = "Error while decompressing: 8 : unsupported LZMA properties\n";

// Cuts at 8, 15 and 17 bytes end the file after the header, inside the dictionary field and just
// before the data. Without a marker, a length of 90000 makes the reader wait for 89992 bytes when
// 50000 exist, hence truncated; 30000 stops it at 29992 with data left over, hence corrupt. The
// highest valid property byte is 8 + 9 * 4 + 45 * 4 = 224, so 225 is the first beyond it. The byte
// with lc 4 and lp 1 is in range, but liblzma takes no sum above 4.
INSTANTIATE_TEST_SUITE_P(
    Data, ZwsBroken,
    ::testing::Values(
        BrokenCase{"header_only", cut(zws, 8), truncated},
        BrokenCase{"properties_cut", cut(zws, 15), truncated},
        BrokenCase{"no_data", cut(zws, 17), truncated},
        BrokenCase{"cut_short", cut(zws, zws.size() / 2), truncated},
        BrokenCase{"no_end_marker_cut", cut(zws_file(body, 6, 13, -1, false), 20000), truncated},
        // The length field is all that tells where data without a marker ends.
        BrokenCase{"no_end_marker_length_too_large", zws_file(body, 6, 13, 90000, false),
                   truncated},
        BrokenCase{"no_end_marker_length_too_small", zws_file(body, 6, 13, 30000, false), corrupt},
        BrokenCase{"no_end_marker_length_4_gib", zws_file(body, 6, 13, 0xFFFFFFFF, false),
                   truncated},
        BrokenCase{"corrupt",
                   [] {
                       Bytes f = zws;
                       // Damages 100 bytes well past the 17 of header, so the properties stay
                       // valid and the decoder itself must notice.
                       for (size_t i = 1000; i < 1100; i++) {
                           f[i] ^= 0x55;
                       }
                       return f;
                   }(),
                   corrupt},
        BrokenCase{"property_byte_225", with_property_byte(zws, 225), unsupported},
        BrokenCase{"property_byte_255", with_property_byte(zws, 255), unsupported},
        BrokenCase{"lc_plus_lp_above_4", with_property_byte(zws, 4 + 9 * 1 + 45 * 2), unsupported},
        // A dictionary smaller than the data's distances.
        BrokenCase{"dictionary_too_small", with_dictionary(zws_file(make_body(50000, 61), 9), 4096),
                   corrupt}),
    RowName());

// Memory stays within the dictionary that is set up, whatever the header declares.
TEST_F(Sandbox, HostileDictionaryStaysWithinBounds) {
    if (SWFCONV_SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    }
    RunOptions opts;
    // Far below the 4 GiB the header asks for, so setting up the declared size would fail here.
    // The data uses distances within its 50000 bytes and decodes with much less.
    opts.address_space = 160 << 20;
    put("a.swf", with_dictionary(zws, 0xFFFFFFFF));
    RunResult r = run({"-d", "a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("b.swf"), fws13);

    // Where even that much cannot be had, the run says so.
    opts.address_space = 40 << 20;
    // The first run left b.swf behind, so this one has to be forced.
    r = run({"-d", "-f", "a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while decompressing: 5 : not enough memory for the LZMA dictionary\n");
}

TEST_F(Sandbox, LargeExpansionStreamsThroughFixedMemory) {
    // Zeros compress to very little, so a small input expands to 256 MiB. A program that kept the
    // whole result in memory would go far over the limit below.
    const size_t size = 256U << 20;
    Bytes zeros(size);
    const uint32_t dict = 8U << 20;
    // Put together by hand so that the dictionary is known to be 8 MiB, the figure on which the
    // memory limit rests.
    put("a.swf", zws_with(13, static_cast<uint32_t>(size + 8), lzma_properties(6, dict),
                          lzma_raw(zeros, 6, dict)));
    // Gives the 256 MiB back before the program starts; clearing the contents alone could keep the
    // storage.
    zeros = Bytes();
    RunResult r = run({"-d", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The size is asked of the file system, which spares the test from loading the large result.
    struct stat st {};
    ASSERT_EQ(stat(path("b.swf").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(size + 8));
    RecordProperty("peak_rss_kib", static_cast<int>(r.max_rss_kib));
    if (!SWFCONV_SANITIZED) {
        // In KiB: 16 << 10 is 16384, or 16 MiB, half for the dictionary and half for everything
        // else. Sanitized builds are left out because the sanitizers take memory of their own.
        EXPECT_LT(r.max_rss_kib, (8 + 8) << 10) << "the dictionary and a few MiB";
    }
}

// Data from another writer than liblzma's library interface: the xz program's raw LZMA1.
TEST_F(Sandbox, ReadsDataFromXz) {
    if (system("command -v xz >/dev/null") != 0) {
        GTEST_SKIP() << "xz is not installed";
    }
    put("body", body);
    // Raw output has no header, so the preset and dictionary given to xz must be repeated in the
    // properties put before the data below: preset 6 and 64 KiB.
    ASSERT_EQ(system(("xz --format=raw --lzma1=preset=6,dict=64KiB -c " + path("body") + " > " +
                      path("raw"))
                         .c_str()),
              0);
    Bytes file = zws_with(13, static_cast<uint32_t>(body.size() + 8), lzma_properties(6, 64 << 10),
                          get("raw"));
    put("a.swf", file);
    RunResult r = run({"a.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The toggle has left a.swf uncompressed, and the reverse direction below starts from that
    // file.
    EXPECT_EQ(get("a.swf"), fws13);

    // And the reverse: what swfconv writes, xz reads.
    ASSERT_EQ(run({"-z", "-f", "a.swf", "c.swf"}).status, 0);
    Bytes c = get("c.swf");
    // Raw data does not carry its dictionary size, so xz has to be told. Level 9 stands for the
    // default, since the run above names no level.
    uint32_t dict = zws_dictionary(body.size(), 9);
    // Drops the 17 bytes of header, which xz would otherwise take for compressed data.
    put("data", Bytes(c.begin() + 17, c.end()));
    ASSERT_EQ(system(("xz -d --format=raw --lzma1=preset=9,dict=" + std::to_string(dict) + " -c " +
                      path("data") + " > " + path("back"))
                         .c_str()),
              0);
    EXPECT_EQ(get("back"), body);
}

} // namespace
