// "--each": every file converted on its own, in place or below an output folder, with the lines
// in the operands' order, a failed file's own line, and the run going on.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ::operator<<;

const Bytes body = tagged_body(21, 20000);
const Bytes fws = fws_file(body);
const Bytes fws13 = fws_file(body, 13);
const Bytes cws1 = cws_file(body, 1);
const Bytes cws9 = cws_file(body, 9);

// One operand converted in place by --each with `args`: what it becomes.
struct EachCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    Bytes result;
};

class EachInPlace : public Sandbox, public ::testing::WithParamInterface<EachCase> {};

const char *form_of(const Bytes &b) {
    return b[0] == 'F' ? "FWS" : b[0] == 'C' ? "CWS" : "ZWS";
}

TEST_P(EachInPlace, ConvertsAsTheOneFileFormWould) {
    const EachCase &c = GetParam();
    put("a.swf", c.input);
    std::vector<std::string> args = {"--each", "-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("a.swf");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("a.swf: ") + form_of(c.input) + " " +
                         std::to_string(c.input.size()) + " -> " + form_of(c.result) + " " +
                         std::to_string(c.result.size()) + "\n");
    EXPECT_EQ(r.err, "1 converted, 0 failed, 0 skipped (" + std::to_string(c.input.size()) +
                         " -> " + std::to_string(c.result.size()) + " bytes)\n");
    EXPECT_EQ(get("a.swf"), c.result);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, EachInPlace,
    ::testing::Values(
        EachCase{"toggle_compresses", fws, {}, cws9},
        EachCase{"toggle_decompresses", cws1, {}, fws},
        EachCase{"toggle_decompresses_lzma", zws_file(body, 6), {}, fws13},
        EachCase{"r_alone_is_level_9", cws1, {"-r"}, cws9},
        EachCase{"level_recompresses", cws9, {"-3"}, cws_file(body, 3)},
        EachCase{"c_is_level_9", cws1, {"-c"}, cws9},
        EachCase{"d_decompresses", cws1, {"-d"}, fws},
        EachCase{"d_leaves_an_uncompressed_file", fws, {"-d"}, fws},
        EachCase{"z_makes_lzma", fws13, {"-z", "-6"}, zws_file(body, 6)},
        EachCase{"f_with_toggle", fws, {"-f"}, cws9}),
    RowName());
// clang-format on

