// "-t": every file checked through the decoders and the tag walk, each error and warning in its
// words, the run going on after a failure, nothing written, and a worker that a bad file or a
// signal ends without costing the report of the others.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ::operator<<;

// A 550 x 400 stage at 24 frames a second, 10 frames.
const Bytes frame_header = swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 10, 0};

const Bytes end_tag = swf_tag(0, {});
const Bytes show_frame = swf_tag(1, {});
// A body of real tags: the background colour, a shape's bytes, frames and the End tag.
const Bytes tags =
    swf_tag(9, {0xFF, 0xFF, 0xFF}) + swf_tag(2, make_body(3000, 81)) + show_frame + end_tag;
const Bytes body = frame_header + tags;
const size_t first_tag = 8 + frame_header.size();

Bytes with_property_byte(Bytes zws, unsigned char value) {
    zws[12] = value;
    return zws;
}

Bytes with_lzma_length(Bytes zws, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        zws[8 + i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return zws;
}

std::string warning(const std::string &text) {
    return "a.swf: warning: " + text + "\n";
}

std::string length_warning(uint32_t declared, size_t real) {
    return warning("the header gives " + std::to_string(declared) + " bytes; the movie is " +
                   std::to_string(real) + " bytes");
}

const Bytes zws = zws_file(body);

struct CheckCase {
    const char *name;
    Bytes file;
    int status;
    std::string err; // with status 1 the error, else the warnings
};

class Check : public Sandbox, public ::testing::WithParamInterface<CheckCase> {};

// Run as "-tv", with the file's directory and TMPDIR watched: nothing is created, changed or
// removed there, whatever the file holds.
TEST_P(Check, TellsWhatIsWrong) {
    const CheckCase &c = GetParam();
    put("a.swf", c.file);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const uint32_t writes =
        IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), writes), 0);
    ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), writes), 0);
    RunResult r = run({"-tv", "a.swf"});
    alignas(inotify_event) char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "something was written";
    close(watch);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.status == 1 ? "" : "a.swf: OK\n");
    EXPECT_EQ(get("a.swf"), c.file);
}

