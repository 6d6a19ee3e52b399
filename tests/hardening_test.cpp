// What a careless or a hostile caller can do around a run: closed standard streams, symbolic
// links, files that are not regular, a file that appears or changes meanwhile, bytes that would be
// dropped without a word. Nothing may be lost, corrupted or exposed.
#include "expect.h"
#include "harness.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using ::operator<<;

const Bytes body = make_body(30000, 41);
// The body has 30000 bytes, so the correct length field is 30008, the number the trailing-data
// cases spell out.
const Bytes fws = fws_file(body);
const Bytes cws = cws_file(body);
// Packed at level 1, so that a recompression at the default level 9 has to change the file.
const Bytes cws1 = cws_file(body, 1);
const Bytes old_output = bytes_of("the old output\n");

// Leaves a socket file at `where`. The ASSERT macros return from this helper only, so a caller
// carries on after a failure here.
void make_socket(const std::string &where) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The comparison is strict because the copy below also takes
    // the terminating zero.
    ASSERT_LT(where.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, where.c_str(), where.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    // The name made by bind stays in the file system after the descriptor is closed, and that name
    // is what the test needs.
    close(fd);
}

// A closed standard stream must not become one of the program's files: every writing form gives
// the exact result with any of them closed.
struct ClosedCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    // The file to compare: a.swf for the in-place forms, b.swf for the pair forms.
    const char *result_name;
    Bytes result;
};

// The int is the descriptor closed for the run.
class ClosedStream : public Sandbox,
                     public ::testing::WithParamInterface<std::tuple<ClosedCase, int>> {};

