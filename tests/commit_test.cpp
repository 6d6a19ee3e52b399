// The commit as a hostile user or an unlucky moment meets it: names swapped while the program is
// stopped at a chosen point, a signal at the rename, a lost size line, groups that cannot be
// kept. Whatever happens to a name, no file but the program's own is changed, and no result is
// published with less protection than its source had.
#include "expect.h"
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using ::operator<<;

const Bytes body = make_body(30000, 71);
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);
const Bytes newer = fws_file(make_body(20000, 72));

// The unprivileged attacker, and the other user whose file they would like root to give them.
const int attacker = 1500;
const int victim = 1600;
const int victim_group = 1700;

struct stat status_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The sandbox's working directory belongs to another user (the attacker, or a user who runs the
// program), who may reach it; the rest of the sandbox is root's.
class OtherUser : public Sandbox {
  protected:
    void SetUp() override {
        Sandbox::SetUp();
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to set up another user's files and to act as that user";
        }
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.c_str(), attacker, attacker), 0);
    }

    // The one staged file beside the output.
    std::string staged_beside() const {
        std::vector<std::string> staged = leftovers(dir);
        EXPECT_EQ(staged.size(), 1U);
        return staged.empty() ? "" : staged[0];
    }
};

// The attacker's directory is set-group-ID, so the staged file is made in it; while the program
// is stopped, the staged name becomes a hard link to the victim's file, or a FIFO.
TEST_F(OtherUser, StagedNameSwappedBeforeTheCommit) {
    for (const std::string swap : {"ln -f ../victim.swf", "rm -f NAME && mkfifo"}) {
        const std::string victim_file = root + "/victim.swf";
        write_bytes(victim_file, bytes_of("the victim's own\n"), 0660);
        ASSERT_EQ(chown(victim_file.c_str(), victim, victim_group), 0);
        ASSERT_EQ(chmod(dir.c_str(), 02755), 0);
        put("a.swf", fws);
        ASSERT_EQ(chown(path("a.swf").c_str(), attacker, attacker), 0);

        RunOptions opts;
        opts.hold_at_first_line = true;
        opts.timeout_seconds = 10;
        Running running = start({"a.swf"}, opts);
        ASSERT_TRUE(wait_until_held(running));
        std::string name = staged_beside();
        std::string command = swap;
        size_t at = command.find("NAME");
        if (at != std::string::npos) {
            command.replace(at, 4, name);
        }
        // A hard link needs write access to its target: the attacker is in the victim's group.
        ASSERT_EQ(run_as(attacker, victim_group, "cd " + dir + " && " + command + " " + name), 0);
        RunResult r = finish_program(running);
        ASSERT_FALSE(r.timed_out) << swap << ": the program blocked";
        EXPECT_EQ(r.status, 1) << swap;
        EXPECT_EQ(r.err, "Staged file was replaced: a.swf\n") << swap;
        struct stat st = status_of(victim_file);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(victim)) << swap;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(victim_group)) << swap;
        EXPECT_EQ(st.st_mode & 07777, 0660U) << swap;
        EXPECT_EQ(read_bytes(victim_file), bytes_of("the victim's own\n")) << swap;
        EXPECT_EQ(get("a.swf"), fws) << swap;
        // The attacker's name is theirs to remove.
        ASSERT_EQ(unlink(path(name).c_str()), 0);
    }
}

