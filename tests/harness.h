// Runs the built program as a user would, in a private directory with a private TMPDIR, and
// builds the movies the tests feed it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Tables of cases: every row structure has a `name`, which names its test and is what a failure
// prints for the row ("GetParam() = NAME"). gtest looks for the printer only beside the row's
// type, so a test file's own namespace takes it in with `using ::operator<<;`.
template <typename Row, typename = decltype(std::declval<const Row &>().name)>
std::ostream &operator<<(std::ostream &os, const Row &row) {
    return os << row.name;
}

// Names each test of a table after its row.
struct RowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row> &info) const {
        return info.param.name;
    }
};

// A movie that must be refused with `err`, changing nothing.
struct BrokenCase {
    const char *name;
    Bytes file;
    std::string err;
};

// A conversion that succeeds: what it prints, and the result at `result_name`. When `old_mode`
// is not 0, "b.swf" exists with that mode before, and keeps it.
struct ConversionCase {
    const char *name;
    Bytes input;
    std::vector<std::string> args;
    std::string out;
    const char *result_name;
    Bytes result;
    int old_mode = 0;
};

struct RunResult {
    int status = -1;      // exit status, or -1 when the process was ended by a signal
    int signal = 0;       // the signal that ended it, if any
    long max_rss_kib = 0; // its peak resident memory
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    bool posixly_correct = false;
    std::string tmpdir;                     // empty: the sandbox's own
    rlim_t file_size_limit = RLIM_INFINITY; // RLIMIT_FSIZE, SIGXFSZ at its default action
    int timeout_seconds = 60;
    mode_t umask = 022;
    rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS
    bool merge_output = false;             // standard error into the same file as standard output
    bool ignore_sighup = false;            // started as nohup starts a program
    bool ignore_sigterm = false;           // started by a caller that ignores SIGTERM
    bool ignore_sigchld = false;           // started by a caller that ignores SIGCHLD
    rlim_t cpu_soft_limit = RLIM_INFINITY; // RLIMIT_CPU's soft limit, in seconds
    rlim_t cpu_limit = RLIM_INFINITY;      // RLIMIT_CPU's soft and hard limits, as ulimit -t sets
    std::vector<int> closed;               // standard descriptors closed when the program starts
    // Standard output is a pipe that is already full, so the program stops at its first line
    // until finish_program drains it (or the test closes `Running::held`).
    bool hold_at_first_line = false;
    // System calls that fail with the given error number, by a seccomp filter in the child.
    std::vector<std::pair<long, int>> failing_calls;
    // Reads fail with EIO, as from a failing disk, on every descriptor from this many above the
    // lowest that is free when the program starts (the loader's own, below, are read); -1: none.
    int failing_reads_from = -1;
    std::string stdin_path;  // standard input redirected from this file
    std::string stdin_pipe;  // or standard input a pipe that holds these bytes and then ends
    std::string stdout_path; // standard output to this file (such as /dev/full) instead
    bool stdout_closed_pipe = false; // or a pipe whose reader has gone, as after `| head -n 1`
    // The program runs as this user and group, with no supplementary groups, when uid >= 0.
    // It is then a copy of the built program in the sandbox, which that user may reach wherever
    // the build is.
    int uid = -1;
    int gid = -1;
    // Stops the program, by ptrace, as it enters the first call of system call `nr` (made by the
    // program itself, after its start) whose argument `arg` is `value` (any call when arg < 0).
    // start_program returns with it stopped there; resume lets it go on.
    struct {
        long nr = -1;
        int arg = -1;
        unsigned long long value = 0;
    } stop_at;
    // Kills the first worker of the program, by SIGKILL, as it returns without an error from
    // system call `nr` whose argument `arg` is `value`: between the call and the next instruction.
    // The program and its other workers go on untraced.
    struct {
        long nr = -1;
        int arg = -1;
        unsigned long long value = 0;
    } kill_worker_after;
};

// A program started in the background; its output goes to files until it is finished.
struct Running {
    pid_t pid = -1;
    int pidfd = -1;
    std::string out_path;
    std::string err_path;
    int timeout_seconds = 60;
    int held = -1;        // the read end of the full pipe, with hold_at_first_line
    size_t filler = 0;    // bytes the test put into that pipe before the program's own
    bool stopped = false; // held by stop_at, until resume
    bool reaped = false;  // it ended before it reached stop_at; its wait status is `status`
    int status = 0;
};

// Lets a program held by stop_at go on, sending it `signal` first (while it is still stopped,
// so that it is pending when the call goes on) unless that is 0.
void resume(Running &running, int signal = 0);

// Runs `command` with sh as the user and group `id`, in the supplementary group `group` when it
// is not negative and in none otherwise, as a user of the machine would. Returns its status.
int run_as(int id, int group, const std::string &command);

// The child process (a worker) of `parent`, once it is blocked (asleep) in system call `call`, or
// at once with any call when `call` is negative. Returns 0 when none gets there within ten seconds.
pid_t child_in_call(pid_t parent, long call = -1);

// Waits until a running program has written `lines` whole lines on its standard output (a file).
// Returns false if it never does.
bool wait_for_lines(const Running &running, size_t lines);

// Waits until a program started with hold_at_first_line is blocked writing its first line.
// Returns false if it never gets there.
bool wait_until_held(const Running &running);

// Starts `program` with `argv` (argv[0] included) in `cwd`, with TMPDIR set to `tmpdir` and the
// rest of `opts` applied. Standard output and error go to files beside `cwd`.
Running start_program(const std::string &program, const std::vector<std::string> &argv,
                      const std::string &cwd, const std::string &tmpdir, const RunOptions &opts);
// Waits for it (killing it after its timeout) and collects what it printed.
RunResult finish_program(Running &running);

