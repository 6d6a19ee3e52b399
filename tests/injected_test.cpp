// System calls of the commit made to fail, one row each: the message, the status, what the output
// is afterwards, and what is left of the staged file.
#include "harness.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ::operator<<;

const Bytes body = make_body(30000, 71);
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);
const Bytes old_output = bytes_of("the old output\n");

enum Result {
    NO_OUTPUT,  // out.swf does not exist
    OLD_OUTPUT, // out.swf is the file that was there before
    NEW_OUTPUT, // out.swf is the result
};

struct InjectedCase {
    const char *name;
    std::vector<std::pair<long, int>> failing_calls;
    bool replacing;  // out.swf exists before, and -f is given
    std::string err; // "STAGED" stands for the staged file's path
    Result result;
    int mode = 0;             // of a new result
    bool staged_left = false; // the staged name is left, as a second link to the result
    // In place instead: the arguments, whose output is a.swf, the input.
    std::vector<std::string> in_place = {};
};

class Injected : public Sandbox, public ::testing::WithParamInterface<InjectedCase> {};

TEST_P(Injected, FailsAsItSays) {
    const InjectedCase &c = GetParam();
    put("a.swf", fws);
    if (c.replacing) {
        put("out.swf", old_output);
    }
    RunOptions opts;
    opts.failing_calls = c.failing_calls;
    std::vector<std::string> args = {"a.swf", "out.swf"};
    if (c.replacing) {
        args.insert(args.begin(), "-f");
    }
    const std::string output = c.in_place.empty() ? "out.swf" : "a.swf";
    const Bytes &old = c.in_place.empty() ? old_output : fws;
    if (!c.in_place.empty()) {
        args = c.in_place;
    }
    RunResult r = run(args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Uncompressed size: " + std::to_string(fws.size() - 4) +
                         "\nCompressed size: " + std::to_string(cws.size() - 4) + "\n");
    // The staged file's name is random: the message must name it where the row says.
    std::string expected = c.err;
    size_t at = expected.find("STAGED");
    if (at != std::string::npos) {
        const std::string staged = tmp + "/swf";
        ASSERT_EQ(r.err.compare(at, staged.size(), staged), 0) << r.err;
        expected.replace(at, 6, r.err.substr(at, staged.size() + 6));
    }
    EXPECT_EQ(r.err, expected);
    if (c.result == NO_OUTPUT) {
        EXPECT_FALSE(exists(output));
    } else {
        EXPECT_EQ(get(output), c.result == OLD_OUTPUT ? old : cws);
    }
    if (c.result == NEW_OUTPUT) {
        EXPECT_EQ(mode_of(output), c.mode);
    }
    std::vector<std::string> left = leftovers();
    if (c.staged_left) {
        ASSERT_EQ(left.size(), 1U);
        struct stat st {};
        ASSERT_EQ(stat(path("out.swf").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2U);
        ASSERT_EQ(unlink((tmp + "/" + left[0]).c_str()), 0);
    } else {
        EXPECT_TRUE(left.empty());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Commit, Injected,
    ::testing::Values(
        // A flush that fails before a file is replaced leaves the old file as it was.
        InjectedCase{"flush", {{SYS_fsync, EIO}}, true, "Can't rename file name: Input/output error\nSTAGED\nout.swf\n", OLD_OUTPUT},
        // The same in place, where the movie itself is what a crash must not lose.
        InjectedCase{"flush_in_place", {{SYS_fsync, EIO}}, false, "Can't rename file name: Input/output error\nSTAGED\na.swf\n", OLD_OUTPUT, 0, false, {"a.swf"}},
        InjectedCase{"flush_recompressing", {{SYS_fsync, EIO}}, false, "Can't rename file name: Input/output error\nSTAGED\na.swf\n", OLD_OUTPUT, 0, false, {"-r", "a.swf"}},
        // Times that cannot be set fail the run before anything is published.
        InjectedCase{"times", {{SYS_utimensat, EPERM}}, true, "Can't set the times: Operation not permitted : out.swf\n", OLD_OUTPUT},
        // Only a file system that does not know the no-replace rename is worth the link.
        InjectedCase{"rename_and_link", {{SYS_renameat2, EPERM}, {SYS_linkat, EPERM}}, false, "Can't rename file name: Operation not permitted\nSTAGED\nout.swf\n", NO_OUTPUT},
        // The result is in place when its mode cannot be set: it says so, and stays private.
        InjectedCase{"permissions", {{SYS_fchmod, EPERM}}, false, "Can't set permissions: Operation not permitted : out.swf\n", NEW_OUTPUT, 0600},
        // The link of the fallback is made but the staged name cannot be removed: the result is
        // in place with its mode, and the run says what is left; the clean-up met the same
        // refusal.
        InjectedCase{"staged_name_kept", {{SYS_renameat2, EINVAL}, {SYS_unlinkat, EPERM}}, false, "Can't remove the staged name: Operation not permitted : STAGED\n", NEW_OUTPUT, 0644, true}),
    RowName());
// clang-format on

} // namespace
