// "--smallest": zopfli's own zlib stream, streamed through master blocks, made in a child whose
// failures the parent reports; and where the option may stand.
#include "expect.h"
#include "harness.h"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zopfli/zopfli.h>

namespace {

using ::operator<<;

// What ZopfliCompress makes of `body` in one call, with no limit on block splits.
Bytes zopfli_zlib(const Bytes &body) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.blocksplittingmax = 0;
    unsigned char *out = nullptr;
    size_t size = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, body.data(), body.size(), &out, &size);
    Bytes result(out, out + size);
    free(out);
    return result;
}

// A body with matches everywhere, across master blocks too, and some noise.
Bytes body_of(size_t size) {
    return make_body(size, static_cast<unsigned>(size));
}

class Smallest : public Sandbox, public ::testing::WithParamInterface<size_t> {};

TEST_P(Smallest, IsZopflisStream) {
    const Bytes body = body_of(GetParam());
    put("a.swf", fws_file(body));
    RunResult r = run({"--smallest", "a.swf", "b.swf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes expected =
        with_header("CWS", 10, static_cast<uint32_t>(body.size() + 8), zopfli_zlib(body));
    EXPECT_EQ(r.out, "Uncompressed size: " + std::to_string(body.size() + 4) +
                         "\nCompressed size: " + std::to_string(expected.size() - 4) + "\n");
    EXPECT_EQ(get("b.swf"), expected);
    EXPECT_EQ(zlib_inflate(Bytes(expected.begin() + 8, expected.end())), body);
}

// Empty, one byte, one piece, a few hundred KiB, and the edges of zopfli's master blocks.
INSTANTIATE_TEST_SUITE_P(Bodies, Smallest,
                         ::testing::Values(0, 1, 4096, 300000, 1000000, 1000001, 2500000));

// With "-r" in place, decompressing first; the result is smaller than level 9's.
TEST_F(Sandbox, SmallestInPlace) {
    const Bytes body = body_of(200000);
    const Bytes cws = cws_file(body, 9);
    put("a.swf", cws);
    RunResult r = run({"-r", "--smallest", "a.swf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes expected =
        with_header("CWS", 10, static_cast<uint32_t>(body.size() + 8), zopfli_zlib(body));
    EXPECT_EQ(r.out, decompress_out(cws, static_cast<uint32_t>(body.size() + 8)) +
                         "Uncompressed size: " + std::to_string(body.size() + 4) +
                         "\nCompressed size: " + std::to_string(expected.size() - 4) + "\n");
    EXPECT_EQ(get("a.swf"), expected);
    EXPECT_LT(expected.size(), cws.size());
}

TEST_F(Sandbox, SmallestUsageErrors) {
    put("a.swf", fws_file(body_of(100)));
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--smallest", "a.swf"}, needs("--smallest", "two files, -r or --stdout")},
             {{"--smallest", "-z", "a.swf", "b.swf"}, cannot_with("--smallest", "-z")},
             {{"--smallest", "-d", "a.swf", "b.swf"}, cannot_with("--smallest", "-d")},
             {{"-0", "--smallest", "a.swf", "b.swf"}, cannot_with("--smallest", "-0")},
             {{"--smallest", "-6", "a.swf", "b.swf"}, cannot_with("--smallest", "-6")},
             {{"--smallest", "-t", "a.swf"}, cannot_with("--smallest", "-t")},
             {{"--smallest", "-tv", "a.swf"}, cannot_with("--smallest", "-t")},
             {{"--smallest", "-l", "a.swf"}, cannot_with("--smallest", "-l")},
             {{"--smallest", "--json", "a.swf"}, needs("--json", "-l")},
             {{"--smallest", "--smallest", "a.swf", "b.swf"},
              usage_error("--smallest is given twice")},
             {{"-r", "--smallest", "-z", "a.swf"}, cannot_with("--smallest", "-z")}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, expected) << args[1];
        EXPECT_FALSE(exists("b.swf"));
    }
    RunResult r = run({"--sm", "a.swf", "b.swf"});
    EXPECT_EQ(r.err, "swfconv: unrecognized option '--sm'\n" + usage_text());
    // "-c" and "-f" may stand beside it.
    put("b.swf", bytes_of("old"));
    r = run({"-c", "-f", "--smallest", "a.swf", "b.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--smallest", "a.swf", "c.swf", "-r"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The child's end without a word of its own, by a limit on its memory or by SIGKILL: the run says
// the memory ran out, and nothing is left.
TEST_F(Sandbox, ChildThatRunsOutOfMemory) {
    if (SWFCONV_SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    }
    put("a.swf", fws_file(body_of(1500000)));
    RunOptions opts;
    opts.address_space = 48 << 20;
    RunResult r = run({"--smallest", "a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Uncompressed size: 1500004\n");
    EXPECT_EQ(r.err, "Error while compressing: out of memory\n");
    EXPECT_FALSE(exists("b.swf"));
}

TEST_F(Sandbox, ChildKilled) {
    const Bytes fws = fws_file(body_of(3000000));
    put("a.swf", fws);
    Running running = start({"-r", "--smallest", "a.swf"});
    pid_t child = child_in_call(running.pid);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while compressing: out of memory\n");
    EXPECT_EQ(get("a.swf"), fws);
}

// A signal to the run ends the child too, and leaves nothing.
TEST_F(Sandbox, SmallestInterrupted) {
    const Bytes fws = fws_file(body_of(3000000));
    put("a.swf", fws);
    RunOptions opts;
    opts.hold_at_first_line = true;
    Running running = start({"--smallest", "a.swf", "b.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(exists("b.swf"));
}

// A write error in the child is the parent's "Write error".
TEST_F(Sandbox, SmallestWriteError) {
    put("a.swf", fws_file(random_bytes(200000)));
    RunOptions opts;
    opts.file_size_limit = 50000;
    RunResult r = run({"--smallest", "a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: File too large\n");
    EXPECT_FALSE(exists("b.swf"));
}

} // namespace

namespace {

// A slow run shows its progress on a terminal and erases it; on a pipe, or with TERM=dumb, it
// shows nothing.
TEST_F(Sandbox, ProgressOnATerminal) {
    const Bytes cws = cws_file(body_of(1500000), 1);
    put("a.swf", cws);
    int status = -1;
    std::string shown = on_a_terminal(dir, {"-r", "--smallest", "a.swf"}, "xterm", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("\r\033[Kpass 2/2  block "), std::string::npos) << shown;
    // zopfli reports whole master blocks: the line says which.
    EXPECT_NE(shown.find("block 1/2  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" MiB/s  0:0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("%  "), std::string::npos) << shown;
    const std::string erase = "\r\033[K";
    ASSERT_GE(shown.size(), erase.size());
    EXPECT_EQ(shown.substr(shown.size() - erase.size()), erase) << "the line is left behind";

    put("a.swf", cws);
    EXPECT_EQ(on_a_terminal(dir, {"-r", "--smallest", "a.swf"}, "dumb", &status), "");
    EXPECT_EQ(status, 0);
    put("a.swf", cws);
    RunResult r = run({"-r", "--smallest", "a.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
