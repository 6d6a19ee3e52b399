// Hostile and careless callers of the modes that read and of the children: a killed parent, an
// ignored SIGCHLD, a closed standard output, a CPU limit, a small address space, an output that
// is one of the process's own descriptors, and what a narrow terminal shows.
#include "harness.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using ::operator<<;

const Bytes end_tag = swf_tag(0, {});
const Bytes body = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0} +
                   swf_tag(2, make_body(3000, 81)) + swf_tag(1, {}) + end_tag;
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);

// A parent killed by SIGKILL takes its worker with it, and the --smallest child too.
TEST_F(Sandbox, KilledParentTakesItsChildren) {
    RunOptions opts;
    int writer = hold_stdin(opts);
    Running running = start({"-t", "-"}, opts);
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(running.pid, SIGKILL), 0);
    finish_program(running);
    for (int i = 0; i < 10000 && process_runs(worker); i++) {
        usleep(1000);
    }
    EXPECT_FALSE(process_runs(worker)) << "the worker outlived its parent";
    close(writer);

    put("a.swf", fws_file(make_body(3000000, 5)));
    running = start({"--smallest", "a.swf", "b.swf"});
    pid_t child = child_in_call(running.pid);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(running.pid, SIGKILL), 0);
    finish_program(running);
    for (int i = 0; i < 10000 && process_runs(child); i++) {
        usleep(1000);
    }
    EXPECT_FALSE(process_runs(child)) << "the compressor outlived its parent";
    // SIGKILL leaves the staged file: nothing can remove it.
    for (const std::string &name : leftovers()) {
        unlink((tmp + "/" + name).c_str());
    }
}

// A caller that ignores SIGCHLD (inherited across exec) breaks no child.
TEST_F(Sandbox, IgnoredSigchld) {
    put("a.swf", fws);
    RunOptions opts;
    opts.ignore_sigchld = true;
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-l", "a.swf"}, {"-t", "a.swf"}, {"--smallest", "a.swf", "b.swf"}}) {
        RunResult r = run(args, opts);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    EXPECT_TRUE(exists("b.swf"));
}