const size_t movie = 8 + body.size();
const Bytes long_tag = swf_tag(2, make_body(100, 3), true, 0xFFFFFFF0);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, Check,
    ::testing::Values(
        CheckCase{"uncompressed", fws_file(body), 0, ""},
        CheckCase{"zlib", cws_file(body), 0, ""},
        CheckCase{"lzma", zws, 0, ""},
        CheckCase{"lzma_without_end_marker", zws_file(body, 6, 13, -1, false), 0, ""},
        CheckCase{"text", bytes_of("just some text, not a movie\n"), 1, "a.swf: not an SWF file\n"},
        CheckCase{"shorter_than_a_header", bytes_of("FWS\n"), 1, "a.swf: not an SWF file\n"},
        CheckCase{"zlib_truncated", cut(cws_file(body), 200), 1, "a.swf: truncated zlib data\n"},
        CheckCase{"zlib_header_only", cut(cws_file(body), 8), 1, "a.swf: truncated zlib data\n"},
        CheckCase{"zlib_bad_checksum", flipped(cws_file(body), cws_file(body).size() - 1), 1, "a.swf: corrupt zlib data: incorrect data check\n"},
        CheckCase{"zlib_gzip_stream", with_header("CWS", 10, movie, zlib_deflate(body, 9, 31)), 1, "a.swf: corrupt zlib data: incorrect header check\n"},
        CheckCase{"zlib_preset_dictionary", with_header("CWS", 10, movie, zlib_deflate(body, 9, 15, bytes_of("shape frame"))), 1, "a.swf: corrupt zlib data: needs a preset dictionary\n"},
        CheckCase{"lzma_shorter_than_its_fields", cut(zws, 16), 1, "a.swf: truncated LZMA data\n"},
        CheckCase{"lzma_truncated", cut(zws, zws.size() / 2), 1, "a.swf: truncated LZMA data\n"},
        CheckCase{"lzma_unsupported_properties", with_property_byte(zws, 225), 1, "a.swf: unsupported LZMA properties\n"},
        CheckCase{"lzma_corrupt", flipped(flipped(zws, 40), 41), 1, "a.swf: corrupt LZMA data\n"},
        CheckCase{"header_only", fws_file({}), 1, "a.swf: truncated movie: the frame header ends early\n"},
        CheckCase{"cut_in_the_frame_size", fws_file(cut(body, 3)), 1, "a.swf: truncated movie: the frame header ends early\n"},
        CheckCase{"cut_in_the_frame_count", fws_file(cut(frame_header, frame_header.size() - 1)), 1, "a.swf: truncated movie: the frame header ends early\n"},
        CheckCase{"cut_in_a_tag_header", fws_file(frame_header + Bytes{0x43}), 1, "a.swf: truncated movie: the tag at byte " + std::to_string(first_tag) + " runs past the end\n"},
        CheckCase{"cut_in_a_long_tag_header", fws_file(frame_header + cut(long_tag, 4)), 1, "a.swf: truncated movie: the tag at byte " + std::to_string(first_tag) + " runs past the end\n"},
        CheckCase{"cut_in_a_tag_body", cws_file(cut(body, body.size() - 100)), 1, "a.swf: truncated movie: the tag at byte " + std::to_string(first_tag + 5) + " runs past the end\n"},
        CheckCase{"tag_length_near_4_gib", fws_file(frame_header + show_frame + long_tag + end_tag), 1, "a.swf: truncated movie: the tag at byte " + std::to_string(first_tag + 2) + " runs past the end\n"},
        CheckCase{"frame_size_of_zero_bits", fws_file(swf_rect(0, 0, 0, 0, 0) + Bytes{0, 12, 1, 0} + end_tag), 0, ""},
        CheckCase{"no_end_tag", fws_file(frame_header + show_frame), 2, warning("no End tag")},
        CheckCase{"no_tags_at_all", cws_file(frame_header), 2, warning("no End tag")},
        CheckCase{"bytes_after_the_end_tag", fws_file(body + bytes_of("junk")), 2, warning("4 bytes after the End tag")},
        CheckCase{"end_tag_with_a_body", fws_file(frame_header + swf_tag(0, bytes_of("own"))), 0, ""},
        CheckCase{"length_too_large", fws_file(body, 10, movie + 1), 2, length_warning(movie + 1, movie)},
        CheckCase{"length_too_small", cws_file(body, 9, 10, 100), 2, length_warning(100, movie)},
        CheckCase{"length_zero", zws_file(body, 9, 13, 0), 2, length_warning(0, movie)},
        CheckCase{"length_4_gib", cws_file(body, 9, 10, 0xFFFFFFFF), 2, length_warning(0xFFFFFFFF, movie)},
        CheckCase{"zlib_version_5", cws_file(body, 9, 5), 2, warning("CWS needs SWF version 6 or later")},
        CheckCase{"lzma_version_12", zws_file(body, 9, 12), 2, warning("ZWS needs SWF version 13 or later")},
        CheckCase{"lzma_length_field_wrong", with_lzma_length(zws, 7), 2, warning("the LZMA length field gives 7 bytes; the data is " + std::to_string(zws.size() - 17) + " bytes")},
        CheckCase{"bytes_after_the_zlib_data", cws_file(body) + bytes_of("tail"), 2, warning("4 bytes after the compressed data")},
        CheckCase{"every_warning_in_order", with_lzma_length(zws_file(frame_header + show_frame, 9, 12, 50), 3) + bytes_of("xy"), 2,
                  warning("ZWS needs SWF version 13 or later") + length_warning(50, first_tag + 2) +
                  warning("the LZMA length field gives 3 bytes; the data is " + std::to_string(zws_file(frame_header + show_frame, 9, 12).size() - 17) + " bytes") +
                  warning("2 bytes after the compressed data") + warning("no End tag")}),
    RowName());
