// The worker of -t and -l: a damaged file or a scan's candidate costs no process of its own, and
// a worker that dies at any instant costs its own file's outcome and nothing more.
#include "harness.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char strace_path[] = "/usr/bin/strace";

// The processes that a run started, counted by strace: its successful calls that make one.
// Sets `traced` false where strace is missing or may not trace.
size_t forks_of(const std::string &dir, const std::string &tmp,
                const std::vector<std::string> &args, bool *traced, RunResult *result) {
    const std::string log = tmp + "/../strace.log";
    // A sanitized build's leak check cannot run under a tracer.
    std::vector<std::string> argv = {"strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     log,
                                     "-e",
                                     "trace=fork,vfork,clone,clone3",
                                     "-E",
                                     "ASAN_OPTIONS=exitcode=86:detect_leaks=0",
                                     tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    unlink(log.c_str());
    Running running = start_program(strace_path, argv, dir, tmp, RunOptions{});
    *result = finish_program(running);
    std::ifstream in(log);
    *traced = access(strace_path, X_OK) == 0 && in.good() &&
              result->err.find("strace: ") == std::string::npos;
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        // A call that made a process returns its id; "= -1" and a call cut off are none.
        size_t equals = line.rfind(") = ");
        if (equals != std::string::npos && line.compare(equals + 4, 1, "-") != 0 &&
            line.find("<unfinished") == std::string::npos) {
            count++;
        }
    }
    // A call interrupted by the tracer is told on a line of its own when it resumes.
    in.clear();
    in.seekg(0);
    for (std::string line; std::getline(in, line);) {
        if (line.find("resumed>") != std::string::npos) {
            size_t equals = line.rfind(") = ");
            if (equals != std::string::npos && line.compare(equals + 4, 1, "-") != 0) {
                count++;
            }
        }
    }
    return count;
}

// Damaged movies cost no more processes than the same movies whole, in -t, -l --json and with
// --scan; and a file of many candidates costs a scan no more than a file of none.
TEST_F(Sandbox, DamagedFilesCostNoProcess) {
    std::vector<std::string> whole;
    std::vector<std::string> damaged;
    for (int i = 0; i < 30; i++) {
        Bytes movie = cws_file(tagged_body(static_cast<unsigned>(i + 1), 2000));
        put("whole" + std::to_string(i) + ".swf", movie);
        put("cut" + std::to_string(i) + ".swf", cut(movie, movie.size() - 3));
        whole.push_back("whole" + std::to_string(i) + ".swf");
        damaged.push_back("cut" + std::to_string(i) + ".swf");
    }
    Bytes candidates;
    for (int i = 0; i < 100; i++) {
        candidates = candidates + bytes_of("FWS\x0a") + random_bytes(10, static_cast<unsigned>(i));
    }
    put("candidates.bin", random_bytes(400, 3) + candidates);
    put("none.bin", random_bytes(1400, 3));
    Bytes plain = fws_file(tagged_body(99, 2000));
    put("plain.swf", plain);

    // The statuses of the two runs, where they matter (-1 where they do not).
    struct Run {
        std::vector<std::string> mode;
        std::vector<std::string> many;
        std::vector<std::string> few;
        int many_status;
        int few_status;
    };
    const std::vector<Run> runs = {
        {{"-j", "1", "-t"}, damaged, whole, 1, 0},
        {{"-j", "1", "-l", "--json"}, damaged, whole, 1, 0},
        {{"-j", "1", "-t", "--scan"}, damaged, whole, 1, -1},
        {{"-j", "1", "-t", "--scan"},
         {"candidates.bin", "plain.swf"},
         {"none.bin", "plain.swf"},
         -1,
         -1},
    };
    for (const Run &r : runs) {
        std::vector<std::string> many = r.mode;
        many.insert(many.end(), r.many.begin(), r.many.end());
        std::vector<std::string> few = r.mode;
        few.insert(few.end(), r.few.begin(), r.few.end());
        bool traced = false;
        RunResult bad{};
        RunResult good{};
        size_t bad_forks = forks_of(dir, tmp, many, &traced, &bad);
        if (!traced) {
            GTEST_SKIP() << "strace cannot trace here";
        }
        size_t good_forks = forks_of(dir, tmp, few, &traced, &good);
        SCOPED_TRACE(many[2] + " " + many[3]);
        EXPECT_TRUE(r.many_status < 0 || bad.status == r.many_status) << bad.err;
        EXPECT_TRUE(r.few_status < 0 || good.status == r.few_status) << good.err;
        // One worker, which starts no process of its own.
        EXPECT_EQ(bad_forks, 1U) << bad.err;
        EXPECT_EQ(good_forks, 1U);
    }
    EXPECT_TRUE(leftovers().empty());
}

