/*
 * Runs swfconv under controlled conditions and builds the movie bytes fed to it. A Sandbox owns a
 * temporary tree; start launches the program in it through start_program, and finish_program waits
 * for the end and turns exit status, output and peak memory into a RunResult. Between those two
 * calls a test can act on the live process: held on a full pipe, stopped by ptrace at a system
 * call, or watched through /proc. Terminal runs take their own path over a pseudo-terminal. The
 * other functions make SWF data directly with zlib and liblzma and spell out the usage texts, so
 * expected results do not come from the program itself.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/filter.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <lzma.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

std::string tool_path() {
    return SWFCONV_PATH;
}

// The program runs in work and gets tmp as its TMPDIR. Keeping them apart lets TearDown tell files
// staged beside the output from files staged in the temporary directory, while run logs go to
// root, outside both.
void Sandbox::SetUp() {
    char tmpl[] = "/tmp/swfconv-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    root = tmpl;
    dir = root + "/work";
    tmp = root + "/tmp";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
}

// The checks come first because removing the tree would destroy what they look for. They are
// EXPECT and not ASSERT, so the tree is removed even when one of them fails.
void Sandbox::TearDown() {
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "staged files left behind";
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << "staged files left by the output";
    remove_tree(root);
}

Running Sandbox::start(const std::vector<std::string> &args, const RunOptions &opts) {
    std::vector<std::string> argv = {"swfconv"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string program = tool_path();
    // A run that changes user executes a copy inside the sandbox, so it does not depend on that
    // user's access to the build's path. The first such run makes the copy and later ones reuse
    // it.
    if (opts.uid >= 0) {
        program = root + "/swfconv";
        if (access(program.c_str(), X_OK) != 0) {
            write_bytes(program, read_bytes(tool_path()), 0755);
        }
    }
    return start_program(program, argv, dir, opts.tmpdir.empty() ? tmp : opts.tmpdir, opts);
}

namespace {

// Keeps the whole JSON records of a run that asked for them in $SWFCONV_RECORDS, where a test of
// its own checks them all against the shipped schema.
void keep_records(const std::vector<std::string> &args, const std::string &out) {
    const char *records = getenv("SWFCONV_RECORDS");
    if (records == nullptr || std::find(args.begin(), args.end(), "--json") == args.end()) {
        return;
    }
    // O_APPEND together with one write for each record keeps lines whole when several test
    // processes add to the same file.
    int fd = open(records, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // getline sets eof when the last line has no newline, so a record cut short by a killed
        // program is left out. Output of one full line and then a bare {"a" keeps just the first.
        if (!line.empty() && line[0] == '{' && !lines.eof()) {
            line += '\n';
            (void)!write(fd, line.data(), line.size());
        }
    }
    close(fd);
}

} // namespace

RunResult Sandbox::run(const std::vector<std::string> &args, const RunOptions &opts) {
    Running running = start(args, opts);
    RunResult r = finish_program(running);
    keep_records(args, r.out);
    return r;
}

void Sandbox::put(const std::string &name, const Bytes &bytes, int mode) const {
    write_bytes(path(name), bytes, mode);
}

Bytes Sandbox::get(const std::string &name) const {
    return read_bytes(path(name));
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool Sandbox::exists(const std::string &name) const {
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0;
}

// stat follows links, so this is the mode of the target. The mask keeps the set-id and sticky bits
// along with the nine permission bits, and a failed stat is recorded and gives 0.
int Sandbox::mode_of(const std::string &name) const {
    struct stat st {};
    EXPECT_EQ(stat(path(name).c_str(), &st), 0);
    return static_cast<int>(st.st_mode & 07777);
}

// An empty `where` stands for the sandbox's tmp. A directory that cannot be opened gives an empty
// list, the same as one without staged files.
std::vector<std::string> Sandbox::leftovers(const std::string &where) const {
    std::vector<std::string> names;
    DIR *d = opendir((where.empty() ? tmp : where).c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent *e = readdir(d)) {
        // The prefix alone decides, so a test's own file in work must not be named swf-something,
        // or TearDown reports it as left behind.
        if (strncmp(e->d_name, "swf", 3) == 0 || strncmp(e->d_name, ".swf", 4) == 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

namespace {

// Fills a pipe to its capacity; the next write to it blocks. Returns the count written.
size_t fill_pipe(int fd) {
    // Non-blocking mode turns a full pipe into a failed write, which ends the loops; in blocking
    // mode the first write without room would hang the test itself.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    static const char chunk[4096] = {};
    size_t total = 0;
    for (;;) {
        ssize_t n = write(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    // Single bytes fill what a whole chunk could not.
    while (write(fd, chunk, 1) == 1) {
        total++;
    }
    // The flag belongs to the open pipe and not to this process alone, so the program would
    // inherit it. Left on, its write would fail with EAGAIN where the test wants it to block.
    fcntl(fd, F_SETFL, flags);
    return total;
}

// In the child: each listed system call fails with its error number.
bool fail_calls(const std::vector<std::pair<long, int>> &calls) {
    // The filter loads the call number, then has two instructions for each pair: a comparison that
    // falls through on a match and skips one on a mismatch, and a return of the error. Two pairs
    // make 1 + 2 * 2 + 1 = 6 instructions, the last one allowing whatever matched nothing.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const auto &[nr, err] : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        filter.push_back(BPF_STMT(
            BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process. Both settings
    // survive execv, which is how they reach the program.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// In the child: read and pread64 on descriptors from `first` on fail with EIO.
bool fail_reads_from(int first) {
    // Jump counts are relative to the next instruction. A read skips one, over the pread64 test,
    // to the load of the descriptor; any other call skips three, straight to the final allow. A
    // descriptor below `first` skips the error return. Adding or removing an instruction means
    // recounting these offsets.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<unsigned>(first), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// In the child: standard input becomes a pipe that holds `bytes` (which must fit) and ends.
bool stdin_from_pipe(const std::string &bytes) {
    int ends[2];
    if (pipe(ends) != 0 ||
        write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    // The reader sees end of file only when no write end is left open, so this copy must go before
    // the program starts.
    close(ends[1]);
    return dup2(ends[0], 0) == 0 && close(ends[0]) == 0;
}

// Waits for a child that stops itself before its exec to be stopped there; false, with its end
// kept, when it is not.
bool stopped_before_start(Running &running) {
    int st = 0;
    // The child asks to be traced and then raises SIGSTOP, so the first thing reported should be
    // that stop, with execv still ahead of it.
    if (waitpid(running.pid, &st, 0) != running.pid || !WIFSTOPPED(st)) {
        ADD_FAILURE() << "the program did not stop before its start";
        // An end reported here has already been collected. Marking the run as reaped keeps
        // finish_program from waiting for the process a second time.
        running.reaped = !WIFSTOPPED(st);
        running.status = st;
        return false;
    }
    return true;
}

// Takes a child that stopped itself before its exec through to the entry of the chosen system
// call, delivering every other signal it gets on the way.
void trace_to_stop(Running &running, const RunOptions &opts) {
    if (!stopped_before_start(running)) {
        return;
    }
    int st = 0;
    // TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a real
    // SIGTRAP. EXITKILL ends the program if the test process dies, and TRACEEXEC reports the
    // moment the new program takes over.
    ptrace(PTRACE_SETOPTIONS, running.pid, 0,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    bool started = false;
    int deliver = 0;
    for (;;) {
        // Each step runs to the next entry to or exit from a system call, or to a signal. A signal
        // seen by the tracer is lost unless it is passed on here, hence `deliver`.
        ptrace(PTRACE_SYSCALL, running.pid, 0, deliver);
        deliver = 0;
        if (waitpid(running.pid, &st, 0) != running.pid) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            return;
        }
        if (!WIFSTOPPED(st)) {
            ADD_FAILURE() << "the program ended before the system call " << opts.stop_at.nr;
            running.reaped = true;
            running.status = st;
            return;
        }
        int sig = WSTOPSIG(st);
        // Calls made before this event are the forked child's own, execve among them, and must not
        // match the chosen one.
        if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXEC) {
            started = true;
        } else if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            // Entry and exit both cause a stop, and only the entry is wanted, so the call has not
            // yet taken effect. With nr SYS_write, arg 0 and value 1 the program halts at its
            // first write to standard output; a negative arg accepts the call whatever its
            // arguments.
            if (started && ptrace(PTRACE_GET_SYSCALL_INFO, running.pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                info.entry.nr == static_cast<uint64_t>(opts.stop_at.nr) &&
                (opts.stop_at.arg < 0 || info.entry.args[opts.stop_at.arg] == opts.stop_at.value)) {
                // The program stays stopped under ptrace until resume detaches from it.
                running.stopped = true;
                return;
            }
        } else if (sig != SIGSTOP && sig != SIGTRAP) {
            deliver = sig;
        }
    }
}

// Follows the program and the workers it starts, call by call, until a worker returns from the
// chosen call; kills that worker there, then lets every other process go on untraced.
void kill_worker_after_call(Running &running, const RunOptions &opts) {
    if (!stopped_before_start(running)) {
        return;
    }
    int st = 0;
    // The fork, vfork and clone options attach new processes automatically with these same
    // options, so a worker cannot make a call before it is followed.
    ptrace(PTRACE_SETOPTIONS, running.pid, 0,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
               PTRACE_O_TRACECLONE);
    const auto &want = opts.kill_worker_after;
    std::set<pid_t> traced = {running.pid};
    std::set<pid_t> in_call; // workers inside the chosen call
    pid_t killed = 0;
    ptrace(PTRACE_SYSCALL, running.pid, 0, 0);
    while (!traced.empty()) {
        // This waits for any child, and __WALL includes those made by clone without SIGCHLD. The
        // test must have no other program running under it meanwhile, since that one's end would
        // be collected here too.
        pid_t who = waitpid(-1, &st, __WALL);
        if (who < 0) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            return;
        }
        if (!WIFSTOPPED(st)) {
            traced.erase(who);
            if (who == running.pid) {
                ADD_FAILURE() << "the program ended before a worker made the call " << want.nr;
                running.reaped = true;
                running.status = st;
            }
            continue;
        }
        // A worker's first stop can be reported before its parent's fork event. Either one enters
        // it, and the set makes the second entry harmless.
        traced.insert(who);
        int sig = WSTOPSIG(st);
        int deliver = 0;
        int event = st >> 16;
        unsigned long child = 0;
        if (sig == SIGTRAP &&
            (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
             event == PTRACE_EVENT_CLONE) &&
            ptrace(PTRACE_GETEVENTMSG, who, 0, &child) == 0) {
            // Traced from its start: it is let go at its first stop.
            traced.insert(static_cast<pid_t>(child));
        }
        // The program's own calls do not count, only those of its workers, and nothing more is
        // matched once one worker has been killed.
        if (sig == (SIGTRAP | 0x80) && who != running.pid && killed == 0) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, who, sizeof info, &info) > 0) {
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    bool chosen = info.entry.nr == static_cast<uint64_t>(want.nr) &&
                                  (want.arg < 0 || info.entry.args[want.arg] == want.value);
                    // The exit report carries the result but not the call number, so a match is
                    // remembered from the entry. Entering a different call clears it.
                    chosen ? (void)in_call.insert(who) : (void)in_call.erase(who);
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_call.count(who) != 0 &&
                           info.exit.rval >= 0) {
                    kill(who, SIGKILL);
                    killed = who;
                }
            }
        } else if (sig != SIGTRAP && sig != (SIGTRAP | 0x80) && sig != SIGSTOP) {
            deliver = sig;
        }
        if (killed == who) {
            // It ends where it stands; once this process has seen its end, its parent sees it.
            continue;
        }
        // After the kill each remaining process is detached at its next stop, with its pending
        // signal handed over. The loop ends when all are detached and the dead worker has been
        // collected.
        if (killed != 0) {
            ptrace(PTRACE_DETACH, who, 0, deliver);
            traced.erase(who);
        } else {
            ptrace(PTRACE_SYSCALL, who, 0, deliver);
        }
    }
}

} // namespace

// The signal is sent while the program is still stopped, so it is already pending when the program
// moves on. `signal` 0 sends nothing.
void resume(Running &running, int signal) {
    ASSERT_TRUE(running.stopped);
    if (signal != 0) {
        ASSERT_EQ(kill(running.pid, signal), 0);
    }
    ASSERT_EQ(ptrace(PTRACE_DETACH, running.pid, 0, 0), 0) << strerror(errno);
    running.stopped = false;
}

// Runs a shell command as user and group `id`, with `group` as the one supplementary group, or
// with none when it is negative. The command is placed between single quotes, so it must not
// contain any itself. The result is its exit status, or -1 if it did not exit normally.
int run_as(int id, int group, const std::string &command) {
    std::string ids = std::to_string(id);
    std::string groups =
        group >= 0 ? "--groups=" + std::to_string(group) : std::string("--clear-groups");
    std::string line =
        "setpriv --reuid=" + ids + " --regid=" + ids + " " + groups + " sh -c '" + command + "'";
    int st = std::system(line.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

TerminalRun start_with_term(const std::string &dir, const std::vector<std::string> &args,
                            bool stdout_to_file, unsigned short columns, const char *term) {
    TerminalRun run;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // The child gets the terminal as its input, output and error. With `columns` 0 no size is
    // passed and the terminal keeps its initial size of zero rows and columns, as for a program
    // that cannot learn the width.
    run.pid = forkpty(&run.master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (run.pid == 0) {
        // Only standard output is diverted; messages still reach the terminal. The file lies in
        // the parent of `dir`, outside the program's working directory, and is opened before chdir
        // so that a relative `dir` still resolves.
        if (stdout_to_file) {
            int out = open((dir + "/../tty.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0) {
                _exit(126);
            }
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        setenv("TERM", term, 1);
        std::vector<char *> argv = {const_cast<char *>("swfconv")};
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(tool_path().c_str(), argv.data());
        _exit(127);
    }
    return run;
}

} // namespace

TerminalRun start_on_a_terminal(const std::string &dir, const std::vector<std::string> &args,
                                bool stdout_to_file, unsigned short columns) {
    return start_with_term(dir, args, stdout_to_file, columns, "xterm");
}

// Searching everything shown so far finds text that was split between two reads, and returns at
// once for text that came earlier. False means the terminal ended before the text appeared.
bool wait_for_text(TerminalRun &run, const std::string &text) {
    char buf[4096];
    while (run.shown.find(text) == std::string::npos) {
        ssize_t n = read(run.master, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        run.shown.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Output is drained before the wait, because a program blocked on a full terminal buffer would
// never end. On Linux the read fails with EIO once the last process has closed the terminal, which
// ends the loop as an end of file does. The result is the raw wait status, to be taken apart with
// WIFEXITED and its kin.
int finish_on_a_terminal(TerminalRun &run) {
    char buf[4096];
    for (ssize_t n; (n = read(run.master, buf, sizeof buf)) > 0;) {
        run.shown.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.master);
    return status;
}

std::string on_a_terminal(const std::string &dir, const std::vector<std::string> &args,
                          const char *term, int *status, unsigned short columns) {
    TerminalRun run = start_with_term(dir, args, true, columns, term);
    *status = finish_on_a_terminal(run);
    return run.shown;
}

// A zombie has ended and only waits to be collected, so it does not count as running. For "1234
// (swfconv) S ..." the third field read is S; a process that is gone has no file, and the read
// fails.
bool process_runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field;
    std::string name;
    std::string state;
    // The name is in parentheses and has no blank here.
    return static_cast<bool>(stat >> pid_field >> name >> state) && state != "Z";
}

int Sandbox::hold_stdin(RunOptions &opts, const Bytes &first) {
    // A FIFO opened for reading and writing here: the program's open of it never waits.
    std::string fifo = root + "/stdin.fifo";
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The caller owns this descriptor: the program sees the end of its input only after the caller
    // closes it. Without O_CLOEXEC the program would inherit a write end of its own standard input
    // and could never reach that end.
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    if (!first.empty()) {
        EXPECT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    }
    opts.stdin_path = fifo;
    return writer;
}

// Looks for a child of `parent` asleep in `call`, or for any child when `call` is negative. It
// tries 10000 times with a millisecond between tries, so at least ten seconds, and returns 0 if
// none turns up.
pid_t child_in_call(pid_t parent, long call) {
    std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int i = 0; i < 10000; i++) {
        std::ifstream in(children);
        pid_t child = 0;
        while (in >> child) {
            // The sanitizer's leak check, as the program exits, runs in a clone that shares the
            // program's memory, and the program waits for it forever if it is killed: it is no
            // worker of the program's.
            if (syscall(SYS_kcmp, parent, child, KCMP_VM, 0, 0) == 0) {
                continue;
            }
            // Blocked in the call, asleep, not passing through it on a file that is at hand.
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pid_field;
            std::string name;
            std::string state;
            std::ifstream sys("/proc/" + std::to_string(child) + "/syscall");
            long nr = -1;
            // For a process that is running the syscall file holds a word instead of a number, so
            // reading `nr` fails and the child is looked at again on the next round.
            if (call < 0 ||
                (stat >> pid_field >> name >> state && state == "S" && sys >> nr && nr == call)) {
                return child;
            }
        }
        usleep(1000);
    }
    return 0;
}

// Counts newlines in the run's log, so a line still being written is not included. It serves only
// runs whose standard output goes to that log, not to a pipe or a path of the test's own.
bool wait_for_lines(const Running &running, size_t lines) {
    for (int i = 0; i < running.timeout_seconds * 1000; i++) {
        std::ifstream in(running.out_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Goes with hold_at_first_line: the pipe was filled before the start, so the program's first write
// to standard output sleeps until finish_program drains it.
bool wait_until_held(const Running &running) {
    // /proc/PID/syscall shows the call a blocked process is in: write (1) to descriptor 1.
    std::string where = "/proc/" + std::to_string(running.pid) + "/syscall";
    for (int i = 0; i < running.timeout_seconds * 1000; i++) {
        std::ifstream in(where);
        std::string nr;
        std::string fd;
        if (in >> nr >> fd && nr == std::to_string(SYS_write) && fd == "0x1") {
            return true;
        }
        usleep(1000);
    }
    return false;
}

Running start_program(const std::string &program, const std::vector<std::string> &argv,
                      const std::string &cwd, const std::string &tmpdir, const RunOptions &opts) {
    static int counter = 0;
    Running running;
    // The logs lie one level above the working directory, so a test that looks at the directory
    // does not find them there. The counter keeps runs that are alive together from sharing a log.
    std::string base = cwd + "/../run" + std::to_string(counter++);
    running.out_path = base + ".out";
    running.err_path = base + ".err";
    running.timeout_seconds = opts.timeout_seconds;
    std::vector<char *> cargv;
    cargv.reserve(argv.size() + 1);
    for (const std::string &a : argv) {
        cargv.push_back(const_cast<char *>(a.c_str()));
    }
    cargv.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    if (opts.hold_at_first_line) {
        // O_CLOEXEC drops the original pipe ends at execv, while the copy that dup2 puts on
        // descriptor 1 does not carry the flag and stays open.
        EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        running.held = pipe_ends[0];
        running.filler = fill_pipe(pipe_ends[1]);
    }

    int gone[2] = {-1, -1};
    // With the read end closed before the fork, the program's first write to standard output meets
    // a broken pipe.
    if (opts.stdout_closed_pipe) {
        EXPECT_EQ(pipe2(gone, O_CLOEXEC), 0);
        close(gone[0]);
    }

    pid_t pid = fork();
    if (pid == 0) {
        // The choices exclude each other in this order: broken pipe, held pipe, a path given by
        // the test, and otherwise the log that finish_program reads.
        int out = opts.stdout_closed_pipe   ? gone[1]
                  : opts.hold_at_first_line ? pipe_ends[1]
                  : !opts.stdout_path.empty()
                      ? open(opts.stdout_path.c_str(), O_WRONLY)
                      : open(running.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Sharing one descriptor also shares the file position, so both streams land in the order
        // they were written instead of overwriting each other.
        int err = opts.merge_output
                      ? out
                      : open(running.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open(opts.stdin_path.empty() ? "/dev/null" : opts.stdin_path.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        // This follows the dup2 calls, so descriptors 0, 1 and 2 can be among those closed.
        for (int fd : opts.closed) {
            close(fd);
        }
        setenv("TMPDIR", tmpdir.c_str(), 1);
        if (opts.posixly_correct) {
            setenv("POSIXLY_CORRECT", "1", 1);
        } else {
            unsetenv("POSIXLY_CORRECT");
        }
        // A sanitizer's report must not pass for the program's own status 1.
        setenv("ASAN_OPTIONS", "exitcode=86", 0);
        // The last argument 0 leaves a value already in the environment in place, so options set
        // for the whole test run win.
        setenv("UBSAN_OPTIONS", "exitcode=87:print_stacktrace=1", 0);
        umask(opts.umask);
        // An ignored signal stays ignored across execv, unlike a handler, so this is how the
        // program starts with it ignored.
        if (opts.ignore_sigterm) {
            signal(SIGTERM, SIG_IGN);
        }
        if (opts.ignore_sighup) {
            signal(SIGHUP, SIG_IGN);
        }
        if (opts.ignore_sigchld) {
            signal(SIGCHLD, SIG_IGN);
        }
        // Only the soft limit changes here, and the hard one keeps the value just read. cpu_limit
        // below sets both, so it replaces this one when a test asks for both.
        if (opts.cpu_soft_limit != RLIM_INFINITY) {
            struct rlimit cpu {};
            getrlimit(RLIMIT_CPU, &cpu);
            cpu.rlim_cur = opts.cpu_soft_limit;
            setrlimit(RLIMIT_CPU, &cpu);
        }
        if (opts.cpu_limit != RLIM_INFINITY) {
            struct rlimit cpu = {opts.cpu_limit, opts.cpu_limit};
            setrlimit(RLIMIT_CPU, &cpu);
        }
        // The limit holds for each file the program writes, its output log included.
        if (opts.file_size_limit != RLIM_INFINITY) {
            struct rlimit lim = {opts.file_size_limit, opts.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (opts.address_space != RLIM_INFINITY) {
            struct rlimit lim = {opts.address_space, opts.address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        // Signals that dump core by default must not litter the machine.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // This replaces the standard input opened above. Status 125 marks a failed preparation,
        // 126 failed redirections or chdir, and 127 a failed execv.
        if (!opts.stdin_pipe.empty() && !stdin_from_pipe(opts.stdin_pipe)) {
            _exit(125);
        }
        // Groups go first and the user last: once the user is given up, the process may no longer
        // change its groups. The logs were opened before this, so the new user needs no access to
        // them.
        if (opts.uid >= 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(opts.gid, opts.gid, opts.gid) != 0 ||
             setresuid(opts.uid, opts.uid, opts.uid) != 0)) {
            _exit(125);
        }
        // The filters come after the rest of the preparation, which may need the very calls they
        // make fail.
        if (!opts.failing_calls.empty() && !fail_calls(opts.failing_calls)) {
            _exit(125);
        }
        if (opts.failing_reads_from >= 0) {
            // Duplicating a descriptor yields the lowest free number, the one the next open would
            // get, so the option counts from there and not from a fixed number. If that is 6 and
            // failing_reads_from is 1, descriptor 6 still reads and those from 7 on fail with EIO.
            int lowest = fcntl(0, F_DUPFD, 0);
            if (lowest < 0 || close(lowest) != 0 ||
                !fail_reads_from(lowest + opts.failing_reads_from)) {
                _exit(125);
            }
        }
        bool traced = opts.stop_at.nr >= 0 || opts.kill_worker_after.nr >= 0;
        // The stop gives the parent time to set its ptrace options before execv; trace_to_stop and
        // kill_worker_after_call both begin by waiting for it.
        if (traced && (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0 || raise(SIGSTOP) != 0)) {
            _exit(125);
        }
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
    // The parent must not keep a write end, or the drain in finish_program would never see the
    // pipe close.
    if (pipe_ends[1] >= 0) {
        close(pipe_ends[1]);
    }
    if (gone[1] >= 0) {
        close(gone[1]);
    }
    EXPECT_GT(pid, 0) << "fork: " << strerror(errno);
    running.pid = pid;
    if (opts.stop_at.nr >= 0) {
        trace_to_stop(running, opts);
        // The end has already been collected, so there is no process left to open a pidfd for.
        // finish_program takes the status stored in `running` instead.
        if (running.reaped) {
            return running;
        }
    }
    if (opts.kill_worker_after.nr >= 0) {
        kill_worker_after_call(running, opts);
        if (running.reaped) {
            return running;
        }
    }
    // A pidfd becomes readable when the process ends, which lets finish_program wait with a time
    // limit.
    running.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    EXPECT_GE(running.pidfd, 0) << "pidfd_open: " << strerror(errno);
    return running;
}

RunResult finish_program(Running &running) {
    RunResult result;
    std::string held_out;
    // Draining comes before the wait, since a program blocked on the full pipe could not end. The
    // time limit here applies to each wait for more output, not to the whole run.
    if (running.held >= 0) {
        // Drains the pipe until the program closes it by ending.
        char buf[65536];
        pollfd p = {running.held, POLLIN, 0};
        while (poll(&p, 1, running.timeout_seconds * 1000) > 0) {
            ssize_t n = read(running.held, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            held_out.append(buf, static_cast<size_t>(n));
        }
        close(running.held);
        running.held = -1;
    }
    if (running.stopped) {
        resume(running);
    }
    int status = running.status;
    struct rusage usage {};
    if (!running.reaped) {
        pollfd p = {running.pidfd, POLLIN, 0};
        // A poll result of 0 means the time is up. The kill makes the wait4 below return, so a
        // hanging program is still collected and reported as timed_out.
        if (poll(&p, 1, running.timeout_seconds * 1000) == 0) {
            kill(running.pid, SIGKILL);
            result.timed_out = true;
        }
        close(running.pidfd);
        // wait4 gives the usage of this one child, where getrusage would mix all children that
        // have ended. Linux counts ru_maxrss in KiB; a run already reaped keeps 0.
        wait4(running.pid, &status, 0, &usage);
    }
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    Bytes out;
    // What fill_pipe wrote stands in front of the program's own output and is cut off. With 65536
    // bytes of filler and 65600 drained, the last 64 remain; the min covers a drain that ended
    // early.
    if (running.filler > 0) {
        held_out.erase(0, std::min(running.filler, held_out.size()));
        // A run sent to a broken pipe or to a path of the test's own has no log, which is no
        // failure and gives empty output.
        out.assign(held_out.begin(), held_out.end());
    } else if (access(running.out_path.c_str(), F_OK) == 0) {
        out = read_bytes(running.out_path);
    }
    Bytes err;
    if (access(running.err_path.c_str(), F_OK) == 0) {
        err = read_bytes(running.err_path);
    }
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    // The logs are removed once read, so a run can be finished only once.
    unlink(running.out_path.c_str());
    unlink(running.err_path.c_str());
    return result;
}

// A file that cannot be opened is recorded as a test failure and read as empty, so the caller goes
// on.
Bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const Bytes &bytes, int mode) {
    // Removing the old name first gives a new file, so another hard link to the old one keeps its
    // contents and a read-only file is no obstacle.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // fchmod sets the mode exactly, while a mode passed to open would lose the bits in the umask.
    ASSERT_EQ(fchmod(fd, static_cast<mode_t>(mode)), 0);
    close(fd);
}

void remove_tree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d != nullptr) {
        while (dirent *e = readdir(d)) {
            // Following these two entries would send the recursion round in place or up out of the
            // tree.
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                remove_tree(path + "/" + e->d_name);
            }
        }
        closedir(d);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Made from one compressed MiB repeated: after a full flush deflate's blocks refer to nothing
// before them.
Bytes zeros_movie(size_t mib) {
    const Bytes zeros(1 << 20, 0);
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, 9), Z_OK);
    Bytes out(1 << 16);
    // Compresses one MiB and ends it with a full flush, which stops on a byte boundary and forgets
    // earlier data. That is why the result can be repeated without compressing again.
    auto flushed = [&]() {
        s.next_in = const_cast<unsigned char *>(zeros.data());
        s.avail_in = static_cast<uInt>(zeros.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
        return Bytes(out.begin(), out.end() - s.avail_out);
    };
    // The first piece also carries the zlib header, so it is used once; the second is the one to
    // repeat.
    Bytes first = flushed();
    Bytes next = flushed();
    deflateEnd(&s);
    uLong adler = adler32(0, nullptr, 0);
    Bytes data = first;
    // `data` already holds the first MiB, so the first round adds only to the checksum. For `mib`
    // 3 the stream is first, next, next, with a checksum over three MiB. `mib` must be at least 1,
    // or the stream would hold data its checksum does not cover.
    for (size_t i = 0; i < mib; i++) {
        adler = adler32(adler, zeros.data(), static_cast<uInt>(zeros.size()));
        if (i > 0) {
            data.insert(data.end(), next.begin(), next.end());
        }
    }
    // The last block, empty, then the checksum.
    data = data + Bytes{0x03,
                        0x00,
                        static_cast<unsigned char>(adler >> 24),
                        static_cast<unsigned char>(adler >> 16),
                        static_cast<unsigned char>(adler >> 8),
                        static_cast<unsigned char>(adler)};
    // The length field has 32 bits, so 4095 MiB is the most it can state.
    return with_header("CWS", 10, static_cast<uint32_t>(8 + (mib << 20)), data);
}

// Lays out a whole movie body: the frame rectangle, the frame rate and count, then three tags, of
// which the one with code 0 ends the movie. `size` is the payload of the first tag, so the body is
// somewhat longer. A signed 15-bit field reaches 16383, enough for 11000.
Bytes tagged_body(unsigned seed, size_t size) {
    return swf_rect(15, 0, 11000, 0, 8000) + Bytes{0x00, 24, 1, 0} +
           swf_tag(2, make_body(size, seed)) + swf_tag(1, {}) + swf_tag(0, {});
}

Bytes make_body(size_t size, unsigned seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes everywhere.
    // Taking remainders instead of using a library distribution keeps it so, as distributions
    // differ between implementations.
    std::mt19937 rng(seed);
    static const char *words[] = {"shape ", "frame ", "sprite ", "button ",
                                  "sound ", "text ",  "action ", "morph "};
    Bytes body;
    body.reserve(size);
    while (body.size() < size) {
        // About one round in four adds up to 16 random bytes and the others a word, which makes
        // data that compresses, but not to nothing. Both loops also check the size, so a piece is
        // cut where needed and the length is exact.
        if (rng() % 4 == 0) {
            for (int i = 0; i < 16 && body.size() < size; i++) {
                body.push_back(static_cast<unsigned char>(rng()));
            }
        } else {
            for (const char *c = words[rng() % 8]; *c != '\0' && body.size() < size; c++) {
                body.push_back(static_cast<unsigned char>(*c));
            }
        }
    }
    return body;
}

Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (unsigned char &b : out) {
        b = static_cast<unsigned char>(rng());
    }
    return out;
}

// compress_out takes its expected size from this output, so changing the memory level 9 or the
// strategy here changes what the tests expect of the program. As in zlib, a negative `window_bits`
// gives a raw stream without header or checksum.
Bytes zlib_deflate(const Bytes &data, int level, int window_bits, const Bytes &dictionary) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // For a zlib stream the dictionary must be set before the first call of deflate.
    if (!dictionary.empty()) {
        EXPECT_EQ(deflateSetDictionary(&s, dictionary.data(), static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    // deflateBound is the worst case for this size and these settings, so a single call with
    // Z_FINISH can complete the stream.
    Bytes out(deflateBound(&s, data.size()) + 32);
    s.next_in = const_cast<unsigned char *>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes zlib_inflate(const Bytes &data) {
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    Bytes out;
    unsigned char buf[65536];
    s.next_in = const_cast<unsigned char *>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    int ret = Z_OK;
    // A truncated stream ends the loop with Z_BUF_ERROR and a damaged one with Z_DATA_ERROR.
    // Either fails the check below, and the bytes decoded so far are still returned.
    while (ret == Z_OK) {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        ret = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    }
    EXPECT_EQ(ret, Z_STREAM_END);
    inflateEnd(&s);
    return out;
}

// Writes the eight-byte header: three signature letters, the version and the length, low byte
// first, so 0x01020304 becomes 04 03 02 01. The length is not compared with `rest`, which lets a
// test state a wrong one.
Bytes with_header(const char *signature, unsigned char version, uint32_t length,
                  const Bytes &rest) {
    Bytes out = {static_cast<unsigned char>(signature[0]), static_cast<unsigned char>(signature[1]),
                 static_cast<unsigned char>(signature[2]), version};
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<unsigned char>(length >> (8 * i)));
    }
    return out + rest;
}

Bytes lzma_raw(const Bytes &data, int preset, uint32_t dict, bool end_marker) {
    lzma_options_lzma opt{};
    EXPECT_FALSE(lzma_lzma_preset(&opt, static_cast<uint32_t>(preset)));
    opt.dict_size = dict;
    opt.ext_flags = 0; // LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM: no end marker
    lzma_filter filters[] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                             {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    // Data that does not compress grows only slightly, so half as much again plus 1024 bytes lets
    // one LZMA_FINISH call complete the stream.
    Bytes out(data.size() + data.size() / 2 + 1024);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// The plain LZMA1 decoder is told no uncompressed size, so only an end marker brings it to
// LZMA_STREAM_END. Data made by lzma_raw therefore needs `end_marker` set to be read back here.
Bytes lzma_raw_decode(const Bytes &data, const Bytes &properties) {
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    EXPECT_EQ(lzma_properties_decode(&filter, nullptr, properties.data(), properties.size()),
              LZMA_OK);
    lzma_filter filters[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_decoder(&s, filters), LZMA_OK);
    // liblzma allocated the options with malloc, as no allocator was given, and the caller must
    // free them. The decoder is already set up and does not need them any more.
    free(filter.options);
    Bytes out;
    unsigned char buf[65536];
    s.next_in = data.data();
    s.avail_in = data.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        ret = lzma_code(&s, LZMA_FINISH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    }
    EXPECT_EQ(ret, LZMA_STREAM_END);
    lzma_end(&s);
    return out;
}

// Picks the dictionary size for a body of `size` bytes, never above the preset's own. For 5000
// bytes 4096 is too small and 3 * 2048 = 6144 is taken; an empty body gets 4096.
uint32_t zws_dictionary(size_t size, int level) {
    lzma_options_lzma opt{};
    EXPECT_FALSE(lzma_lzma_preset(&opt, static_cast<uint32_t>(level)));
    // Every 2^n and 3 * 2^(n-1) from 4 KiB on, in order: the first that holds the body.
    for (int n = 12; n < 32; n++) {
        for (uint64_t candidate : {uint64_t{1} << n, uint64_t{3} << (n - 1)}) {
            if (candidate >= size) {
                return static_cast<uint32_t>(std::min<uint64_t>(candidate, opt.dict_size));
            }
        }
    }
    // Reached only for a size above 3 * 2^30, the last candidate.
    return opt.dict_size;
}

// The five bytes hold the literal and position settings in the first and the dictionary size in
// the other four. Nothing else of the preset is recorded in them.
Bytes lzma_properties(int preset, uint32_t dict) {
    lzma_options_lzma opt{};
    EXPECT_FALSE(lzma_lzma_preset(&opt, static_cast<uint32_t>(preset)));
    opt.dict_size = dict;
    lzma_filter filter = {LZMA_FILTER_LZMA1, &opt};
    Bytes props(5);
    EXPECT_EQ(lzma_properties_encode(&filter, props.data()), LZMA_OK);
    return props;
}

// The size field counts the LZMA data alone, without the five property bytes, so with those the
// data begins at byte 8 + 4 + 5 = 17.
Bytes zws_with(unsigned char version, uint32_t length, const Bytes &properties, const Bytes &data) {
    Bytes size_field;
    for (int i = 0; i < 4; i++) {
        size_field.push_back(static_cast<unsigned char>(data.size() >> (8 * i)));
    }
    return with_header("ZWS", version, length, size_field + properties + data);
}

Bytes zws_file(const Bytes &body, int level, unsigned char version, long long length,
               bool end_marker) {
    // A negative `length` asks for the true one: the uncompressed body plus the eight header
    // bytes, whatever the compressed size. A body of 100 bytes states 108. fws_file and cws_file
    // follow the same rule.
    auto len =
        static_cast<uint32_t>(length >= 0 ? length : static_cast<long long>(body.size() + 8));
    // The same dictionary size must go into the properties and the encoder, since a decoder relies
    // on the properties to size its window.
    uint32_t dict = zws_dictionary(body.size(), level);
    return zws_with(version, len, lzma_properties(level, dict),
                    lzma_raw(body, level, dict, end_marker));
}

Bytes fws_file(const Bytes &body, unsigned char version, long long length) {
    auto len =
        static_cast<uint32_t>(length >= 0 ? length : static_cast<long long>(body.size() + 8));
    return with_header("FWS", version, len, body);
}

Bytes cws_file(const Bytes &body, int level, unsigned char version, long long length) {
    auto len =
        static_cast<uint32_t>(length >= 0 ? length : static_cast<long long>(body.size() + 8));
    return with_header("CWS", version, len, zlib_deflate(body, level));
}

Bytes swf_rect(unsigned bits, int xmin, int xmax, int ymin, int ymax) {
    // Five bits for the width and four fields, rounded up to whole bytes: for 15 bits that is 65
    // bits in 9 bytes, the last 7 bits staying zero. The width itself is written in five bits, so
    // it can be at most 31.
    Bytes out((5 + 4 * bits + 7) / 8);
    unsigned at = 0;
    auto put_bits = [&](uint32_t value, unsigned count) {
        // Bits go in from the highest down, and `at` runs on across fields without aligning. A
        // width of 15 followed by a zero xmin makes the first byte 01111000, or 0x78.
        for (unsigned i = count; i-- > 0; at++) {
            if ((value >> i) & 1U) {
                out[at / 8] |= static_cast<unsigned char>(0x80 >> (at % 8));
            }
        }
    };
    put_bits(bits, 5);
    for (int v : {xmin, xmax, ymin, ymax}) {
        // The cast keeps the two's complement form, and only the low `bits` bits are written, so a
        // negative value comes out as a signed field of that width.
        put_bits(static_cast<uint32_t>(v), bits);
    }
    return out;
}

// `length` replaces the body's real size when it is not negative, and `long_form` forces the long
// header on a short body, so a test can build tags that are wrong or unusual.
Bytes swf_tag(unsigned code, const Bytes &body, bool long_form, long long length) {
    auto len = static_cast<uint32_t>(length >= 0 ? length : static_cast<long long>(body.size()));
    bool short_form = !long_form && len < 63;
    // The low six bits hold the length, and 63 there announces a four-byte length after the word.
    // Code 2 with 10 bytes gives 0x8A 0x00; with 100 bytes it gives 0xBF 0x00, then 0x64 and three
    // zeros. A length of exactly 63 thus needs the long form.
    unsigned word = code << 6 | (short_form ? len : 63);
    Bytes out = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8)};
    for (int i = 0; i < 4 && !short_form; i++) {
        out.push_back(static_cast<unsigned char>(len >> (8 * i)));
    }
    return out + body;
}

// `keep` is meant to be no more than the size; a larger value would pad with zeros instead of
// cutting.
Bytes cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

// Inverting all eight bits guarantees a different byte whatever was there. `at` must lie within
// the bytes.
Bytes flipped(Bytes b, size_t at) {
    b[at] ^= 0xFF;
    return b;
}

// The left side is taken by value and extended, so chains such as size_field + properties + data
// leave their operands unchanged.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// The help begins with the same usage text that follows an error, so a change to usage_text shows
// up in both. Spacing and line breaks are part of the expected text.
std::string help_text() {
    return usage_text() +
           "\n"
           "Forms:\n"
           "  swfconv [options] IN.swf OUT.swf   convert IN.swf into OUT.swf (compress by "
           "default)\n"
           "  swfconv FILE.swf                   convert FILE.swf in place, whichever way it "
           "needs\n"
           "  swfconv -r [options] FILE.swf      recompress FILE.swf in place\n"
           "  swfconv [options] --stdout IN.swf  convert IN.swf onto standard output (-r as in "
           "place)\n"
           "  swfconv --extract [--at=N] IN OUT.swf\n"
           "                                     write the movie inside IN as it is stored\n"
           "  swfconv --member=NAME [options] ARCHIVE OUT.swf\n"
           "                                     convert the movie stored as NAME in ARCHIVE\n"
           "  swfconv --repair [options] IN.swf OUT.swf\n"
           "                                     write what a player would read of IN.swf, whole\n"
           "  swfconv -t [-v] FILE...            test movies, writing nothing\n"
           "  swfconv -l [--json] FILE...        list what movies are, writing nothing\n"
           "  swfconv -l --json --hash FILE...   also the SHA-256 of each file and of its movie\n"
           "  swfconv -t|-l --scan FILE...       find and check the movies anywhere inside each "
           "file\n"
           "  swfconv --each [options] FILE...   convert each file on its own, in place or into\n"
           "                                     --output-dir\n"
           "\n"
           "Options:\n"
           "  -c                compress with zlib (the pair form's default)\n"
           "  -z                compress with LZMA (SWF version 13 and later)\n"
           "  -1 ... -9         compression level, 9 by default (with -z, the LZMA preset)\n"
           "      --smallest    the smallest zlib form, made by zopfli (slow)\n"
           "      --extract     write the movie inside IN.swf (a projector) as it is stored\n"
           "      --at=N        the movie that starts at byte N of IN.swf\n"
           "      --member=NAME the member NAME of the archive IN (ZIP, 7z, tar), as a file\n"
           "      --scan        with -t or -l: find movies anywhere inside each file (-t and -l\n"
           "                    read the members of archives anyway)\n"
           "      --hash        with -l --json: the SHA-256 of each file and of its movie\n"
           "      --stdout      write the result on standard output (IN.swf may be -)\n"
           "      --each        convert each file named on its own: the other way, or as -r\n"
           "                    would with a direction or a level given\n"
           "      --output-dir=DIR  with --each: write each result below DIR, keeping the\n"
           "                    operand's path; the inputs are left as they are\n"
           "      --skip-existing  with --output-dir: leave an output that exists, and go on\n"
           "      --repair      write what a player would read of a damaged movie, whole, in its\n"
           "                    own form or the one an option chooses (never in place)\n"
           "      --recursive   with --each, -t or -l: a folder stands for the movies below it\n"
           "      --files0-from=FILE  with --each, -t or -l: also the names in FILE, each\n"
           "                    ended by a NUL byte (- is standard input)\n"
           "  -j, --jobs=N      with --each, -t or -l: N workers (0, the default: one for\n"
           "                    each processor)\n"
           "  -d, -0            decompress\n"
           "  -f                replace an existing output\n"
           "  -r                recompress: compressed at the level, or with -d uncompressed\n"
           "  -t, --test        test each file, writing nothing\n"
           "  -v, --verbose     with -t: print \"FILE: OK\" for each good file; with --each:\n"
           "                    \"FILE: FORM SIZE -> FORM SIZE\" for each file converted\n"
           "  -l, --list        list what each file is, writing nothing\n"
           "      --json        with -l or --each: one JSON object a line\n"
           "      --help        print this help\n"
           "      --version     print the version and the licence\n"
           "\n"
           "Every message and exit status: man swfconv\n";
}

// The reason comes first on a line of its own, then the whole usage text.
std::string usage_error(const std::string &reason) {
    return "swfconv: " + reason + "\n" + usage_text();
}

// The order of the two names matters: cannot_with("-c", "-d") expects a first line of "swfconv: -c
// cannot be used with -d".
std::string cannot_with(const std::string &a, const std::string &b) {
    return usage_error(a + " cannot be used with " + b);
}

std::string needs(const std::string &a, const std::string &b) {
    return usage_error(a + " needs " + b);
}

std::string usage_text() {
    return "Usage: swfconv <option> <infile.swf> <outfile.swf>\n"
           "option: -c : compress\n"
           "option: -1 .. -9 : compress level\n"
           "option: -d or -0 : decompress\n"
           "option: -f : overwrite <outfile.swf>\n"
           "option: -r : recompression\n"
           "option: -z : compress with LZMA\n"
           "option: -t : test <file.swf>... without writing (-v: name each good file)\n"
           "option: -l : list <file.swf>... (--json: one JSON object a line)\n"
           "option: --smallest : the smallest zlib form (slow)\n"
           "option: --extract : write the movie inside <infile.swf> as it is stored (--at=N: the "
           "one at byte N)\n"
           "option: --scan : with -t or -l, find movies anywhere inside each file\n"
           "option: --hash : with -l --json, the SHA-256 of each file and of its movie\n"
           "option: --stdout : write the result on standard output (<infile.swf> may be -)\n"
           "option: --each : convert each <file.swf>... on its own (-j N, --recursive, "
           "--files0-from=F, --output-dir=D)\n"
           "option: --repair : write what a player would read of a damaged movie, whole\n"
           "option: --member=NAME : the movie stored as NAME inside an archive\n";
}
