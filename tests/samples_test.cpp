// Hostile samples for -t, -l and --scan: what a scan costs and what it calls a movie, pseudo
// files, CPU limits, large LZMA dictionaries, and the names that lines show.
#include "harness.h"

#include <cstring>
#include <lzma.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using ::operator<<;

Bytes le32(uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// The number in "the scan stopped at byte N: ..." of `err`, or -1.
long long stopped_at(const std::string &err) {
    const std::string marker = "the scan stopped at byte ";
    size_t at = err.find(marker);
    return at == std::string::npos ? -1 : std::stoll(err.substr(at + marker.size()));
}

// A scan's work is bounded by what it reads as well as by what it decodes: candidates that each
// fail at once, or that each read the rest of the file, stop it in proportion to the file's size;
// a dump of real movies among random bytes is scanned whole.
TEST_F(Sandbox, ScanCostsWhatTheFileHolds) {
    Bytes repeated;
    for (int i = 0; i < 65536; i++) {
        repeated = repeated + bytes_of("CWS\x01");
    }
    put("repeated.bin", repeated);
    RunResult r = run({"-t", "--scan", "repeated.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("repeated.bin: the scan stopped at byte ", 0), 0U) << r.err;
    const std::string end = ": too much overlapping data\n";
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;

    // 2,000 uncompressed candidates, each claiming the 8 MiB after it.
    const size_t run_length = 8 << 20;
    Bytes heads;
    for (int i = 0; i < 2000; i++) {
        heads = heads + bytes_of("FWS\x0a") +
                le32(static_cast<uint32_t>(run_length + size_t{8} * static_cast<size_t>(2000 - i)));
    }
    put("overlapping.bin", heads + Bytes(run_length, 0));
    r = run({"-t", "--scan", "overlapping.bin"});
    EXPECT_EQ(r.status, 1);
    long long at = stopped_at(r.err);
    // Stopped after a few candidates of 8 MiB each, not after 4 GiB of them.
    EXPECT_GE(at, 0) << r.err;
    EXPECT_LT(at, 8 * 100) << r.err;

    const Bytes fws = fws_file(tagged_body(1));
    const Bytes cws = cws_file(tagged_body(2));
    const Bytes zws = zws_file(tagged_body(3), 6, 13);
    Bytes dump;
    std::vector<size_t> offsets;
    for (int i = 0; i < 12; i++) {
        dump = dump + random_bytes(5000, static_cast<unsigned>(i + 40));
        offsets.push_back(dump.size());
        dump = dump + (i % 3 == 0 ? fws : i % 3 == 1 ? cws : zws);
    }
    put("dump.bin", dump + random_bytes(5000, 99));
    r = run({"-tv", "--scan", "dump.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (size_t offset : offsets) {
        expected += "dump.bin@" + std::to_string(offset) + ": OK\n";
    }
    EXPECT_EQ(r.out, expected);
}

// A candidate inside a larger file is a movie only when it is wholly there: its extent within
// the file, its tags or its decoded body ending at its declared length, its LZMA data where its
// length field says. Text that holds a signature is no movie; every version that -t reads is
// found.
TEST_F(Sandbox, ScanFindsOnlyMoviesThatAreThere) {
    const Bytes body = tagged_body(5);
    const Bytes noise = random_bytes(3000, 17);
    struct Sample {
        const char *name;
        Bytes inside;
        bool movie;
    };
    Bytes zws = zws_file(body, 6, 13);
    Bytes zws_long_field = zws;
    zws_long_field[8] = static_cast<unsigned char>(zws_long_field[8] + 40);
    const std::vector<Sample> samples = {
        {"text", bytes_of("the FWS, CWS and GFX10 forms, as ZWS\x0d and CFX\x02 are, store movies"),
         false},
        {"past_the_end", fws_file(body, 10, static_cast<long long>(body.size()) + 8 + 20000),
         false},
        {"bytes_after_end", fws_file(body + Bytes(40, 0x11)), false},
        {"longer_declared", cws_file(body, 9, 10, static_cast<long long>(body.size()) + 8 + 5),
         false},
        {"lzma_field_too_long", zws_long_field, false},
        {"version_51", fws_file(body, 51), true},
        {"version_0", cws_file(body, 9, 0), true},
        {"zws", zws, true},
    };
    for (const Sample &s : samples) {
        SCOPED_TRACE(s.name);
        put("s.bin", noise + s.inside + noise);
        RunResult r = run({"-tv", "--scan", "s.bin"});
        if (s.movie) {
            EXPECT_EQ(r.out, "s.bin@3000: OK\n") << r.err;
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "s.bin: no SWF movie found\n");
            EXPECT_EQ(r.status, 1);
        }
    }
    // A file that is the movie from its first byte is judged as -t judges it, warnings and all.
    put("whole.swf", fws_file(body, 10, static_cast<long long>(body.size()) + 8 + 20000));
    RunResult r = run({"-t", "--scan", "whole.swf"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("whole.swf@0: warning: the header gives"), std::string::npos) << r.err;
}

// A movie whose signature lies across two of the scan's read pieces is found.
TEST_F(Sandbox, ScanAcrossItsPieces) {
    const Bytes movie = fws_file(tagged_body(13));
    for (size_t at : {size_t{65533}, size_t{65534}, size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(at);
        put("big.bin", Bytes(at, 0x20) + movie + Bytes(70000, 0x20));
        RunResult r = run({"-tv", "--scan", "big.bin"});
        EXPECT_EQ(r.out, "big.bin@" + std::to_string(at) + ": OK\n") << r.err;
    }
}

// A failure that says nothing of the data is the file's error, not "no movie": here an LZMA
// dictionary that the address space cannot hold.
TEST_F(Sandbox, ScanThatCannotCheckSaysWhy) {
    if (SWFCONV_SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    }
    Bytes movie = zws_file(tagged_body(6), 6, 13);
    for (int i = 0; i < 4; i++) {
        movie[13 + i] = static_cast<unsigned char>((64U << 20) >> (8 * i));
    }
    put("dump.bin", random_bytes(100, 3) + movie);
    RunOptions opts;
    opts.address_space = 48 << 20;
    RunResult r = run({"-t", "--scan", "dump.bin"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dump.bin: not enough memory for the LZMA dictionary\n");
}

// The per-file CPU budget holds for a scan, whose candidates are checked in the worker: six
// candidates of most of a second each are more than a budget of one second (two at most, as the
// worker's own time is rounded up to whole seconds).
TEST_F(Sandbox, ScanKeepsTheCpuBudget) {
    const Bytes bomb = zeros_movie(300);
    Bytes dump;
    for (int i = 0; i < 6; i++) {
        dump = dump + random_bytes(1000, static_cast<unsigned>(i)) + bomb;
    }
    put("dump.bin", dump);
    put("a.swf", fws_file(tagged_body(7)));
    RunOptions opts;
    opts.cpu_soft_limit = 1;
    RunResult r = run({"-t", "--scan", "dump.bin", "a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    const std::string last = "dump.bin: the check ended by signal 24 (CPU time limit exceeded)\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
}

// Under a plain CPU limit (soft = hard), every file is charged its own time only: sixteen good
// movies of a fifth of a second each, more than the limit together, all pass.
TEST_F(Sandbox, HardCpuLimitBlamesNoGoodFile) {
    put("m.swf", zeros_movie(80));
    std::vector<std::string> args = {"-t"};
    for (int i = 0; i < 16; i++) {
        args.push_back("m.swf");
    }
    RunOptions opts;
    opts.cpu_limit = 2;
    RunResult r = run(args, opts);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err.find("ended by signal"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
}

// A Linux projector whose section table has more entries than any player's is no projector: its
// table is not read, and the file is judged as any file.
TEST_F(Sandbox, ProjectorTableOfTooManyEntries) {
    const Bytes movie = fws_file(tagged_body(8));
    auto elf = [&](uint32_t sections) {
        // A 32-bit header whose section count is in the first section's size (e_shnum 0).
        Bytes e = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
        e.resize(16, 0);
        auto le16 = [](unsigned v) {
            return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        };
        e = e + le16(2) + le16(3) + le32(1) + le32(0x8048000) + le32(0) + le32(52) + le32(0) +
            le16(52) + le16(0) + le16(0) + le16(40) + le16(0) + le16(0);
        Bytes table(static_cast<size_t>(sections) * 40, 0);
        const Bytes count = le32(sections);
        std::copy(count.begin(), count.end(), table.begin() + 20);
        const Bytes magic = {0x56, 0x34, 0x12, 0xFA};
        return e + table + le32(static_cast<uint32_t>(movie.size())) + magic + movie;
    };
    put("player", elf(65536));
    RunResult r = run({"-tv", "player"});
    EXPECT_EQ(r.out, "player: OK\n") << r.err;
    put("player", elf(65537));
    r = run({"-tv", "player"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "player: not an SWF file\n");
}

// A file of the kernel's pseudo file systems is not a regular file, and is never read; the
// user's own descriptors keep their meaning.
TEST_F(Sandbox, PseudoFilesAreNotRegular) {
    RunResult r = run({"-t", "/proc/self/status", "/proc/version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/proc/self/status: not a regular file\n/proc/version: not a regular file\n");
    r = run({"-d", "/proc/version", "out.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while opening: Illegal seek : /proc/version\n");
    EXPECT_FALSE(exists("out.swf"));
    put("a.swf", fws_file(tagged_body(9)));
    RunOptions opts;
    opts.stdin_path = path("a.swf");
    r = run({"-tv", "/proc/self/fd/0"}, opts);
    EXPECT_EQ(r.out, "/proc/self/fd/0: OK\n") << r.err;
}

// A read that fails is said as such, naming the input; nothing is written. (The input is the
// fifth descriptor the program opens, after the output's folder, the temporary folder, the
// staged file and the look-up of its name.)
TEST_F(Sandbox, ReadErrorOfTheInput) {
    put("a.swf", fws_file(tagged_body(14)));
    RunOptions opts;
    opts.failing_reads_from = 4;
    RunResult r = run({"a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Read error: Input/output error : a.swf\n");
    EXPECT_FALSE(exists("b.swf"));
    EXPECT_TRUE(leftovers().empty());
}

// An LZMA movie whose matches reach further back than 64 MiB decodes with the dictionary that
// its header asks for.
TEST_F(Sandbox, LzmaDictionaryBeyond64MiB) {
    const Bytes noise = random_bytes(1 << 20, 21);
    Bytes body = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 1, 0};
    body = body + swf_tag(2, noise + Bytes(size_t{70} << 20, 0) + noise, true) + swf_tag(0, {});
    const uint32_t dict = 128U << 20;
    const Bytes data = lzma_raw(body, 6, dict);
    const Bytes movie =
        zws_with(13, static_cast<uint32_t>(body.size() + 8), lzma_properties(6, dict), data);
    put("far.swf", movie);
    RunResult r = run({"-tv", "far.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "far.swf: OK\n");
    r = run({"-d", "far.swf", "flat.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("flat.swf"), fws_file(body, 13));
    EXPECT_TRUE(leftovers().empty());
}

// The option word and letter of a usage error are escaped like names, on a terminal or not.
TEST_F(Sandbox, UsageErrorsEscapeWhatTheyQuote) {
    RunResult r = run({"--\x1b]0;owned\x07", "a.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage_error("unrecognized option '--\\x1b]0;owned\\x07'"));
    r = run({"-t\x01", "a.swf"});
    EXPECT_EQ(r.err, "swfconv: invalid option -- \\x01\n" + usage_text());
    r = run({"-tq", "a.swf"});
    EXPECT_EQ(r.err, "swfconv: invalid option -- q\n" + usage_text());
}

// --stdout stages its result without a name, so that even SIGKILL leaves nothing in TMPDIR; and
// an input that is a FIFO gets the conversion form's message, with its name.
TEST_F(Sandbox, StdoutStagesNothingNamed) {
    put("a.swf", fws_file(tagged_body(10, 200000)));
    write_bytes(path("../out.bin"), {});
    RunOptions opts;
    opts.stdout_path = path("../out.bin");
    opts.stop_at.nr = SYS_sendfile;
    Running running = start({"--stdout", "a.swf"}, opts);
    ASSERT_TRUE(running.stopped);
    // The whole result is staged by now, and has no name that a SIGKILL could leave behind.
    EXPECT_TRUE(leftovers().empty());
    resume(running);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("../out.bin")), cws_file(tagged_body(10, 200000)));

    ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
    RunOptions to_file;
    to_file.stdout_path = path("../out.bin");
    r = run({"-d", "--stdout", "p"}, to_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while opening: Illegal seek : p\n");
    r = run({"-d", "--stdout", "missing.swf"}, to_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while opening: No such file or directory : missing.swf\n");
}

// The list's totals add up with --scan: a movie found inside a file is stored in its own bytes,
// which its row's File column gives.
TEST_F(Sandbox, ListTotalsOfAScan) {
    const Bytes fws = fws_file(tagged_body(11));
    const Bytes cws = cws_file(tagged_body(12));
    put("dump.bin", random_bytes(700, 5) + fws + random_bytes(300, 6) + cws + random_bytes(90, 7));
    RunResult r = run({"-l", "--scan", "dump.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) {
            row.push_back(w);
        }
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 4U) << r.out;
    EXPECT_EQ(rows[1][2], std::to_string(fws.size()));
    EXPECT_EQ(rows[2][2], std::to_string(cws.size()));
    EXPECT_EQ(rows[3][0], std::to_string(fws.size() + cws.size())) << r.out;
}

} // namespace