// A file that fails has its own line, with the one-file form's message after its name; the
// files after it are converted, and nothing the one-file forms print on standard output is.
TEST_F(Sandbox, FailedFileAmongGoodOnes) {
    put("a.swf", fws);
    put("cut.swf", cut(cws9, 200));
    put("c.swf", cws1);
    put("ro.swf", fws, 0444);
    put("copy.swf", cut(cws9, 200));
    RunResult alone = run({"copy.swf"});
    ASSERT_EQ(alone.status, 1);
    RunResult r = run({"--each", "a.swf", "cut.swf", "missing.swf", "c.swf", "ro.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cut.swf: " + alone.err +
                         "missing.swf: Error while opening: No such file or directory : "
                         "missing.swf\n"
                         "ro.swf: File checking: Permission denied : ro.swf\n");
    EXPECT_EQ(get("a.swf"), cws9);
    EXPECT_EQ(get("cut.swf"), cut(cws9, 200));
    EXPECT_EQ(get("c.swf"), fws);
    EXPECT_EQ(get("ro.swf"), fws);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // Forced, a file that may not be written is converted, as "-r -f" converts it.
    r = run({"--each", "-f", "ro.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("ro.swf"), cws9);
    EXPECT_EQ(mode_of("ro.swf"), 0444);
}

// The records of --each: one a line, a failure among them with its error and no line of its own.
TEST_F(Sandbox, EachRecords) {
    put("a.swf", fws);
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    put("out/b.swf", fws);
    put("b.swf", cws1);
    RunResult r =
        run({"--each", "--json", "-r", "-d", "--output-dir=out", "a.swf", "b.swf", "gone.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\"file\":\"a.swf\",\"output\":\"out/a.swf\",\"from\":\"FWS\",\"to\":\"FWS\","
              "\"file_size\":" +
                  std::to_string(fws.size()) + ",\"output_size\":" + std::to_string(fws.size()) +
                  ",\"skipped\":false,\"error\":null,\"repairs\":[]}\n"
                  "{\"file\":\"b.swf\",\"output\":\"out/b.swf\",\"from\":null,\"to\":null,"
                  "\"file_size\":null,\"output_size\":null,\"skipped\":false,"
                  "\"error\":\"File is exist: out/b.swf\",\"repairs\":[]}\n"
                  "{\"file\":\"gone.swf\",\"output\":\"out/gone.swf\",\"from\":null,\"to\":null,"
                  "\"file_size\":null,\"output_size\":null,\"skipped\":false,"
                  "\"error\":\"Error while opening: No such file or directory : gone.swf\","
                  "\"repairs\":[]}\n");
    EXPECT_EQ(get("out/a.swf"), fws);

    r = run({"--each", "--json", "--skip-existing", "--output-dir=out", "b.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"file\":\"b.swf\",\"output\":\"out/b.swf\",\"from\":null,\"to\":null,"
                     "\"file_size\":null,\"output_size\":null,\"skipped\":true,\"error\":null,"
                     "\"repairs\":[]}\n");
}

// The output folder mirrors the operands' paths: nested, absolute and "./" ones, with the
// folders made; a ".." one and a clash are their files' failures, and the run goes on.
TEST_F(Sandbox, OutputFolderMirrorsTheOperands) {
    ASSERT_EQ(mkdir(path("movies").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("movies/deep").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    put("movies/a.swf", cws1);
    put("movies/deep/b.swf", cws9);
    put("c.swf", fws);
    put("abs.swf", cws1);
    const std::string absolute = path("abs.swf");
    RunResult r = run({"--each", "-d", "--output-dir=out", "movies/a.swf", "movies/deep/b.swf",
                       "./c.swf", absolute, "movies/../c.swf", "c.swf", "movies//a.swf"},
                      RunOptions{});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "movies/../c.swf: cannot be placed under the output folder\n"
                     "c.swf: has the same output as ./c.swf\n"
                     "movies//a.swf: has the same output as movies/a.swf\n");
    EXPECT_EQ(get("out/movies/a.swf"), fws);
    EXPECT_EQ(get("out/movies/deep/b.swf"), fws);
    EXPECT_EQ(get("out/c.swf"), fws);
    EXPECT_EQ(get("out" + absolute), fws);
    // The inputs are left as they are; the new folders have the umask's mode.
    EXPECT_EQ(get("movies/a.swf"), cws1);
    EXPECT_EQ(get("c.swf"), fws);
    EXPECT_EQ(mode_of("out/movies/deep"), 0755);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // An output that exists: refused, replaced with -f, or skipped.
    put("out/c.swf", cws9);
    r = run({"--each", "-d", "--output-dir=out", "c.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "c.swf: File is exist: out/c.swf\n");
    EXPECT_EQ(get("out/c.swf"), cws9);
    r = run({"--each", "-v", "--skip-existing", "--output-dir=out", "c.swf", "movies/a.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "0 converted, 0 failed, 2 skipped (0 -> 0 bytes)\n");
    EXPECT_EQ(get("out/c.swf"), cws9);
    r = run({"--each", "-f", "--output-dir=out", "c.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out/c.swf"), cws9);
    r = run({"--each", "-f", "-d", "--output-dir=out", "c.swf"});
    EXPECT_EQ(get("out/c.swf"), fws);

    // The folder itself must exist, before any work.
    r = run({"--each", "--output-dir=none", "c.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File checking: No such file or directory : none\n");
    EXPECT_FALSE(exists("none"));
}

// Another user plants a link in the output tree: nothing is written through it, and that file
// fails alone.
TEST_F(Sandbox, LinkPlantedInTheOutputTree) {
    ASSERT_EQ(mkdir(path("movies").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("victim").c_str(), 0755), 0);
    put("movies/a.swf", cws1);
    put("b.swf", cws1);
    ASSERT_EQ(symlink("../victim", path("out/movies").c_str()), 0);
    ASSERT_EQ(symlink("../victim/b.swf", path("out/b.swf").c_str()), 0);
    RunResult r = run({"--each", "--output-dir=out", "movies/a.swf", "b.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "movies/a.swf: File checking: Not a directory : out/movies/a.swf\n"
                     "b.swf: File is exist: out/b.swf\n");
    EXPECT_FALSE(exists("victim/a.swf"));
    EXPECT_FALSE(exists("victim/b.swf"));
    // Forced, the link itself is replaced, and what it points to is never written.
    put("victim/b.swf", cws9);
    r = run({"--each", "-f", "--output-dir=out", "b.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("victim/b.swf"), cws9);
    EXPECT_EQ(get("out/b.swf"), fws);
}

// A folder stands for the files below it that the mode reads, found by their first bytes, in
// the bytes' order; dot files, links and other files are left out without a line.
TEST_F(Sandbox, RecursiveFolders) {
    for (const char *d : {"m", "m/B", "m/a", "m/.hidden"}) {
        ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
    }
    put("m/z.swf", cws1);
    put("m/B/x.bin", fws);
    put("m/a/y", cws1);
    put("m/a.swf", fws);
    put("m/.dot.swf", fws);
    put("m/.hidden/h.swf", fws);
    put("m/notes.txt", bytes_of("just text\n"));
    put("m/cut.swf", cut(cws1, 100));
    ASSERT_EQ(symlink("z.swf", path("m/link.swf").c_str()), 0);
    ASSERT_EQ(symlink("a", path("m/linked").c_str()), 0);

    RunResult r = run({"-t", "-v", "--recursive", "m"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "m/B/x.bin: OK\nm/a/y: OK\nm/a.swf: OK\nm/z.swf: OK\n");
    EXPECT_EQ(r.err, "m/cut.swf: truncated zlib data\n");

    r = run({"--each", "-v", "-d", "--recursive", "m/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "m/B/x.bin: FWS " + std::to_string(fws.size()) + " -> FWS " +
                         std::to_string(fws.size()) + "\nm/a/y: CWS " +
                         std::to_string(cws1.size()) + " -> FWS " + std::to_string(fws.size()) +
                         "\nm/a.swf: FWS " + std::to_string(fws.size()) + " -> FWS " +
                         std::to_string(fws.size()) + "\nm/z.swf: CWS " +
                         std::to_string(cws1.size()) + " -> FWS " + std::to_string(fws.size()) +
                         "\n");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1).rfind("m/cut.swf: ", 0), 0U) << r.err;
    EXPECT_EQ(get("m/z.swf"), fws);
    EXPECT_EQ(get("m/a/y"), fws);
    EXPECT_EQ(get("m/.dot.swf"), fws);
    EXPECT_EQ(leftovers(path("m")), std::vector<std::string>{});

    // Without it, a folder is what it is today.
    r = run({"-t", "m"});
    EXPECT_EQ(r.err, "m: Is a directory\n");
    r = run({"--each", "m"});
    EXPECT_EQ(r.err, "m: File checking: Not a regular file : m\n");
}

// The names of a list, from a file or a pipe, after the command line's: a missing one fails, an
// empty one has its own line, and a last name without its NUL counts.
TEST_F(Sandbox, NamesFromAList) {
    put("a.swf", fws);
    put("b.swf", cws1);
    const std::string list = std::string("b.swf\0missing.swf\0\0a.swf", 25);
    put("list", bytes_of(list));
    for (bool from_pipe : {false, true}) {
        SCOPED_TRACE(from_pipe ? "pipe" : "file");
        RunOptions opts;
        if (from_pipe) {
            opts.stdin_pipe = list;
        }
        RunResult r =
            run({"-t", "-v", from_pipe ? "--files0-from=-" : "--files0-from=list", "a.swf"}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "a.swf: OK\nb.swf: OK\na.swf: OK\n");
        EXPECT_EQ(r.err, "missing.swf: No such file or directory\n"
                         "--files0-from: an empty name at entry 3\n");
    }
    RunResult r = run({"--each", "--files0-from=list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing.swf: Error while opening: No such file or directory : "
                     "missing.swf\n--files0-from: an empty name at entry 3\n");
    EXPECT_EQ(get("a.swf"), cws9);
    EXPECT_EQ(get("b.swf"), fws);
    r = run({"-t", "--files0-from=nolist"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while opening: No such file or directory : nolist\n");
}

// The options of the runs over many files are usage errors anywhere else.
TEST_F(Sandbox, ManyFilesUsageErrors) {
    put("a.swf", fws);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--output-dir=o", "a.swf"}, needs("--output-dir", "--each")},
        {{"-t", "--output-dir=o", "a.swf"}, needs("--output-dir", "--each")},
        {{"--each", "--skip-existing", "a.swf"}, needs("--skip-existing", "--output-dir")},
        {{"--recursive", "a.swf"}, needs("--recursive", "--each, -t or -l")},
        {{"-j", "2", "a.swf", "b.swf"}, needs("-j", "--each, -t or -l")},
        {{"--each", "-t", "a.swf"}, cannot_with("--each", "-t")},
        {{"--each", "--stdout", "a.swf"}, cannot_with("--each", "--stdout")},
        {{"--each"}, usage_error("no file named")},
        {{"-t", "-j", "1025", "a.swf"},
         usage_error("-j takes a number of workers from 0 to 1024 (0: one for each processor)")},
        {{"-t", "--jobs=x", "a.swf"},
         usage_error("-j takes a number of workers from 0 to 1024 (0: one for each processor)")},
    };
    for (const auto &[args, err] : cases) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, err) << args[0];
    }
    EXPECT_EQ(get("a.swf"), fws);
}

// Many workers keep the operands' order, whichever worker dies and whenever: every file has its
// one line, in order, the one a killed worker was on its failure.
TEST_F(Sandbox, OrderKeptWhenAWorkerIsKilled) {
    std::vector<std::string> args = {"-t", "-v", "-j", "4"};
    for (int i = 0; i < 60; i++) {
        std::string name = "m" + std::to_string(100 + i) + ".swf";
        put(name, i % 7 == 3 ? zeros_movie(4) : cws_file(tagged_body(static_cast<unsigned>(i))));
        args.push_back(name);
    }
    for (size_t after : {0U, 5U, 20U, 40U}) {
        RunOptions opts;
        opts.merge_output = true;
        Running running = start(args, opts);
        ASSERT_TRUE(after == 0 || wait_for_lines(running, after));
        pid_t worker = child_in_call(running.pid);
        if (worker > 0) {
            kill(worker, SIGKILL);
        }
        RunResult r = finish_program(running);
        SCOPED_TRACE(after);
        std::istringstream lines(r.out);
        std::vector<std::string> named;
        size_t lost = 0;
        for (std::string line; std::getline(lines, line);) {
            std::string what = line.substr(line.find(':'));
            if (what.rfind(": warning: ", 0) == 0) {
                continue;
            }
            named.push_back(line.substr(0, line.find(':')));
            if (what != ": OK") {
                EXPECT_EQ(what, ": the check ended by signal 9 (Killed)");
                lost++;
            }
        }
        EXPECT_LE(lost, 1U);
        std::vector<std::string> all(args.begin() + 4, args.end());
        EXPECT_EQ(named, all) << r.out;
        // The large movies each have a warning.
        EXPECT_EQ(r.status, lost == 0 ? 2 : 1);
    }
}

// A worker that dies costs the file it was on, and a fresh one converts the rest.
TEST_F(Sandbox, KilledConversionWorker) {
    put("a.swf", cws1);
    const Bytes big = zeros_movie(300);
    put("big.swf", big);
    put("c.swf", cws1);
    Running running = start({"--each", "-d", "-j", "1", "a.swf", "big.swf", "c.swf"});
    bool staged = false;
    for (int i = 0; i < 20000 && !staged; i++) {
        staged = !leftovers().empty() && get("a.swf") == fws;
        if (!staged) {
            usleep(500);
        }
    }
    ASSERT_TRUE(staged);
    pid_t worker = child_in_call(running.pid);
    ASSERT_GT(worker, 0);
    kill(worker, SIGKILL);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "big.swf: the conversion ended by signal 9 (Killed)\n");
    EXPECT_EQ(get("big.swf"), big);
    EXPECT_EQ(get("c.swf"), fws);
}

// A worker killed as soon as it has made its staged file leaves nothing behind: the name was kept
// where the parent finds it before the file was made.
TEST_F(Sandbox, WorkerKilledAsItMakesItsStagedFile) {
    put("a.swf", cws1);
    put("b.swf", cws1);
    RunOptions opts;
    opts.kill_worker_after = {SYS_openat, 2, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC};
    Running running = start({"--each", "-d", "-j", "1", "a.swf", "b.swf"}, opts);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.swf: the conversion ended by signal 9 (Killed)\n");
    EXPECT_EQ(get("a.swf"), cws1);
    EXPECT_EQ(get("b.swf"), fws);
}

// An interrupt ends the workers and removes every staged file; every input is whole, converted
// or as it was.
TEST_F(Sandbox, InterruptLeavesNothingStaged) {
    std::vector<std::string> args = {"--each", "-d", "-j", "2"};
    const Bytes big = zeros_movie(200);
    for (int i = 0; i < 6; i++) {
        std::string name = "m" + std::to_string(i) + ".swf";
        put(name, i % 2 == 0 ? cws1 : big);
        args.push_back(name);
    }
    Running running = start(args);
    // Once a worker has staged a result of a large movie.
    bool staged = false;
    for (int i = 0; i < 20000 && !staged; i++) {
        staged = !leftovers().empty();
        if (!staged) {
            usleep(500);
        }
    }
    ASSERT_TRUE(staged);
    kill(running.pid, SIGINT);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    for (int i = 0; i < 6; i++) {
        std::string name = "m" + std::to_string(i) + ".swf";
        Bytes now = get(name);
        if (i % 2 == 0) {
            EXPECT_TRUE(now == cws1 || now == fws) << name;
        } else {
            EXPECT_TRUE(now == big || now.size() == 200U * 1024 * 1024 + 8) << name;
        }
    }
}

// The parent's memory does not grow with the operands: 100,000 long names from a list cost what
// a thousand do.
TEST_F(Sandbox, ManyNamesInFixedMemory) {
    if (SWFCONV_SANITIZED) {
        GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
    }
    auto list_of = [](int count) {
        std::string list;
        for (int i = 0; i < count; i++) {
            list += std::string(200, 'n') + std::to_string(i) + ".swf";
            list.push_back('\0');
        }
        return list;
    };
    put("few", bytes_of(list_of(1000)));
    put("many", bytes_of(list_of(100000)));
    RunResult few = run({"-t", "-j", "2", "--files0-from=few"});
    RunResult many = run({"-t", "-j", "2", "--files0-from=many"});
    EXPECT_EQ(few.status, 1);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(std::count(many.err.begin(), many.err.end(), '\n'), 100000);
    EXPECT_LT(many.max_rss_kib, few.max_rss_kib + 4096);
}

} // namespace