// A directory component is a link to a directory only root may enter while the movie is read,
// and the attacker's own directory by the commit: the result stays where the movie was read.
TEST_F(OtherUser, DirectorySwappedBeforeTheCommit) {
    const std::string vault = root + "/vault";
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    write_bytes(vault + "/a.swf", fws, 0644);
    ASSERT_EQ(symlink(vault.c_str(), path("d").c_str()), 0);
    ASSERT_EQ(lchown(path("d").c_str(), attacker, attacker), 0);

    RunOptions opts;
    opts.hold_at_first_line = true;
    Running running = start({"d/a.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    ASSERT_EQ(run_as(attacker, -1, "cd " + dir + " && rm d && mkdir d"), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, compress_out(body));
    EXPECT_EQ(read_bytes(vault + "/a.swf"), cws);
    EXPECT_EQ(leftovers(path("d")), std::vector<std::string>{});
    EXPECT_FALSE(exists("d/a.swf")) << "the secret reached the attacker's directory";
}

// An editor saves a newer version over the movie while it is converted in place, by a rename or
// by writing the same file: the newer version stays.
TEST_F(Sandbox, NewerVersionSavedWhileConvertingInPlace) {
    for (bool rename_over : {true, false}) {
        put("a.swf", fws, 0640);
        RunOptions opts;
        opts.hold_at_first_line = true;
        Running running = start({"-r", "-1", "a.swf"}, opts);
        ASSERT_TRUE(wait_until_held(running));
        if (rename_over) {
            put("saved.swf", newer, 0640);
            ASSERT_EQ(rename(path("saved.swf").c_str(), path("a.swf").c_str()), 0);
        } else {
            int fd = open(path("a.swf").c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
        RunResult r = finish_program(running);
        EXPECT_EQ(r.status, 1) << rename_over;
        EXPECT_EQ(r.err, "File changed while converting: a.swf\n") << rename_over;
        EXPECT_EQ(get("a.swf"), rename_over ? newer : fws + bytes_of("x")) << rename_over;
    }
}

// A signal that comes at the rename waits until the result has its owner and mode, and then
// ends the run with the result published as it should be.
TEST_F(Sandbox, SignalAtTheRename) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a file to another user";
    }
    put("a.swf", fws, 0640);
    ASSERT_EQ(chown(path("a.swf").c_str(), 1234, 5678), 0);
    RunOptions opts;
    // glibc makes a renameat2 without flags a plain renameat.
    opts.stop_at.nr = SYS_renameat;
    Running running = start({"a.swf"}, opts);
    resume(running, SIGTERM);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(get("a.swf"), cws);
    struct stat st = status_of(path("a.swf"));
    EXPECT_EQ(st.st_uid, 1234U);
    EXPECT_EQ(st.st_gid, 5678U);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}

// The input is replaced right after the probe has read its header: the converter reads the file
// the probe judged, never the one that now has its name.
TEST_F(Sandbox, InputSwappedAfterTheProbe) {
    put("in.swf", fws);
    RunOptions opts;
    // The probe's read of the 8-byte header.
    opts.stop_at = {SYS_read, 2, 8};
    Running running = start({"in.swf", "out.swf"}, opts);
    put("other.swf", cws);
    ASSERT_EQ(rename(path("other.swf").c_str(), path("in.swf").c_str()), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, compress_out(body));
    EXPECT_EQ(get("out.swf"), cws);
}

// The input is opened as a path first, and the file it named is then opened through that
// descriptor: a link to a movie, made a link to a device while the program is stopped between
// the two steps, leaves the device without an open, and the movie first looked at is read.
TEST_F(Sandbox, LinkSwappedForADeviceBeforeTheOpen) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device node";
    }
    put("a.swf", fws);
    ASSERT_EQ(mknod(path("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(symlink("a.swf", path("in.swf").c_str()), 0);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path("dev").c_str(), IN_OPEN), 0);
    RunOptions opts;
    // The open for reading that follows the look-up.
    opts.stop_at = {SYS_openat, 2, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK};
    Running running = start({"in.swf", "out.swf"}, opts);
    ASSERT_TRUE(running.stopped);
    ASSERT_EQ(unlink(path("in.swf").c_str()), 0);
    ASSERT_EQ(symlink("dev", path("in.swf").c_str()), 0);
    RunResult r = finish_program(running);
    alignas(inotify_event) char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the device was opened";
    close(watch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.swf"), cws);
}

// In place, a file saved over the movie meanwhile with the same size and the same modification
// time, only its inode new, is still newer than what was converted, and stays.
TEST_F(Sandbox, SavedMeanwhileWithTheSameSizeAndTime) {
    put("a.swf", fws);
    struct stat before = status_of(path("a.swf"));
    RunOptions opts;
    opts.hold_at_first_line = true;
    Running running = start({"a.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    Bytes saved = fws;
    saved[20] ^= 0xFF;
    put("saved.swf", saved);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path("saved.swf").c_str(), times, 0), 0);
    ASSERT_EQ(rename(path("saved.swf").c_str(), path("a.swf").c_str()), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File changed while converting: a.swf\n");
    EXPECT_EQ(get("a.swf"), saved);
    EXPECT_TRUE(leftovers().empty());
}

// The staged name swapped while the rename is under way, after every check before it: the check
// right after the rename finds that the output is not the result, and says so.
TEST_F(Sandbox, StagedNameSwappedAtTheRename) {
    put("a.swf", fws);
    RunOptions opts;
    // glibc makes a renameat2 without flags a plain renameat.
    opts.stop_at.nr = SYS_renameat;
    Running running = start({"a.swf"}, opts);
    ASSERT_TRUE(running.stopped);
    std::vector<std::string> staged = leftovers();
    ASSERT_EQ(staged.size(), 1U);
    write_bytes(tmp + "/planted", bytes_of("planted"));
    ASSERT_EQ(rename((tmp + "/planted").c_str(), (tmp + "/" + staged[0]).c_str()), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Staged file was replaced: a.swf\n");
    EXPECT_TRUE(leftovers().empty());
}

// Standard output that takes nothing: the lost size lines fail the run before anything is
// published, in every form that ends with status 0.
struct LostCase {
    const char *name;
    std::vector<std::string> args;
};

class LostOutput : public Sandbox, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostOutput, IsAWriteError) {
    const LostCase &c = GetParam();
    put("fws.swf", fws);
    put("cws.swf", cws);
    RunOptions opts;
    opts.stdout_path = "/dev/full";
    RunResult r = run(c.args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error: No space left on device\n");
    EXPECT_FALSE(exists("out.swf"));
    EXPECT_EQ(get("fws.swf"), fws);
    EXPECT_EQ(get("cws.swf"), cws);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LostOutput,
    ::testing::Values(LostCase{"pair", {"fws.swf", "out.swf"}}, LostCase{"in_place", {"cws.swf"}},
                      LostCase{"recompress_uncompressed", {"-r", "-d", "fws.swf"}},
                      LostCase{"copy", {"-r", "-d", "fws.swf", "out.swf"}},
                      LostCase{"help", {"--help"}}, LostCase{"version", {"--version"}}),
    RowName());

// A new output gets the group that any new file in its directory gets.
TEST_F(Sandbox, NewOutputInASetGroupIdDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a directory to any group";
    }
    put("a.swf", fws);
    ASSERT_EQ(mkdir(path("shared").c_str(), 0775), 0);
    ASSERT_EQ(chown(path("shared").c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), 02775), 0);
    RunResult r = run({"a.swf", "shared/b.swf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("shared/b.swf"), cws);
    EXPECT_EQ(status_of(path("shared/b.swf")).st_gid, 4242U);
    EXPECT_EQ(leftovers(path("shared")), std::vector<std::string>{});
}

// A user who is not root recompresses another's file in a directory they may write: the group
// cannot be kept, so it gets no more than everybody else had, and no set-ID bit survives.
TEST_F(OtherUser, GroupThatCannotBeKept) {
    ASSERT_EQ(chown(tmp.c_str(), attacker, attacker), 0);
    for (auto [before, after] : {std::pair{0664, 0644}, std::pair{06775, 0755}}) {
        put("a.swf", fws);
        ASSERT_EQ(chown(path("a.swf").c_str(), 0, 50), 0);
        ASSERT_EQ(chmod(path("a.swf").c_str(), static_cast<mode_t>(before)), 0);
        RunOptions opts;
        opts.uid = attacker;
        opts.gid = attacker;
        RunResult r = run({"-r", "-f", "a.swf"}, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get("a.swf"), cws);
        struct stat st = status_of(path("a.swf"));
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(attacker));
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(attacker));
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(after)) << std::oct << before;
    }
}

// The result keeps the access and modification times of the movie it was made from, to the
// nanosecond, in every form that writes one; "-r" through both of its stages.
struct TimesCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    const char *result_name;
};

class Times : public Sandbox, public ::testing::WithParamInterface<TimesCase> {};

TEST_P(Times, AreKept) {
    const TimesCase &c = GetParam();
    put("a.swf", c.input);
    put("old.swf", bytes_of("replaced"));
    const struct timespec past[2] = {{981173106, 123456789}, {917924706, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a.swf").c_str(), past, 0), 0);
    // Taken before the run, which may change the access time by reading.
    struct stat before = status_of(path("a.swf"));
    RunResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat after = status_of(path(c.result_name));
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

const Bytes fws13 = fws_file(body, 13);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, Times,
    ::testing::Values(
        TimesCase{"pair", fws, {"a.swf", "b.swf"}, "b.swf"},
        TimesCase{"pair_decompress", cws, {"-d", "a.swf", "b.swf"}, "b.swf"},
        TimesCase{"pair_replacing", fws, {"-f", "a.swf", "old.swf"}, "old.swf"},
        TimesCase{"toggle", cws, {"a.swf"}, "a.swf"},
        TimesCase{"recompress_in_place", cws_file(body, 1), {"-r", "a.swf"}, "a.swf"},
        TimesCase{"recompress_pair", cws_file(body, 1, 13), {"-r", "-z", "a.swf", "b.swf"}, "b.swf"},
        TimesCase{"lzma", fws13, {"-z", "a.swf", "b.swf"}, "b.swf"},
        TimesCase{"copy", fws, {"-r", "-d", "a.swf", "b.swf"}, "b.swf"}),
    RowName());
// clang-format on

// A user who may write and search a directory but not read it converts a movie in it in place:
// the directory is opened only to resolve names, which needs no more.
TEST_F(OtherUser, DirectoryThatCannotBeRead) {
    ASSERT_EQ(chown(tmp.c_str(), attacker, attacker), 0);
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    put("d/a.swf", fws);
    ASSERT_EQ(chown(path("d/a.swf").c_str(), attacker, attacker), 0);
    ASSERT_EQ(chown(path("d").c_str(), attacker, attacker), 0);
    ASSERT_EQ(chmod(path("d").c_str(), 0300), 0);
    RunOptions opts;
    opts.uid = attacker;
    opts.gid = attacker;
    RunResult r = run({"d/a.swf"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(chmod(path("d").c_str(), 0755), 0);
    EXPECT_EQ(get("d/a.swf"), cws);
}

} // namespace