// A private directory for one test: `dir` is the working directory of every run, `tmp` its
// TMPDIR. Both are removed afterwards.
class Sandbox : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    RunResult run(const std::vector<std::string> &args, const RunOptions &opts = {});
    Running start(const std::vector<std::string> &args, const RunOptions &opts = {});
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const Bytes &bytes, int mode = 0644) const;
    Bytes get(const std::string &name) const;
    bool exists(const std::string &name) const;
    int mode_of(const std::string &name) const;
    // Names in `where` (the sandbox's TMPDIR by default) that begin with "swf" or ".swf".
    std::vector<std::string> leftovers(const std::string &where = "") const;
    // Makes the program's standard input a pipe that holds `first` and stays open, never ending,
    // until the test closes the descriptor returned, its writing end.
    int hold_stdin(RunOptions &opts, const Bytes &first = {});

    std::string root;
    std::string dir;
    std::string tmp;
};

std::string tool_path();

// Runs the program in `dir` with standard error on a pseudo-terminal (and TERM as given) and
// standard output into a file beside `dir`; returns what the terminal showed, with the wait
// status in `status`.
std::string on_a_terminal(const std::string &dir, const std::vector<std::string> &args,
                          const char *term, int *status, unsigned short columns = 0);

// A run on a pseudo-terminal of `columns` columns (0: the default), both standard streams on it
// unless `stdout_to_file`, which is then beside `dir`.
struct TerminalRun {
    pid_t pid = -1;
    int master = -1;
    std::string shown; // what the terminal has shown so far
};
TerminalRun start_on_a_terminal(const std::string &dir, const std::vector<std::string> &args,
                                bool stdout_to_file, unsigned short columns = 0);
// Reads what the terminal shows until it has shown `text`; false if the run ends first.
bool wait_for_text(TerminalRun &run, const std::string &text);
// Reads to the end of the run and returns its wait status.
int finish_on_a_terminal(TerminalRun &run);

// Whether the process `pid` still runs (it exists and is not a zombie).
bool process_runs(pid_t pid);

Bytes read_bytes(const std::string &path);
void write_bytes(const std::string &path, const Bytes &bytes, int mode = 0644);
void remove_tree(const std::string &path);

// Deterministic body: text-like runs mixed with noise, so it compresses, but not to nothing.
Bytes make_body(size_t size, unsigned seed = 1);
// The body of a whole movie of real tags: a 550 x 400 stage at 24 frames a second, a shape of
// `size` bytes of make_body(size, seed), one frame and the End tag.
Bytes tagged_body(unsigned seed, size_t size = 3000);

// A CWS whose body is `mib` MiB of zeros: cheap to store, dear to check. The movie is whole: its
// End tag is its first tag, and the rest is bytes after it.
Bytes zeros_movie(size_t mib);

// Deterministic noise that deflate cannot shrink.
Bytes random_bytes(size_t size, unsigned seed = 7);

// zlib's own output for `data`, with the parameters swfconv must use; other window bits (15 + 16
// for a gzip stream) and a preset dictionary make streams it must refuse.
Bytes zlib_deflate(const Bytes &data, int level, int window_bits = 15,
                   const Bytes &dictionary = {});
Bytes zlib_inflate(const Bytes &data);

// liblzma's raw LZMA1 data for `data` with `preset` and dictionary `dict`, ending in an end
// marker, or (LZMA1EXT) without one.
Bytes lzma_raw(const Bytes &data, int preset, uint32_t dict, bool end_marker = true);
Bytes lzma_raw_decode(const Bytes &data, const Bytes &properties);
// The dictionary swfconv must declare for a body of `size` bytes at `level`.
uint32_t zws_dictionary(size_t size, int level);
// The five property bytes for `preset` with dictionary `dict`.
Bytes lzma_properties(int preset, uint32_t dict);

// The frame size as a RECT of `bits`-bit fields, highest bit first, padded to a byte.
Bytes swf_rect(unsigned bits, int xmin, int xmax, int ymin, int ymax);
// A tag of `code` with `body`; the long form carries a 32-bit length (`length` when given).
Bytes swf_tag(unsigned code, const Bytes &body, bool long_form = false, long long length = -1);

// An uncompressed movie with `body`; `length` overrides the header's length field.
Bytes fws_file(const Bytes &body, unsigned char version = 10, long long length = -1);
// The compressed movie swfconv must produce from fws_file(body, version) at `level`.
Bytes cws_file(const Bytes &body, int level = 9, unsigned char version = 10, long long length = -1);
// The LZMA-compressed movie swfconv must produce from fws_file(body, version) at `level`;
// `length` overrides the header's length field, and the data may lack the end marker.
Bytes zws_file(const Bytes &body, int level = 9, unsigned char version = 13, long long length = -1,
               bool end_marker = true);
// A ZWS movie of the given properties and LZMA data, with its data-length field filled in.
Bytes zws_with(unsigned char version, uint32_t length, const Bytes &properties, const Bytes &data);
// A header followed by raw bytes.
Bytes with_header(const char *signature, unsigned char version, uint32_t length, const Bytes &rest);

Bytes operator+(Bytes a, const Bytes &b);
// The first `keep` bytes of `b`.
Bytes cut(Bytes b, size_t keep);
// `b` with the byte at `at` inverted.
Bytes flipped(Bytes b, size_t at);
Bytes bytes_of(const std::string &text);

// The usage text for program name "swfconv".
std::string usage_text();
// A usage error's message: the line with its reason, then the usage text.
std::string usage_error(const std::string &reason);
// The reasons that name their options: "A cannot be used with B", "A needs B".
std::string cannot_with(const std::string &a, const std::string &b);
std::string needs(const std::string &a, const std::string &b);
// What --help prints: the usage text, then the forms and the options.
std::string help_text();
