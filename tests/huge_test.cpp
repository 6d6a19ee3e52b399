// Movies whose body does not fit in 4 GiB: a small compressed file that decodes to more than a
// length field can tell is stopped as soon as it passes that, and an uncompressed file that is
// longer is refused before any work. These write 4 GiB each, so they run one at a time.
#include "harness.h"

#include <cstdlib>
#include <fcntl.h>
#include <lzma.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const uint64_t too_long = (uint64_t{4} << 30) + 65536;

// Data of `too_long` zero bytes from the coder `code`, which is handed the input in pieces.
template <typename Code> Bytes compress_zeros(Code code) {
    static const Bytes zeros(1 << 20);
    Bytes out;
    for (uint64_t left = too_long; left > 0;) {
        size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
        left -= n;
        code(zeros.data(), n, left == 0, &out);
    }
    return out;
}

// zlib's stream for them, in a CWS whose length field says 108.
const Bytes &huge_cws() {
    static const Bytes file = [] {
        z_stream s{};
        EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes data = compress_zeros([&](const unsigned char *in, size_t n, bool last, Bytes *out) {
            unsigned char buf[65536];
            s.next_in = const_cast<unsigned char *>(in);
            s.avail_in = static_cast<uInt>(n);
            do {
                s.next_out = buf;
                s.avail_out = sizeof buf;
                deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
                out->insert(out->end(), buf, buf + (sizeof buf - s.avail_out));
            } while (s.avail_out == 0);
        });
        deflateEnd(&s);
        return with_header("CWS", 10, 108, data);
    }();
    return file;
}

// liblzma's raw data for them with an end marker, in a ZWS whose length field is too small to
// be tried, so that only the data's end marker can end it.
const Bytes &huge_zws() {
    static const Bytes file = [] {
        lzma_options_lzma opt{};
        EXPECT_FALSE(lzma_lzma_preset(&opt, 0));
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream s = LZMA_STREAM_INIT;
        EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
        Bytes data = compress_zeros([&](const unsigned char *in, size_t n, bool last, Bytes *out) {
            unsigned char buf[65536];
            s.next_in = in;
            s.avail_in = n;
            lzma_ret ret = LZMA_OK;
            do {
                s.next_out = buf;
                s.avail_out = sizeof buf;
                ret = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
                out->insert(out->end(), buf, buf + (sizeof buf - s.avail_out));
            } while (s.avail_out == 0 || (last && ret == LZMA_OK));
        });
        lzma_end(&s);
        return zws_with(13, 4, lzma_properties(0, opt.dict_size), data);
    }();
    return file;
}

// Each run writes 4 GiB into its staged file before it is stopped.
class Huge : public Sandbox {
  protected:
    void SetUp() override {
        Sandbox::SetUp();
        struct statvfs fs {};
        ASSERT_EQ(statvfs(tmp.c_str(), &fs), 0);
        if (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (uint64_t{6} << 30)) {
            GTEST_SKIP() << "less than 6 GiB free for the staged files";
        }
    }
};

const char *const too_large_out = "Error while decompressing: the movie does not fit in 4 GiB\n";

TEST_F(Huge, CwsThatDecodesPast4GiB) {
    put("a.swf", huge_cws());
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"-d", "a.swf", "b.swf"}, {"-r", "a.swf"}}) {
        RunResult r = run(args, RunOptions{});
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, too_large_out) << args[1];
        EXPECT_FALSE(exists("b.swf"));
        EXPECT_EQ(get("a.swf"), huge_cws());
    }
}

TEST_F(Huge, ZwsThatDecodesPast4GiB) {
    put("a.swf", huge_zws());
    RunResult r = run({"a.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, too_large_out);
    EXPECT_EQ(get("a.swf"), huge_zws());
}

// A sparse uncompressed file one byte longer than a length field can tell.
TEST_F(Sandbox, UncompressedPast4GiB) {
    put("a.swf", with_header("FWS", 13, 0, {}));
    ASSERT_EQ(truncate(path("a.swf").c_str(), (off_t{4} << 30)), 0);
    for (const char *option : {"-c", "-z"}) {
        RunResult r = run({option, "a.swf", "b.swf"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, "Error while compressing: the movie does not fit in 4 GiB\n") << option;
        EXPECT_FALSE(exists("b.swf"));
    }
}

// The bound exactly: a sparse uncompressed file of the longest length a field can tell is
// checked and compressed; one byte more is refused by the check as by the converters above.
TEST_F(Sandbox, UncompressedAtTheBound) {
    put("a.swf", with_header("FWS", 13, 0xFFFFFFFF, {}));
    ASSERT_EQ(truncate(path("a.swf").c_str(), off_t{0xFFFFFFFF}), 0);
    RunResult r = run({"-t", "a.swf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "a.swf: warning: 4294967280 bytes after the End tag\n");
    r = run({"-1", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes b = get("b.swf");
    ASSERT_GE(b.size(), 8U);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), with_header("CWS", 13, 0xFFFFFFFF, {}));
    ASSERT_EQ(truncate(path("a.swf").c_str(), off_t{0x100000000}), 0);
    r = run({"-t", "a.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.swf: the movie does not fit in 4 GiB\n");
}

} // namespace

namespace {

// A ZIP whose one member begins as a movie and inflates past 4 GiB from a few MiB: its reading
// stops at the archive's bound, reads no byte of it to disk, and names the member's number.
TEST_F(Sandbox, ArchiveThatInflatesPast4GiB) {
    const std::string script = R"(
import zipfile
with zipfile.ZipFile("bomb.zip", "w", compression=zipfile.ZIP_DEFLATED) as z:
    with z.open("bomb.swf", "w", force_zip64=True) as m:
        m.write(b"FWS\x0d\xff\xff\xff\xff" + bytes(1 << 20))
        zeros = bytes(64 << 20)
        for _ in range(66):
            m.write(zeros)
)";
    std::string command = "cd '" + dir + "' && /usr/bin/python3 -c '" + script + "'";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "python3 cannot make the archive";
    }
    RunResult r = run({"-t", "bomb.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bomb.zip: the archive stopped at member 1: too much data\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
