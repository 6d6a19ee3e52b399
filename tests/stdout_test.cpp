// --stdout: one input converted as the pair form would convert it, the result on standard output
// only once it is whole; nothing at all there when the conversion fails.
#include "harness.h"

#include <csignal>
#include <sys/stat.h>

namespace {

using ::operator<<;

// One body goes into all three containers below, so the cases differ in the input's form and the
// options, not in the movie.
const Bytes body = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0} +
                   swf_tag(2, make_body(40000, 31)) + swf_tag(1, {}) + swf_tag(0, {});
const Bytes fws = fws_file(body, 13);
const Bytes cws = cws_file(body, 9, 13);
const Bytes zws = zws_file(body, 6, 13);

// Wraps a movie as the tail of a larger file: stub, movie, a four-byte marker, then the movie's
// length.
Bytes windows(const Bytes &movie) {
    Bytes size;
    for (int i = 0; i < 4; i++) {
        // Lowest byte first, each cast keeping the low 8 bits of the shifted size: 40000 (0x9C40)
        // gives 0x40, 0x9C, 0, 0.
        size.push_back(static_cast<unsigned char>(movie.size() >> (8 * i)));
    }
    // The length counts the movie alone, without the stub or the marker.
    return bytes_of("MZ stub") + movie + Bytes{0x56, 0x34, 0x12, 0xFA} + size;
}

struct StdoutCase {
    const char *name;
    // The whole file as the program meets it, which may hold more than a movie: at_an_offset puts
    // 16 bytes in front, hence its --at=16.
    Bytes input;
    std::vector<std::string> options;
};

// How the input reaches the program.
enum Way { NAMED, STDIN_FILE, STDIN_PIPE, DEV_FD_PIPE };

struct StdoutCaseName {
    std::string operator()(const testing::TestParamInfo<std::tuple<StdoutCase, Way>> &info) const {
        // Indexed by the value of Way, so the order here must follow the enum's.
        static const char *const ways[] = {"named", "stdin_file", "stdin_pipe", "dev_fd_pipe"};
        return std::string(std::get<0>(info.param).name) + "_" + ways[std::get<1>(info.param)];
    }
};

// Combine pairs each case with each way in, so 13 cases make 52 tests.
class Stdout : public Sandbox, public ::testing::WithParamInterface<std::tuple<StdoutCase, Way>> {};