// clang-format on

// Several files: each is reported in order, a failure in the middle costs nothing of the others,
// and the worst outcome sets the status.
TEST_F(Sandbox, ManyFilesInOrder) {
    put("a.swf", fws_file(body));
    put("b.swf", cut(cws_file(body), 100));
    put("c.swf", zws);
    put("d.swf", fws_file(frame_header));
    RunOptions opts;
    opts.merge_output = true;
    RunResult r = run({"-tv", "a.swf", "b.swf", "nothing.swf", "c.swf", "d.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a.swf: OK\nb.swf: truncated zlib data\nnothing.swf: No such file or "
                     "directory\nc.swf: OK\nd.swf: warning: no End tag\nd.swf: OK\n");

    r = run({"-t", "a.swf", "d.swf", "c.swf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "d.swf: warning: no End tag\n");
}

// What is not a file to read: each has its message, and the run goes on.
TEST_F(Sandbox, OperandsThatAreNotMovies) {
    ASSERT_EQ(mkdir(path("d.swf").c_str(), 0755), 0);
    put("a.swf", fws_file(body));
    RunResult r = run({"-t", "d.swf", "/dev/null", "missing.swf", "a.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d.swf: Is a directory\n/dev/null: not a regular file\nmissing.swf: No such "
                     "file or directory\n");
}

// Standard input, a second "-", and a pipe by its /dev/fd name: a zlib movie is checked as it
// arrives, an LZMA one whose length field is wrong needs its second pass from a copy.
TEST_F(Sandbox, StandardInputAndPipes) {
    const Bytes needs_second_pass = zws_file(body, 6, 13, 90000);
    for (const Bytes &file : {cws_file(body) + bytes_of("tail"), needs_second_pass}) {
        RunOptions opts;
        opts.stdin_pipe = std::string(file.begin(), file.end());
        RunResult r = run({"-tv", "-", "-"}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "-: OK\n");
        std::string warned = file == needs_second_pass
                                 ? "-: warning: the header gives 90000 bytes; the movie is " +
                                       std::to_string(movie) + " bytes\n"
                                 : "-: warning: 4 bytes after the compressed data\n";
        EXPECT_EQ(r.err, warned + "-: not an SWF file\n");

        r = run({"-tv", "/dev/stdin"}, opts);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "/dev/stdin: OK\n");
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A terminal on standard input holds no movie: "-" is refused at once, the other operands are
// checked, and nothing waits for the user.
TEST_F(Sandbox, StandardInputOnATerminal) {
    put("a.swf", cws_file(body));
    for (const std::vector<std::string> &mode : {std::vector<std::string>{"-t", "-v"}, {"-l"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"-", "a.swf", "/dev/stdin"});
        TerminalRun term = start_on_a_terminal(dir, args, true);
        int status = finish_on_a_terminal(term);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << mode[0];
        EXPECT_EQ(term.shown, "-: Refusing to read a movie from a terminal\r\n"
                              "/dev/stdin: Refusing to read a movie from a terminal\r\n")
            << mode[0];
        Bytes shown = read_bytes(dir + "/../tty.out");
        std::string out(shown.begin(), shown.end());
        EXPECT_NE(out.find(mode[0] == "-t" ? "a.swf: OK\n" : "  a.swf\n"), std::string::npos)
            << out;
    }
}

// A FIFO, a socket or a character device found by its name is not a regular file, refused at
// once without an open that could wait or act; a pipe of the user's own, as standard input or as
// a descriptor named by the shell, is read as it arrives.
TEST_F(Sandbox, Fifo) {
    ASSERT_EQ(mkfifo(path("f.swf").c_str(), 0644), 0);
    RunOptions quick;
    quick.timeout_seconds = 10;
    RunResult r = run({"-t", "f.swf", "/dev/null", "/dev/tty"}, quick);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.swf: not a regular file\n/dev/null: not a regular file\n/dev/tty: not a "
                     "regular file\n");
    for (const Bytes &file : {cws_file(body), zws_file(body, 6, 13, 90000)}) {
        for (const std::string name : {"-", "/dev/fd/0", "/proc/self/fd/0"}) {
            RunOptions opts;
            int writer = hold_stdin(opts);
            Running running = start({"-tv", name}, opts);
            ASSERT_EQ(write(writer, file.data(), file.size()), static_cast<ssize_t>(file.size()));
            close(writer);
            RunResult held = finish_program(running);
            EXPECT_EQ(held.out, name + ": OK\n");
            EXPECT_EQ(held.status, file == cws_file(body) ? 0 : 2) << held.err;
        }
    }
}

// A worker that dies by a signal that is not the run's to clean up after (here SIGKILL, as the
// kernel's out-of-memory killer sends) is reported for its file, and the next file is checked.
TEST_F(Sandbox, WorkerKilledOnAStream) {
    put("a.swf", fws_file(body));
    RunOptions opts;
    int writer = hold_stdin(opts);
    Running running = start({"-tv", "-", "a.swf"}, opts);
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    RunResult r = finish_program(running);
    close(writer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: the check ended by signal 9 (Killed)\n");
    EXPECT_EQ(r.out, "a.swf: OK\n");
}

// A signal to the run ends the worker too, and the run by that signal.
TEST_F(Sandbox, RunEndedBySignal) {
    RunOptions opts;
    int writer = hold_stdin(opts);
    Running running = start({"-t", "-"}, opts);
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    RunResult r = finish_program(running);
    close(writer);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(kill(worker, 0), 0) << "the worker outlived the run";
}

// "-tv ... | head -n 1": once the reader is gone the run ends at once by SIGPIPE, without a word
// about the files that are left.
TEST_F(Sandbox, ReaderGone) {
    put("a.swf", fws_file(body));
    RunOptions opts;
    opts.stdout_closed_pipe = true;
    RunResult r = run({"-tv", "a.swf", "a.swf", "a.swf"}, opts);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
}

// Output that cannot be written: every file is still checked, and "Write error" comes once.
TEST_F(Sandbox, VerboseIntoAFullDevice) {
    put("a.swf", fws_file(body));
    put("b.swf", bytes_of("not a movie"));
    RunOptions opts;
    opts.stdout_path = "/dev/full";
    RunResult r = run({"-tv", "a.swf", "b.swf", "a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "b.swf: not an SWF file\nWrite error: No space left on device\n");
}

// The command line is checked whole before any file is opened: the FIFO, which would hold an
// open, is never touched.
TEST_F(Sandbox, UsageErrorsCheckNothing) {
    ASSERT_EQ(mkfifo(path("f.swf").c_str(), 0644), 0);
    for (const auto &[args, expected] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-t"}, usage_error("no file named")},
             {{"-tv"}, usage_error("no file named")},
             {{"-t", "-c", "f.swf"}, cannot_with("-c", "-t")},
             {{"-t", "f.swf", "-d"}, cannot_with("-d", "-t")},
             {{"-tz", "f.swf"}, cannot_with("-z", "-t")},
             {{"-t0", "f.swf"}, cannot_with("-0", "-t")},
             {{"-t", "-5", "f.swf"}, cannot_with("-5", "-t")},
             {{"-tf", "f.swf"}, cannot_with("-f", "-t")},
             {{"-tr", "f.swf"}, cannot_with("-r", "-t")},
             {{"-v", "f.swf"}, needs("-v", "-t")},
             {{"--verbose", "f.swf"}, needs("-v", "-t")},
             {{"-t", "--", "-c"}, "-c: No such file or directory\n"}}) {
        RunOptions opts;
        opts.timeout_seconds = 10;
        RunResult r = run(args, opts);
        EXPECT_FALSE(r.timed_out) << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
        // After "--" every argument is a file.
        EXPECT_EQ(r.err, expected) << args[0];
    }
    RunResult r = run({"--te", "f.swf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "swfconv: unrecognized option '--te'\n" + usage_text());
    put("a.swf", fws_file(body));
    r = run({"--test", "--verbose", "a.swf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a.swf: OK\n");
}

// A worker keeps nothing of a good file: after 10,000 of them it holds the descriptors and the
// memory it held after 1,000, by when every page it uses has been touched (seen while it waits
// on a stream), with a command line as long. The allocator's own pages vary by some 200 KiB from
// run to run on a busy machine; a leak of 64 bytes a file would show as 560 KiB. It ends without
// a leak (under LeakSanitizer, a leak would end it with another status).
TEST_F(Sandbox, WorkerKeepsNothingOfAGoodFile) {
    put("a.swf", cws_file(body));
    put("z.swf", zws);
    auto measure = [&](int count) {
        // The command line is as long in both runs: what follows the stream is never reached.
        std::vector<std::string> args = {"-t"};
        for (int i = 0; i < 10000; i++) {
            if (i == count) {
                args.push_back("-");
            }
            args.push_back(i % 2 == 0 ? "a.swf" : "z.swf");
        }
        if (count == 10000) {
            args.push_back("-");
        }
        RunOptions opts;
        int writer = hold_stdin(opts);
        Running running = start(args, opts);
        pid_t worker = child_in_call(running.pid, SYS_read);
        EXPECT_GT(worker, 0);
        std::string proc = "/proc/" + std::to_string(worker);
        size_t fds = 0;
        std::ifstream status(proc + "/status");
        long rss = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                rss = std::stol(line.substr(6));
            }
        }
        std::string fd_dir = proc + "/fd";
        for (int fd = 0; fd < 1024; fd++) {
            struct stat st {};
            if (stat((fd_dir + "/" + std::to_string(fd)).c_str(), &st) == 0) {
                fds++;
            }
        }
        kill(running.pid, SIGTERM);
        finish_program(running);
        close(writer);
        return std::pair{fds, rss};
    };
    auto [fds_one, rss_one] = measure(1000);
    auto [fds_many, rss_many] = measure(10000);
    EXPECT_EQ(fds_many, fds_one);
    // AddressSanitizer keeps freed memory in quarantine, up to 256 MiB.
    if (!SWFCONV_SANITIZED) {
        EXPECT_LT(rss_many, rss_one + 512) << "KiB";
    }

    std::vector<std::string> args = {"-t"};
    for (int i = 0; i < 10000; i++) {
        args.push_back(i % 2 == 0 ? "a.swf" : "z.swf");
    }
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
}

// A dictionary that cannot be had is its own error.
TEST_F(Sandbox, LzmaDictionaryThatCannotBeAllocated) {
    if (SWFCONV_SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    }
    Bytes file = zws_file(body);
    // 64 MiB, the most that is set up.
    for (int i = 0; i < 4; i++) {
        file[13 + i] = static_cast<unsigned char>((64U << 20) >> (8 * i));
    }
    put("a.swf", file);
    RunOptions opts;
    opts.address_space = 48 << 20;
    RunResult r = run({"-t", "a.swf"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.swf: not enough memory for the LZMA dictionary\n");
}

// On a terminal the parent draws the progress line of a long check from what the worker leaves
// it, and erases it before the file's message.
TEST_F(Sandbox, MessageAfterTheProgressLine) {
    ASSERT_EQ(mkfifo(path("f.swf").c_str(), 0644), 0);
    const Bytes movie = fws_file(cut(body, body.size() - end_tag.size()));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out = open((dir + "/../tty.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        int in = open(path("f.swf").c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) {
            _exit(126);
        }
        setenv("TERM", "xterm", 1);
        execl(tool_path().c_str(), "swfconv", "-t", "-", static_cast<char *>(nullptr));
        _exit(127);
    }
    int fifo = open(path("f.swf").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, movie.data(), 100), 100);
    // The line shows once the check has taken a second.
    std::string shown;
    char buf[4096];
    while (shown.find(" MiB/s ") == std::string::npos) {
        ssize_t n = read(master, buf, sizeof buf);
        ASSERT_GT(n, 0) << shown;
        shown.append(buf, static_cast<size_t>(n));
    }
    // Less than a MiB is counted in KiB.
    EXPECT_NE(shown.find(" KiB  "), std::string::npos) << shown;
    ASSERT_EQ(write(fifo, movie.data() + 100, movie.size() - 100),
              static_cast<ssize_t>(movie.size() - 100));
    close(fifo);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        shown.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << shown;
    const std::string message = "-: warning: no End tag\r\n";
    ASSERT_GE(shown.size(), message.size());
    EXPECT_EQ(shown.substr(shown.size() - message.size()), message) << shown;
    EXPECT_EQ(shown.substr(shown.size() - message.size() - 4, 4), "\r\033[K") << shown;
}

} // namespace

namespace {

// A name's control characters, its backslashes and its bytes that are not UTF-8 are escaped in
// every line of -t and -l, so that no name forges a line or acts on a terminal; the JSON record
// keeps the name as it is.
struct NameCase {
    const char *name;
    std::string file;
    std::string shown;
};

class Names : public Sandbox, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, AreEscapedInLines) {
    const NameCase &c = GetParam();
    put(c.file, fws_file(body));
    RunResult r = run({"-tv", c.file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.shown + ": OK\n");
    r = run({"-l", c.file});
    const std::string row_end = "  " + c.shown + "\n";
    ASSERT_GT(r.out.size(), row_end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - row_end.size()), row_end) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    r = run({"-l", "--json", c.file});
    EXPECT_NE(r.out.find("\"warnings\":[]"), std::string::npos) << r.out;
    ASSERT_EQ(unlink(path(c.file).c_str()), 0);
    r = run({"-t", c.file});
    EXPECT_EQ(r.err, c.shown + ": No such file or directory\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Escaped, Names,
    ::testing::Values(
        NameCase{"plain_utf8", "\xc3\xa9t\xc3\xa9.swf", "\xc3\xa9t\xc3\xa9.swf"},
        NameCase{"newline", "a\nb.swf: OK", "a\\nb.swf: OK"},
        NameCase{"carriage_return_and_tab", "a\r\tb.swf", "a\\r\\tb.swf"},
        NameCase{"title_sequence", "t\x1b]0;owned\x07.swf", "t\\x1b]0;owned\\x07.swf"},
        NameCase{"delete", "d\x7f.swf", "d\\x7f.swf"},
        NameCase{"c1_control", "c\xc2\x9b" "2J.swf", "c\\xc2\\x9b" "2J.swf"},
        NameCase{"not_utf8", "bad\xff\xc3.swf", "bad\\xff\\xc3.swf"},
        NameCase{"backslash", "win\\dir.swf", "win\\\\dir.swf"}),
    RowName());
// clang-format on

// The conversion forms keep their names' bytes, on a terminal escaped the same way.
TEST_F(Sandbox, ConversionMessagesEscapeNamesOnATerminal) {
    const std::string name = "m\x1b[2Ji\nss.swf";
    RunResult r = run({name, "b.swf"});
    EXPECT_EQ(r.err, "Error while opening: No such file or directory : " + name + "\n");
    int status = -1;
    std::string shown = on_a_terminal(dir, {name, "b.swf"}, "xterm", &status);
    EXPECT_EQ(shown, "Error while opening: No such file or directory : m\\x1b[2Ji\\nss.swf\r\n");
}

} // namespace