// An open takes the lowest free descriptor, so with 1 closed the movie itself could become
// descriptor 1 and the size lines would be written into it. The result is therefore compared byte
// for byte. The captured output is not compared, as the stream that carries it may be the closed
// one.
TEST_P(ClosedStream, DoesNotReachTheResult) {
    const auto &[c, fd] = GetParam();
    put("a.swf", c.input);
    RunOptions opts;
    opts.closed = {fd};
    RunResult r = run(c.args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(c.result_name), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ClosedStream,
    ::testing::Combine(
        ::testing::Values(
            ClosedCase{"toggle_compress", fws, {"a.swf"}, "a.swf", cws},
            ClosedCase{"toggle_decompress", cws, {"a.swf"}, "a.swf", fws},
            ClosedCase{"pair", fws, {"-c", "a.swf", "b.swf"}, "b.swf", cws},
            ClosedCase{"pair_decompress", cws, {"-d", "a.swf", "b.swf"}, "b.swf", fws},
            ClosedCase{"recompress_in_place", cws1, {"-r", "a.swf"}, "a.swf", cws},
            ClosedCase{"recompress_pair", cws1, {"-r", "a.swf", "b.swf"}, "b.swf", cws},
            ClosedCase{"copy", fws, {"-r", "-d", "a.swf", "b.swf"}, "b.swf", fws}),
        ::testing::Values(1, 0, 2)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_fd" +
               std::to_string(std::get<1>(info.param));
    });

// What stands at a path and what the run does with it.
struct PathCase {
    // Becomes the last part of the test's name, so it keeps to letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    // "link", "dangling", "link_to_fifo", "fifo", "socket", "device" or "dir" at `special`.
    const char *kind;
    // The name inside the sandbox where `kind` is made, used as the input or the output depending
    // on `args`.
    const char *special;
    int status;
    // The whole of standard error, empty for a run that succeeds.
    std::string err;
    bool converted = false; // the pair form's out.swf is then the compressed movie
};

class Paths : public Sandbox, public ::testing::WithParamInterface<PathCase> {
  protected:
    // Link targets are relative, so they resolve beside the link in the sandbox. The target of
    // "link" gets mode 0600 so that it differs from a new file's 0644, and a mode taken over from
    // it would show. For "dangling" nothing is made at the target.
    void make(const std::string &kind, const std::string &name) {
        const std::string where = path(name);
        if (kind == "link") {
            put("target.swf", fws, 0600);
            ASSERT_EQ(symlink("target.swf", where.c_str()), 0);
        } else if (kind == "dangling") {
            ASSERT_EQ(symlink("nowhere.swf", where.c_str()), 0);
        } else if (kind == "link_to_fifo") {
            ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
            ASSERT_EQ(symlink("fifo", where.c_str()), 0);
        } else if (kind == "fifo") {
            ASSERT_EQ(mkfifo(where.c_str(), 0644), 0);
        } else if (kind == "socket") {
            make_socket(where);
        } else if (kind == "device") {
            ASSERT_EQ(mknod(where.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
        } else if (kind == "dir") {
            ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        }
    }

    // lstat looks at the name itself, so a link is reported as a link and not as what it points
    // to.
    mode_t type_of(const std::string &name) const {
        struct stat st {};
        EXPECT_EQ(lstat(path(name).c_str(), &st), 0) << name;
        return st.st_mode & S_IFMT;
    }
};

// The object is made, its type noted, the program run, and then either the converted file or the
// untouched object is checked. A refusal must come before any work, so standard output has to be
// empty.
TEST_P(Paths, AreHandledSafely) {
    const PathCase &c = GetParam();
    const std::string kind = c.kind;
    // Checked before anything is made, as mknod would otherwise fail the test for an ordinary
    // user.
    if (kind == "device" && geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can make a device node";
    }
    put("a.swf", fws);
    make(kind, c.special);
    // Taken before the run: for a refused case the type at this name must be the same afterwards.
    mode_t before = type_of(c.special);
    RunOptions opts;
    // Opening a fifo can block until another process opens its other end. The limit turns such a
    // hang into a failure.
    opts.timeout_seconds = 10;
    RunResult r = run(c.args, opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.converted) {
        EXPECT_EQ(r.out, compress_out(body));
        // Under "-f" the link itself is replaced by a regular file. Writing through it would leave
        // a link here and alter target.swf.
        EXPECT_EQ(type_of("out.swf"), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(mode_of("out.swf"), 0644) << "a new file's mode, never the link target's";
        EXPECT_EQ(get("out.swf"), cws);
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(type_of(c.special), before) << c.special << " is left as it was";
    }
    // Applies to refused and converted cases alike, including the one that reads its input through
    // the link.
    if (kind == "link") {
        EXPECT_EQ(get("target.swf"), fws) << "a link's target is never touched";
        EXPECT_EQ(mode_of("target.swf"), 0600);
    }
    EXPECT_EQ(get("a.swf"), fws);
}

// The text of ELOOP, which open reports when it is told not to follow a link in the last
// component. It does not depend on the target, so a dangling link gives the same line.
const std::string loop = "Error while opening: Too many levels of symbolic links : l.swf\n";
const std::string not_regular = "File checking: Not a regular file : out.swf\n";

// One name serves as input and output, so a link there is refused, with "-f" or without. In the
// pair form a link counts as an existing output even when it dangles, and "-f" replaces it. The
// exception is a link that leads to a fifo: "-f" does not replace that one, and the message
// changes from "File is exist" to "Not a regular file".
INSTANTIATE_TEST_SUITE_P(
    Links, Paths,
    ::testing::Values(
        PathCase{"toggle", {"l.swf"}, "link", "l.swf", 1, loop},
        PathCase{"toggle_dangling", {"l.swf"}, "dangling", "l.swf", 1, loop},
        PathCase{"recompress", {"-r", "l.swf"}, "link", "l.swf", 1, loop},
        PathCase{"recompress_forced", {"-rf", "l.swf"}, "link", "l.swf", 1, loop},
        PathCase{"recompress_dangling_forced", {"-r", "-f", "l.swf"}, "dangling", "l.swf", 1, loop},
        PathCase{
            "pair_output", {"a.swf", "out.swf"}, "link", "out.swf", 1, "File is exist: out.swf\n"},
        PathCase{"pair_output_dangling",
                 {"a.swf", "out.swf"},
                 "dangling",
                 "out.swf",
                 1,
                 "File is exist: out.swf\n"},
        PathCase{"pair_output_forced", {"-f", "a.swf", "out.swf"}, "link", "out.swf", 0, "", true},
        PathCase{"pair_output_dangling_forced",
                 {"-f", "a.swf", "out.swf"},
                 "dangling",
                 "out.swf",
                 0,
                 "",
                 true},
        PathCase{"pair_output_to_fifo",
                 {"a.swf", "out.swf"},
                 "link_to_fifo",
                 "out.swf",
                 1,
                 "File is exist: out.swf\n"},
        PathCase{"pair_output_to_fifo_forced",
                 {"-f", "a.swf", "out.swf"},
                 "link_to_fifo",
                 "out.swf",
                 1,
                 not_regular}),
    RowName());

// The message is the same with and without "-f", so the kind of file is judged before the question
// whether it may be overwritten. The last three cases give the special file as the only name,
// where it is the input as well.
INSTANTIATE_TEST_SUITE_P(
    Outputs, Paths,
    ::testing::Values(
        PathCase{"fifo", {"a.swf", "out.swf"}, "fifo", "out.swf", 1, not_regular},
        PathCase{"fifo_forced", {"-f", "a.swf", "out.swf"}, "fifo", "out.swf", 1, not_regular},
        PathCase{"socket", {"a.swf", "out.swf"}, "socket", "out.swf", 1, not_regular},
        PathCase{"socket_forced", {"-f", "a.swf", "out.swf"}, "socket", "out.swf", 1, not_regular},
        PathCase{"device", {"a.swf", "out.swf"}, "device", "out.swf", 1, not_regular},
        PathCase{"device_forced", {"-f", "a.swf", "out.swf"}, "device", "out.swf", 1, not_regular},
        PathCase{"dir", {"a.swf", "out.swf"}, "dir", "out.swf", 1, not_regular},
        PathCase{"dir_forced", {"-f", "a.swf", "out.swf"}, "dir", "out.swf", 1, not_regular},
        PathCase{"toggle_fifo", {"out.swf"}, "fifo", "out.swf", 1, not_regular},
        PathCase{"toggle_dir", {"out.swf"}, "dir", "out.swf", 1, not_regular},
        PathCase{"recompress_device", {"-rf", "out.swf"}, "device", "out.swf", 1, not_regular}),
    RowName());

// A fifo, a socket and a device all end in the same "Illegal seek" line, while a directory has its
// own. The fifo has no writer, so a plain blocking open would hang. The last case shows that a
// link is followed when it is merely read.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Paths,
    ::testing::Values(
        PathCase{"fifo_without_writer",
                 {"in.swf", "out.swf"},
                 "fifo",
                 "in.swf",
                 1,
                 "Error while opening: Illegal seek : in.swf\n"},
        PathCase{"socket",
                 {"-r", "in.swf", "out.swf"},
                 "socket",
                 "in.swf",
                 1,
                 "Error while opening: Illegal seek : in.swf\n"},
        PathCase{"device",
                 {"-d", "in.swf", "out.swf"},
                 "device",
                 "in.swf",
                 1,
                 "Error while opening: Illegal seek : in.swf\n"},
        PathCase{"dir",
                 {"in.swf", "out.swf"},
                 "dir",
                 "in.swf",
                 1,
                 "Error while opening: Is a directory : in.swf\n"},
        PathCase{"pair_reads_through_a_link", {"l.swf", "out.swf"}, "link", "l.swf", 0, "", true}),
    RowName());

TEST_F(Sandbox, StandardInputThatIsAPipeIsRefused) {
    RunOptions opts;
    // The pipe carries a complete, valid movie, so the refusal can only come from its being a
    // pipe.
    opts.stdin_pipe = std::string(fws.begin(), fws.end());
    RunResult r = run({"/dev/stdin", "out.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error while opening: Illegal seek : /dev/stdin\n");
    EXPECT_FALSE(exists("out.swf"));
}

// The counterpart of the pipe: the same path is accepted once a regular file stands behind it.
TEST_F(Sandbox, StandardInputFromAFileIsRead) {
    put("a.swf", cws);
    RunOptions opts;
    opts.stdin_path = path("a.swf");
    RunResult r = run({"-d", "/dev/stdin", "out.swf"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.swf"), fws);
}

// An output that appears while the conversion runs is not replaced, whether the file system takes
// the no-replace rename or only a hard link.
class AppearingOutput : public Sandbox, public ::testing::WithParamInterface<bool> {};

// The program is held after its first line, by which time it has found no out.swf. The file is
// then put there and the program let go. Both size lines are expected, so the conversion runs to
// its end and the refusal comes when the result is to take its name.
TEST_P(AppearingOutput, IsLeftAlone) {
    put("a.swf", fws);
    RunOptions opts;
    opts.hold_at_first_line = true;
    if (GetParam()) {
        // EINVAL is what renameat2 returns on a file system that does not support the no-replace
        // flag, so this drives the program onto its other way of committing.
        opts.failing_calls = {{SYS_renameat2, EINVAL}};
    }
    Running running = start({"a.swf", "out.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    // Must come after the wait. Put there earlier, the file would be met by the check at the
    // start, and the late one would go untested.
    put("out.swf", old_output);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, compress_out(body));
    EXPECT_EQ(r.err, "File is exist: out.swf\n");
    EXPECT_EQ(get("out.swf"), old_output);
}

// The same two ways of committing with nothing in the way, so that the refusal above cannot pass
// merely because the commit always fails.
TEST_P(AppearingOutput, NewOutputIsWritten) {
    put("a.swf", fws);
    RunOptions opts;
    if (GetParam()) {
        opts.failing_calls = {{SYS_renameat2, EINVAL}};
    }
    RunResult r = run({"a.swf", "out.swf"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.swf"), cws);
    EXPECT_EQ(mode_of("out.swf"), 0644);
}

INSTANTIATE_TEST_SUITE_P(Commits, AppearingOutput, ::testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "link_fallback" : "rename");
});

// The staged file's mode is changed only once it has left the temporary directory, which may be
// shared with other users: there it changes one attribute only, its times, once.
TEST_F(Sandbox, StagedFileStaysPrivateUntilRenamed) {
    put("a.swf", fws, 0644);
    put("b.swf", cws1, 0644);
    // An unusual mode on a file that is overwritten with "-f", to see that it survives the
    // replacement.
    put("c.swf", old_output, 0666);
    // Non-blocking, so that a run which caused no events makes the read below fail at once instead
    // of waiting for ever.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_ATTRIB | IN_MOVED_FROM), 0);
    // The order matters: the first run compresses a.swf in place, and the third and fourth need it
    // compressed for their "-d".
    for (const auto &args : std::vector<std::vector<std::string>>{{"a.swf"},
                                                                  {"-r", "b.swf"},
                                                                  {"-f", "-d", "a.swf", "c.swf"},
                                                                  {"-d", "a.swf", "n.swf"}}) {
        ASSERT_EQ(run(args).status, 0) << args[0];
    }
    std::vector<std::string> moved;
    std::map<std::string, int> changes;
    alignas(inotify_event) char buf[65536];
    // Events queue up while the programs run, so one read after all four collects them.
    ssize_t n = read(watch, buf, sizeof buf);
    ASSERT_GT(n, 0);
    // The records vary in length: each is the fixed part followed by `len` bytes of name, which is
    // also how far the pointer moves on.
    for (char *p = buf; p < buf + n;) {
        auto *e = reinterpret_cast<inotify_event *>(p);
        std::string name = e->len > 0 ? e->name : "";
        if (e->mask & IN_ATTRIB) {
            // The count is raised before it is compared. One change per name is allowed, for the
            // times; a second would be the mode.
            EXPECT_LE(++changes[name], 1) << name << " changed its mode in the temporary directory";
        }
        if (e->mask & IN_MOVED_FROM) {
            moved.push_back(name);
        }
        p += sizeof(inotify_event) + e->len;
    }
    close(watch);
    // One file leaves the temporary directory per run. The recompression adds one as well, so the
    // file of its first stage is not moved out.
    EXPECT_EQ(moved.size(), 4U);
    EXPECT_EQ(mode_of("a.swf"), 0644);
    EXPECT_EQ(mode_of("b.swf"), 0644);
    // The overwritten file keeps its own 0666, while n.swf, which did not exist, gets 0644.
    EXPECT_EQ(mode_of("c.swf"), 0666);
    EXPECT_EQ(mode_of("n.swf"), 0644);
}

// The input grows or shrinks after its size was taken: the length field tells what was read.
struct ChangeCase {
    const char *name;
    // Counts body bytes only, so the file is cut to 8 + `keep`. A value of 30000 keeps the whole
    // body.
    size_t keep; // bytes of the body left, or
    Bytes extra; // bytes appended
};

class ChangingInput : public Sandbox, public ::testing::WithParamInterface<ChangeCase> {};

// The change is made while the program is held at its first line, so that line already shows the
// old size, 30004. The compressed size, the stream and the length field must all follow the bytes
// read afterwards: the field becomes 508 for the shrinking input and 39008 for the growing one.
TEST_P(ChangingInput, GetsTheLengthOfWhatWasRead) {
    const ChangeCase &c = GetParam();
    put("a.swf", fws);
    RunOptions opts;
    opts.hold_at_first_line = true;
    Running running = start({"-6", "a.swf", "out.swf"}, opts);
    ASSERT_TRUE(wait_until_held(running));
    Bytes now(body.begin(), body.begin() + static_cast<long>(c.keep));
    now = now + c.extra;
    // The same file the program has open, changed in place.
    ASSERT_EQ(truncate(path("a.swf").c_str(), static_cast<off_t>(8 + c.keep)), 0);
    // Appending starts at the end the truncation has just set. With no extra bytes the write
    // returns 0, which equals the size asked for.
    int fd = open(path("a.swf").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.extra.data(), c.extra.size()), static_cast<ssize_t>(c.extra.size()));
    close(fd);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.status, 0) << r.err;
    // The two lines deliberately disagree: the first is computed from the file as it was at the
    // start, the second from the changed body.
    EXPECT_EQ(r.out, "Uncompressed size: " + std::to_string(fws.size() - 4) +
                         "\nCompressed size: " + std::to_string(zlib_deflate(now, 6).size() + 4) +
                         "\n");
    EXPECT_EQ(get("out.swf"), cws_file(now, 6));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ChangingInput,
                         ::testing::Values(ChangeCase{"shrinking", 500, {}},
                                           ChangeCase{"growing", 30000, make_body(9000, 3)}),
                         RowName());

// Bytes after the compressed stream are left out, with a notice, in every form that reads one;
// in "-r" the notice belongs to the first stage.
struct TrailingCase {
    const char *name;
    std::vector<std::string> args;
    long long length;  // the header's length field
    // For a recompression this also holds the size lines of the second stage.
    std::string after; // lines after the decompressor's size line
    const char *result_name;
    Bytes result;
};

class Trailing : public Sandbox, public ::testing::WithParamInterface<TrailingCase> {};

const Bytes trailer = bytes_of("trailing garbage that is not part of the stream");
// Built from the size of `trailer`, which therefore has to be defined first.
const std::string ignoring =
    "Ignoring " + std::to_string(trailer.size()) + " bytes after the compressed data\n";

// The compressed size in the first line still counts the trailing bytes, as it is taken from the
// whole file. The notice is not an error: it goes to standard output and the status stays 0.
TEST_P(Trailing, IsReported) {
    const TrailingCase &c = GetParam();
    Bytes input = cws_file(body, 9, 10, c.length) + trailer;
    put("a.swf", input);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, decompress_out(input, static_cast<uint32_t>(c.length)) + c.after);
    EXPECT_EQ(get(c.result_name), c.result);
}

// With 30008 the length is right and only the trailing bytes are mentioned. With 100 a second
// notice follows, comparing 30000 with 100 - 8 = 92. In the recompression both notices stand
// before the lines of the compressing stage, and none of the trailing bytes reach its result.
INSTANTIATE_TEST_SUITE_P(
    Forms, Trailing,
    ::testing::Values(TrailingCase{"pair", {"-d", "a.swf", "b.swf"}, 30008, ignoring, "b.swf", fws},
                      TrailingCase{"pair_wrong_length",
                                   {"-d", "a.swf", "b.swf"},
                                   100,
                                   ignoring + "Size mismatch (30000 != 92), updating header...\n",
                                   "b.swf",
                                   fws},
                      TrailingCase{"in_place", {"a.swf"}, 30008, ignoring, "a.swf", fws},
                      TrailingCase{"recompress",
                                   {"-r", "-1", "a.swf"},
                                   100,
                                   ignoring + "Size mismatch (30000 != 92), updating header...\n" +
                                       compress_out(body, 1),
                                   "a.swf",
                                   cws1}),
    RowName());

} // namespace