// Where standard output is what was asked for, a closed one fails at its first line; where it
// only carries size lines, closing it silences them.
TEST_F(Sandbox, ClosedStandardOutputOfTheProduct) {
    put("a.swf", fws);
    RunOptions opts;
    opts.closed = {1};
    for (const auto &args : std::vector<std::vector<std::string>>{{"-l", "a.swf"},
                                                                  {"-l", "--json", "a.swf"},
                                                                  {"-tv", "a.swf"},
                                                                  {"--help"},
                                                                  {"--version"}}) {
        RunResult r = run(args, opts);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Write error: Bad file descriptor\n") << args[0];
    }
    RunResult r = run({"-t", "a.swf"}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = run({"a.swf"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("a.swf"), cws);
}

// A soft CPU limit is a budget for each file: a decompression bomb costs its own check, and files
// that each stay within the budget all pass, however long they take together.
TEST_F(Sandbox, CpuLimitIsABudgetPerFile) {
    put("bomb.swf", zeros_movie(3000));
    put("a.swf", fws);
    RunOptions opts;
    opts.cpu_soft_limit = 1;
    RunResult r = run({"-tv", "bomb.swf", "a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bomb.swf: the check ended by signal 24 (CPU time limit exceeded)\n");
    EXPECT_EQ(r.out, "a.swf: OK\n");

    if (SWFCONV_SANITIZED) {
        return;
    }
    // Each about a fifth of a second here, together more than the budget.
    put("m.swf", zeros_movie(80));
    std::vector<std::string> args = {"-t"};
    for (int i = 0; i < 6; i++) {
        args.push_back("m.swf");
    }
    r = run(args, opts);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2) << r.err;
}

// Memory that runs out is named, and never aborts the run: at the smallest address space in
// which the program lists one uncompressed movie, a compressed one and a long list of records
// either work or say what ran out.
TEST_F(Sandbox, SmallAddressSpace) {
    if (SWFCONV_SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    }
    put("a.swf", fws);
    put("b.swf", cws);
    rlim_t low = 1 << 20;
    rlim_t high = 256 << 20;
    RunOptions opts;
    while (high - low > (64 << 10)) {
        opts.address_space = (low + high) / 2;
        (run({"-l", "a.swf"}, opts).status == 0 ? high : low) = opts.address_space;
    }
    opts.address_space = high;
    std::vector<std::string> args = {"-l", "--json", "b.swf"};
    for (int i = 0; i < 2000; i++) {
        args.push_back("a.swf");
    }
    for (const auto &list : {std::vector<std::string>{"-l", "b.swf"}, args}) {
        RunResult r = run(list, opts);
        EXPECT_NE(r.status, 134) << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        EXPECT_TRUE(
            r.status == 0 ||
            (r.status == 1 && (r.err.find("not enough memory\n") != std::string::npos ||
                               r.err.find("Cannot allocate memory\n") != std::string::npos)))
            << r.status << ": " << r.err;
    }
}

// A ZWS read from a pipe is copied whole before it is decoded: a failure still knows its size.
TEST_F(Sandbox, FailingLzmaStreamHasItsSize) {
    Bytes zws = zws_file(body);
    Bytes bad = cut(zws, zws.size() - 10);
    RunOptions opts;
    opts.stdin_pipe = std::string(bad.begin(), bad.end());
    RunResult r = run({"-l", "--json", "-"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"file_size\":" + std::to_string(bad.size()) + ","), std::string::npos)
        << r.out;
}

// The --smallest child ended by a signal that is not how memory runs out is named.
TEST_F(Sandbox, SmallestChildEndedBySignal) {
    put("a.swf", fws_file(make_body(3000000, 5)));
    Running running = start({"--smallest", "a.swf", "b.swf"});
    pid_t child = child_in_call(running.pid);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGTERM), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while compressing: the compressor ended by signal 15 (Terminated)\n");
    EXPECT_FALSE(exists("b.swf"));
    EXPECT_TRUE(leftovers().empty());
}

// An output that is one of the process's own descriptors, directly or through links, is refused
// with or without -f, and nothing is replaced.
TEST_F(Sandbox, OutputThroughProcfs) {
    put("in.swf", cws);
    ASSERT_EQ(symlink("/proc/self/fd/1", path("out.swf").c_str()), 0);
    ASSERT_EQ(symlink("out.swf", path("again.swf").c_str()), 0);
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"-d", "in.swf", "/dev/stdout"},
                                               {"-f", "-d", "in.swf", "/proc/self/fd/1"},
                                               {"-f", "-d", "in.swf", "out.swf"},
                                               {"-f", "-d", "in.swf", "again.swf"}}) {
        RunResult r = run(args, {});
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.err, "File checking: Not a regular file : " + args.back() + "\n");
        EXPECT_EQ(r.out, "");
    }
    struct stat st {};
    ASSERT_EQ(lstat(path("out.swf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// On a narrow terminal every redraw of the progress line fits in one row.
TEST_F(Sandbox, ProgressLineFitsTheTerminal) {
    put("m.swf", zeros_movie(1000));
    int status = -1;
    std::string shown = on_a_terminal(dir, {"-t", "m.swf"}, "xterm", &status, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << shown;
    const std::string erase = "\r\033[K";
    size_t lines = 0;
    for (size_t at = shown.find(erase); at != std::string::npos;) {
        size_t next = shown.find(erase, at + erase.size());
        std::string line = shown.substr(at + erase.size(), next - at - erase.size());
        if (line.find("iB") != std::string::npos) {
            lines++;
            EXPECT_LE(line.size(), 29U) << line;
        }
        at = next;
    }
    EXPECT_GT(lines, 0U) << shown;
}

// The table shows a stage of 31-bit fields as numbers, never in exponent form.
TEST_F(Sandbox, WideStageInTheTable) {
    Bytes movie = swf_rect(31, -1000000000, 6000000, -20, 16843000) + Bytes{0, 24, 1, 0} + end_tag;
    put("w.swf", fws_file(movie));
    RunResult r = run({"-l", "w.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 50300000x842151 "), std::string::npos) << r.out;
}

// What a terminal shows around the progress line: an error after it, the size lines on the same
// terminal, a signal while it is shown, and nothing at all for a run shorter than a second.
TEST_F(Sandbox, TerminalAroundTheProgressLine) {
    const std::string erase = "\r\033[K";
    Bytes cut_movie = zeros_movie(1500);
    cut_movie.resize(cut_movie.size() - 6);
    put("cut.swf", cut_movie);
    TerminalRun run = start_on_a_terminal(dir, {"-t", "cut.swf"}, true);
    int status = finish_on_a_terminal(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << run.shown;
    EXPECT_NE(run.shown.find(" MiB/s "), std::string::npos) << run.shown;
    const std::string error = erase + "cut.swf: truncated zlib data\r\n";
    ASSERT_GT(run.shown.size(), error.size());
    EXPECT_EQ(run.shown.substr(run.shown.size() - error.size()), error) << run.shown;

    // A compression whose last size line follows the progress line, both on the terminal.
    put("big.swf", with_header("FWS", 10, 0, {}));
    ASSERT_EQ(truncate(path("big.swf").c_str(), off_t{1500} << 20), 0);
    run = start_on_a_terminal(dir, {"-1", "big.swf", "out.swf"}, false);
    status = finish_on_a_terminal(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.shown;
    EXPECT_EQ(run.shown.rfind("Uncompressed size: 1572863996\r\n", 0), 0U) << run.shown;
    size_t last = run.shown.rfind("Compressed size: ");
    ASSERT_NE(last, std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find(" MiB/s "), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.substr(last - erase.size(), erase.size()), erase) << run.shown;
    EXPECT_EQ(run.shown.substr(run.shown.size() - 2), "\r\n") << run.shown;

    // SIGTERM while the line is shown: the handler erases it, and the run ends by the signal.
    run = start_on_a_terminal(dir, {"-t", "cut.swf"}, true);
    ASSERT_TRUE(wait_for_text(run, " MiB/s ")) << run.shown;
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    status = finish_on_a_terminal(run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << run.shown;
    EXPECT_EQ(run.shown.substr(run.shown.size() - erase.size()), erase) << run.shown;

    // A run shorter than a second shows nothing.
    put("a.swf", fws);
    run = start_on_a_terminal(dir, {"-t", "a.swf"}, true);
    status = finish_on_a_terminal(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(run.shown, "");
}

// A worker ended during a scan, on a candidate it checks itself: the movies found so far, then
// the error for the file, then the next file, checked by a new worker.
TEST_F(Sandbox, WorkerEndedDuringAScan) {
    const Bytes noise = random_bytes(2000, 13);
    put("dump.bin", noise + fws + noise + cws + noise + zeros_movie(3000) + noise);
    Running running = start({"-tv", "--scan", "dump.bin", "a.swf"});
    put("a.swf", fws);
    // Once the two movies are out, the worker is on the slow candidate.
    wait_for_lines(running, 2);
    pid_t worker = child_in_call(running.pid);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dump.bin@2000: OK\ndump.bin@" + std::to_string(4000 + fws.size()) +
                         ": OK\na.swf@0: OK\n");
    EXPECT_EQ(r.err, "dump.bin: the check ended by signal 9 (Killed)\n");
}

} // namespace
