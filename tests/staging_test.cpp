// The staged files: permission bits, where they live, and that every way a run ends, failures
// and signals included, leaves none behind and the output as it was.
#include "expect.h"
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::operator<<;

const Bytes body = make_body(20000, 21);
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);

struct ModeCase {
    const char *name;
    std::vector<std::string> args;
    int input_mode;
    mode_t umask;
    const char *result_name;
    int result_mode;
};

class Modes : public Sandbox, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, AreThoseOfTheFileReplacedOrOfANewFile) {
    const ModeCase &c = GetParam();
    put("a.swf", fws, c.input_mode);
    if (std::string(c.args[0]) == "-f") {
        put("b.swf", bytes_of("old"), 0600);
    }
    RunOptions opts;
    opts.umask = c.umask;
    RunResult r = run(c.args, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(c.result_name), c.result_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Modes,
    ::testing::Values(ModeCase{"new_umask_022", {"a.swf", "b.swf"}, 0600, 022, "b.swf", 0644},
                      ModeCase{"new_umask_027", {"a.swf", "b.swf"}, 0600, 027, "b.swf", 0640},
                      ModeCase{"new_umask_077", {"a.swf", "b.swf"}, 0644, 077, "b.swf", 0600},
                      ModeCase{
                          "forced_keeps_old", {"-f", "a.swf", "b.swf"}, 0644, 022, "b.swf", 0600},
                      ModeCase{"toggle_keeps_0640", {"a.swf"}, 0640, 022, "a.swf", 0640},
                      ModeCase{"toggle_keeps_0755", {"a.swf"}, 0755, 077, "a.swf", 0755},
                      ModeCase{"recompress_keeps_0604", {"-r", "a.swf"}, 0604, 022, "a.swf", 0604}),
    RowName());

// Converting another user's file in place as root keeps its owner and group.
TEST_F(Sandbox, InPlaceKeepsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a file to another user";
    }
    put("a.swf", fws, 0640);
    ASSERT_EQ(chown(path("a.swf").c_str(), 1234, 5678), 0);
    RunResult r = run({"a.swf"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(path("a.swf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234U);
    EXPECT_EQ(st.st_gid, 5678U);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_EQ(get("a.swf"), cws);
}

// The output's folder is checked before the input is read: one that does not exist, or that
// this user may not create a file in, ends the run at once (the missing input is never met).
TEST_F(Sandbox, OutputFolderCheckedFirst) {
    RunResult r = run({"missing.swf", "no/such/b.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File checking: No such file or directory : no/such/b.swf\n");
    EXPECT_TRUE(leftovers().empty());
    if (geteuid() != 0) {
        return;
    }
    // As another user, a folder of root's.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("roots").c_str(), 0755), 0);
    RunOptions other;
    other.uid = 1500;
    other.gid = 1500;
    other.tmpdir = root + "/othertmp";
    ASSERT_EQ(mkdir(other.tmpdir.c_str(), 0777), 0);
    r = run({"missing.swf", "roots/b.swf"}, other);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File checking: Permission denied : roots/b.swf\n");
    EXPECT_FALSE(exists("roots/b.swf"));
}

TEST_F(Sandbox, MissingTemporaryDirectory) {
    put("a.swf", fws);
    RunOptions opts;
    opts.tmpdir = root + "/absent";
    RunResult r = run({"a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't create temp file: No such file or directory\n");
    EXPECT_EQ(get("a.swf"), fws);
}

TEST_F(Sandbox, TemporaryDirectoryWithTrailingSlashes) {
    put("a.swf", fws);
    RunOptions opts;
    opts.tmpdir = tmp + "//";
    RunResult r = run({"a.swf", "b.swf"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("b.swf"), cws);
}

TEST_F(Sandbox, DirectoryAsInput) {
    ASSERT_EQ(mkdir(path("d.swf").c_str(), 0755), 0);
    RunResult r = run({"d.swf", "b.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while opening: Is a directory : d.swf\n");
    EXPECT_FALSE(exists("b.swf"));
}

// The program is held at its first line on standard output, a pipe that is full, once its staged
// file exists; every signal whose default action ends the process must delete that file first
// and end the process by the same signal. SIGPIPE comes from closing that pipe, as when the
// output goes to `head`.
class Interrupted : public Sandbox, public ::testing::WithParamInterface<int> {
  protected:
    Running start_held(const std::vector<std::string> &args, bool ignore_sighup = false) {
        RunOptions opts;
        opts.hold_at_first_line = true;
        opts.ignore_sighup = ignore_sighup;
        Running running = start(args, opts);
        EXPECT_TRUE(wait_until_held(running));
        std::vector<std::string> staged = leftovers();
        EXPECT_EQ(staged.size(), 1U);
        if (!staged.empty()) {
            struct stat st {};
            EXPECT_EQ(stat((tmp + "/" + staged[0]).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600U) << "a staged file is private while it is written";
        }
        return running;
    }
};

TEST_P(Interrupted, LeavesNothingBehind) {
    int sig = GetParam();
    put("in.swf", fws);
    Bytes before = bytes_of("the old output\n");
    put("out.swf", before);
    Running running = start_held({"-f", "in.swf", "out.swf"});
    if (sig == SIGPIPE) {
        close(running.held);
        running.held = -1;
    } else {
        ASSERT_EQ(kill(running.pid, sig), 0);
    }
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, sig) << sigabbrev_np(sig);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("out.swf"), before);
}

// A hang-up that was ignored when the program started (nohup) stays ignored.
TEST_F(Interrupted, IgnoredHangUpStaysIgnored) {
    put("in.swf", fws);
    Running running = start_held({"in.swf", "out.swf"}, true);
    ASSERT_EQ(kill(running.pid, SIGHUP), 0);
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(exists("out.swf"));
}

// Interrupted while the first stage of a recompression is written: both staged files go.
TEST_F(Interrupted, FirstStageOfARecompression) {
    put("a.swf", cws_file(body, 1));
    RunOptions opts;
    opts.hold_at_first_line = true;
    Running running = start({"-r", "a.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    EXPECT_EQ(leftovers().size(), 2U) << "the staged result and the first stage";
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(get("a.swf"), cws_file(body, 1));
}

std::vector<int> cleanup_signals() {
    std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                             SIGUSR2, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) {
        sigs.push_back(sig);
    }
    return sigs;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(cleanup_signals()),
                         [](const auto &info) {
                             const char *name = sigabbrev_np(info.param);
                             return name != nullptr ? std::string(name)
                                                    : "RT" + std::to_string(info.param);
                         });

// Many instances in one directory at once: no clash of staged names, nothing left behind.
TEST_F(Sandbox, ManyAtOnce) {
    const int count = 32;
    std::vector<Bytes> bodies;
    bodies.reserve(count);
    std::vector<Running> runs;
    for (int i = 0; i < count; i++) {
        bodies.push_back(
            make_body(50000 + static_cast<size_t>(i) * 1000, static_cast<unsigned>(i)));
        std::string name = "m" + std::to_string(i) + ".swf";
        put(name, i % 2 == 0 ? fws_file(bodies[i]) : cws_file(bodies[i], 1));
    }
    runs.reserve(count);
    for (int i = 0; i < count; i++) {
        runs.push_back(start({"-r", "m" + std::to_string(i) + ".swf"}));
    }
    for (int i = 0; i < count; i++) {
        RunResult r = finish_program(runs[i]);
        EXPECT_EQ(r.status, 0) << i << ": " << r.err;
        EXPECT_EQ(get("m" + std::to_string(i) + ".swf"), cws_file(bodies[i], 9)) << i;
    }
}

} // namespace