// The program is its own reference: the pair form's result is what --stdout must match, so this
// shows that the two agree, not that either is right.
TEST_P(Stdout, WritesWhatThePairFormWrites) {
    const auto &[c, way] = GetParam();
    put("in.swf", c.input);
    std::vector<std::string> pair = c.options;
    pair.insert(pair.end(), {"in.swf", "expected.swf"});
    RunResult expected = run(pair);
    ASSERT_EQ(expected.status, 0) << expected.err;

    std::vector<std::string> args = c.options;
    args.push_back("--stdout");
    RunOptions opts;
    switch (way) {
    case NAMED:
        args.push_back("in.swf");
        break;
    case STDIN_FILE:
        args.push_back("-");
        // Standard input is a regular file here, which can seek; the pipes of the next two cases
        // cannot.
        opts.stdin_path = path("in.swf");
        break;
    case STDIN_PIPE:
        args.push_back("-");
        // Built from a range, not a C string, so the movie's zero bytes do not end it early.
        opts.stdin_pipe = std::string(c.input.begin(), c.input.end());
        break;
    case DEV_FD_PIPE:
        // Named like a file, yet opening it reaches the pipe on descriptor 0.
        args.push_back("/dev/fd/0");
        opts.stdin_pipe = std::string(c.input.begin(), c.input.end());
        break;
    }
    RunResult r = run(args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_of(r.out), get("expected.swf"));
    EXPECT_TRUE(leftovers().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, Stdout,
    ::testing::Combine(
        ::testing::Values(
            StdoutCase{"compress", fws, {}},
            StdoutCase{"compress_level_1", fws, {"-1"}},
            StdoutCase{"lzma", fws, {"-z", "-3"}},
            StdoutCase{"decompress", cws, {"-d"}},
            StdoutCase{"decompress_lzma", zws, {"-0"}},
            StdoutCase{"smallest", fws, {"--smallest"}},
            StdoutCase{"projector_decompressed", windows(cws), {"-d"}},
            StdoutCase{"projector_extracted", windows(cws), {"--extract"}},
            // -r means what it means in place: whatever the input's form.
            StdoutCase{"recompressed_uncompressed", fws, {"-r", "-d"}},
            StdoutCase{"recompressed_uncompressed_from_cws", cws, {"-r", "-d"}},
            StdoutCase{"recompressed_at_6", cws, {"-r", "-6"}},
            StdoutCase{"recompressed_lzma", zws, {"-r"}},
            StdoutCase{"at_an_offset", bytes_of("some bytes first") + cws + bytes_of("after"), {"-d", "--at=16"}}),
        ::testing::Values(NAMED, STDIN_FILE, STDIN_PIPE, DEV_FD_PIPE)),
    StdoutCaseName());
// clang-format on

// A conversion that fails writes nothing at all on standard output, and leaves nothing staged.
TEST_F(Sandbox, StdoutWritesNothingOnFailure) {
    Bytes corrupt = cws;
    // XOR with 0xFF changes the byte whatever it was, and index 60 lies past the 8-byte header, in
    // the compressed data.
    corrupt[60] ^= 0xFF;
    for (const Bytes &input : {corrupt, cut(cws, cws.size() / 2)}) {
        put("in.swf", input);
        for (bool piped : {false, true}) {
            RunOptions opts;
            if (piped) {
                opts.stdin_pipe = std::string(input.begin(), input.end());
            }
            RunResult r = run({"-d", "--stdout", piped ? "-" : "in.swf"}, opts);
            EXPECT_EQ(r.status, 1);
            // Half a movie could already yield some output, so an empty stream shows that none was
            // passed on early.
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err, "");
            EXPECT_TRUE(leftovers().empty());
        }
    }
}

// A terminal is refused before anything is read; a full device and a reader that goes away end
// the run as a write error or by SIGPIPE, with nothing left behind; the usage errors.
TEST_F(Sandbox, StdoutOutputs) {
    put("in.swf", fws);
    TerminalRun term = start_on_a_terminal(dir, {"--stdout", "in.swf"}, false);
    int status = finish_on_a_terminal(term);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // The terminal turns the newline into a carriage return and newline.
    EXPECT_EQ(term.shown, "Refusing to write a movie to a terminal\r\n");

    RunOptions full;
    // Every write to this device fails with ENOSPC.
    full.stdout_path = "/dev/full";
    RunResult r = run({"--stdout", "in.swf"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: No space left on device\n");
    EXPECT_TRUE(leftovers().empty());

    // Random bytes hardly shrink, so the result stays near 4 MiB, far more than a pipe holds by
    // default.
    put("big.swf", fws_file(random_bytes(4 << 20, 3), 13));
    RunOptions gone;
    gone.stdout_closed_pipe = true;
    r = run({"-1", "--stdout", "big.swf"}, gone);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_TRUE(leftovers().empty());

    RunOptions closed;
    // With descriptor 1 free, the next file opened could take that number; the error expected
    // below shows that the movie did not go into such a file.
    closed.closed = {1};
    r = run({"--stdout", "in.swf"}, closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: Bad file descriptor\n");

    // in.swf exists, so these errors come from the arguments and not from a missing input.
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--stdout"}, usage_error("no file named")},
             {{"--stdout", "in.swf", "out.swf"}, usage_error("--stdout takes one file")},
             {{"-f", "--stdout", "in.swf"}, cannot_with("--stdout", "-f")},
             {{"-t", "--stdout", "in.swf"}, cannot_with("--stdout", "-t")},
             {{"-l", "--stdout", "in.swf"}, cannot_with("--stdout", "-l")}}) {
        r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, expected) << args[0];
        EXPECT_EQ(r.out, "");
    }
    // Elsewhere "-" is still a file's name.
    r = run({"-", "out.swf"});
    // No file has that name here, so the failed open proves that standard input was not read
    // instead.
    EXPECT_EQ(r.err, "Error while opening: No such file or directory : -\n");
}

} // namespace