// Holds the process `pid` (not a child of this one) until it enters a write of `count` bytes,
// and kills it there; `holding` is set once it is held. Returns false when it cannot be traced
// or never gets there.
bool kill_at_write_of(pid_t pid, unsigned long long count, std::atomic<bool> &holding) {
    if (ptrace(PTRACE_SEIZE, pid, 0, PTRACE_O_TRACESYSGOOD) != 0 ||
        ptrace(PTRACE_INTERRUPT, pid, 0, 0) != 0) {
        holding = true;
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status)) {
        holding = true;
        int sig = WSTOPSIG(status);
        bool at_call = sig == (SIGTRAP | 0x80);
        if (at_call) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
                info.entry.args[2] == count) {
                kill(pid, SIGKILL);
                // The tracer hears of the end before the parent does.
                while (waitpid(pid, &status, __WALL) == pid && !WIFSIGNALED(status)) {
                    ptrace(PTRACE_CONT, pid, 0, 0);
                }
                return true;
            }
        }
        // Group stops and our own interrupt pass; other signals go on to the process.
        int deliver = at_call || sig == SIGTRAP || sig == SIGSTOP ? 0 : sig;
        if (ptrace(PTRACE_SYSCALL, pid, 0, deliver) != 0) {
            return false;
        }
    }
    return false;
}

// A worker killed at the instant after it published a file's outcome, as it wakes the parent
// (a write of one byte), and before it begins the next file: the first file has its one
// outcome, and the next is the file that the worker was on.
TEST_F(Sandbox, WorkerKilledBetweenTwoFiles) {
    Bytes movie = cws_file(tagged_body(5, 2000));
    put("next.swf", movie);
    put("last.swf", movie);
    RunOptions opts;
    int writer = hold_stdin(opts);
    // One worker, which has the next file in hand when it ends.
    Running running = start({"-j", "1", "-l", "--json", "-", "next.swf", "last.swf"}, opts);
    // The worker waits for its first file, the pipe.
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    bool killed = false;
    std::atomic<bool> holding{false};
    std::thread tracer([&] { killed = kill_at_write_of(worker, 1, holding); });
    // Once the tracer holds the worker, the pipe's movie arrives whole.
    while (!holding) {
        usleep(1000);
    }
    ASSERT_EQ(write(writer, movie.data(), movie.size()), static_cast<ssize_t>(movie.size()));
    close(writer);
    tracer.join();
    RunResult r = finish_program(running);
    if (!killed) {
        GTEST_SKIP() << "the worker cannot be traced here";
    }
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> files;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        files.push_back(line.substr(0, line.find(',')));
    }
    EXPECT_EQ(files, (std::vector<std::string>{"{\"file\":\"-\"", "{\"file\":\"next.swf\"",
                                               "{\"file\":\"last.swf\""}))
        << r.out;
    EXPECT_EQ(r.err, "next.swf: the check ended by signal 9 (Killed)\n");
    EXPECT_NE(r.out.find("\"file\":\"-\",\"form\":\"CWS\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"file\":\"-\",\"form\":\"CWS\""),
              r.out.rfind("\"file\":\"-\",\"form\":\"CWS\""));
}

// A worker whose parent is killed dies with it, even when it inherited an ignored SIGTERM.
TEST_F(Sandbox, OrphanedWorkerDies) {
    RunOptions opts;
    opts.ignore_sigterm = true;
    int writer = hold_stdin(opts);
    Running running = start({"-t", "-"}, opts);
    pid_t worker = child_in_call(running.pid, SYS_read);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(running.pid, SIGKILL), 0);
    RunResult r = finish_program(running);
    EXPECT_EQ(r.signal, SIGKILL);
    for (int i = 0; i < 10000 && process_runs(worker); i++) {
        usleep(1000);
    }
    EXPECT_FALSE(process_runs(worker));
    close(writer);
}

} // namespace
