// "--each": the workers convert the files, each as the one-file forms would, and this process
// prints their lines in order, decides what no worker needs to see (an output outside the
// output folder, two operands with one output), and sums the run up.
#include "front/each.h"

#include "front/job.h"
#include "front/operands.h"
#include "front/pool.h"
#include "front/repair.h"
#include "front/run.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/text.h"
#include "print/failure_text.h"
#include "print/progress.h"
#include "print/report.h"
#include "stage/staging.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace {

using Json = nlohmann::ordered_json;

// The output names of the run, kept as digests: two names of one digest are one output. The
// names themselves go to an unnamed file, so that the one a later operand clashes with can be
// named without keeping every name in memory.
struct OutputNames {
    std::unordered_map<std::string, uint64_t> seen; // digest -> where its operand is in `fd`
    int fd;
    uint64_t size;       // what `fd` holds
    std::string pending; // and what is to be written after it
};

struct EachRun {
    const Request *req;
    int output_dir_fd; // the output folder, opened once; -1 in place
    ProgressLine *line;
    OutputNames names;
    // A worker's: the folder below the output folder that its last file went to, held open for
    // the next of that folder.
    std::string last_folder;
    int last_folder_fd;
    uint64_t converted;
    uint64_t failed;
    uint64_t skipped;
    uint64_t repaired; // files with a line of what was repaired
    uint64_t in_bytes;
    uint64_t out_bytes;
};

// The operand's path below the output folder: a leading "/" and "./" dropped.
const char *below_output(const char *path) {
    for (;;) {
        if (path[0] == '/') {
            path++;
        } else if (path[0] == '.' && path[1] == '/') {
            path += 2;
        } else {
            return path;
        }
    }
}

// The output of `path` below the output folder `dir`, as it is shown.
std::string output_path(const char *dir, const char *path) {
    return std::string(dir) + "/" + below_output(path);
}

// Whether one of the components of `path` is "..".
bool climbs(const char *path) {
    for (const char *p = path; *p != '\0';) {
        size_t len = strcspn(p, "/");
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            return true;
        }
        p += len;
        p += strspn(p, "/");
    }
    return false;
}

// A digest of the output below the folder: the components of `path`, without empty ones and
// ".", so that "a//b" and "a/./b" are one output.
std::string output_digest(const char *path) {
    std::string canonical;
    for (const char *p = path; *p != '\0';) {
        size_t len = strcspn(p, "/");
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            canonical.append(p, len);
            canonical.push_back('\0');
        }
        p += len;
        p += strspn(p, "/");
    }
    // Two independent 64-bit hashes: a false clash among millions of names is not to be met.
    uint64_t fnv = 14695981039346656037ULL;
    for (unsigned char c : canonical) {
        fnv = (fnv ^ c) * 1099511628211ULL;
    }
    uint64_t other = std::hash<std::string>{}(canonical);
    std::string digest(16, '\0');
    memcpy(&digest[0], &fnv, 8);
    memcpy(&digest[8], &other, 8);
    return digest;
}

// Writes what is pending to the names' file. False when it cannot.
bool flush_names(OutputNames &names) {
    if (!full_write(names.fd, names.pending.data(), names.pending.size())) {
        return false;
    }
    names.size += names.pending.size();
    names.pending.clear();
    return true;
}

// The operand kept at `at` of the names' file.
std::string earlier_name(OutputNames &names, uint64_t at) {
    std::string name;
    if (!flush_names(names)) {
        return name;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = pread(names.fd, buf, sizeof buf, static_cast<off_t>(at + name.size()));
        if (n <= 0) {
            return name;
        }
        size_t len = strnlen(buf, static_cast<size_t>(n));
        name.append(buf, len);
        if (len < static_cast<size_t>(n)) {
            return name;
        }
    }
}

// Keeps `path`, the operand of the output of `digest`, for the names' file. False when it
// cannot.
bool keep_name(OutputNames &names, const std::string &digest, const std::string &path) {
    names.seen.emplace(digest, names.size + names.pending.size());
    names.pending.append(path.c_str(), path.size() + 1);
    return names.pending.size() < 65536 || flush_names(names);
}

// Refuses here what no worker needs to see: an operand outside the output folder, and one whose
// output an earlier one has.
bool decide_each(void *context, uint64_t /*file*/, const Operand &op, Outcome &o) {
    auto *run = static_cast<EachRun *>(context);
    if (run->req->output_dir == nullptr) {
        return false;
    }
    const char *rel = below_output(op.path.c_str());
    if (climbs(rel)) {
        snprintf(o.message, sizeof o.message, "cannot be placed under the output folder\n");
        return true;
    }
    std::string digest = output_digest(rel);
    auto found = run->names.seen.find(digest);
    if (found != run->names.seen.end()) {
        snprintf(o.message, sizeof o.message, "has the same output as %s\n",
                 name_on(2, earlier_name(run->names, found->second).c_str()).c_str());
        return true;
    }
    if (!keep_name(run->names, digest, op.path)) {
        failure_run_text(failure(FAILED_WRITE, errno), o.message, sizeof o.message);
        return true;
    }
    return false;
}

// Opens, and makes where missing, the folders of `rel` below the output folder `dir_fd`, through
// no link; returns the innermost, or -1 with errno set.
int output_folder(int dir_fd, const char *rel) {
    int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    const char *last = strrchr(rel, '/');
    for (const char *p = rel; fd >= 0 && last != nullptr && p < last;) {
        size_t len = strcspn(p, "/");
        std::string part(p, len);
        p += len;
        p += strspn(p, "/");
        if (part.empty()) {
            continue;
        }
        if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

// Checks the output `name` in the folder `dir_fd` as the pair form checks its output, shown as
// `out`: one that exists is refused unless forced, or skipped with --skip-existing.
Failure check_each_output(const Request &req, int dir_fd, const char *name, const char *out,
                          bool *may_replace, bool *skip) {
    *may_replace = false;
    *skip = false;
    struct stat st {};
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? no_failure() : failure(FAILED_CHECKING, errno, out);
    }
    if (req.skip_existing) {
        *skip = true;
        return no_failure();
    }
    if (!req.force) {
        return failure(FAILED_EXISTS, 0, out);
    }
    // Forced, a link is replaced itself, never what it points to, and only by a file where a
    // file could be.
    struct stat target {};
    if (S_ISLNK(st.st_mode) && fstatat(dir_fd, name, &target, 0) == 0) {
        st = target;
    }
    if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        return failure(FAILED_OUTPUT_TYPE, 0, out);
    }
    *may_replace = true;
    return no_failure();
}

// The folder of `rel` below the output folder, through the worker's last one when it is that.
// Returns a descriptor of its own, or -1 with errno set.
int folder_of(EachRun &run, const char *rel) {
    const char *last = strrchr(rel, '/');
    std::string folder(rel, last != nullptr ? static_cast<size_t>(last - rel) : 0);
    if (run.last_folder_fd >= 0 && folder == run.last_folder) {
        return fcntl(run.last_folder_fd, F_DUPFD_CLOEXEC, 0);
    }
    int fd = output_folder(run.output_dir_fd, rel);
    if (fd >= 0) {
        if (run.last_folder_fd >= 0) {
            close(run.last_folder_fd);
        }
        run.last_folder_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        run.last_folder = folder;
    }
    return fd;
}

// Names the output's folder `dir` (the output's path up to its name) in `staging`, as the names
// of the files staged there are shown.
void name_folder(Staging &staging, std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    snprintf(staging.output_dir_path, sizeof staging.output_dir_path, "%s",
             dir.empty() ? "." : dir.c_str());
}

// Converts the task's file below the output folder.
Failure convert_below(EachRun &run, const Task &task, Request &req, Job &job, Conversion &c,
                      const std::string &out) {
    const char *rel = below_output(task.path);
    Staging &staging = job.staging;
    staging.output_dir_fd = folder_of(run, rel);
    if (staging.output_dir_fd < 0) {
        return failure(FAILED_CHECKING, errno, req.output);
    }
    staging.output_name = base_name(rel);
    // Many results into many folders: each staged where it goes, so that no two workers meet in
    // one directory, nor take the file system's lock of renames between two.
    staging.always_beside = true;
    name_folder(staging, out.substr(0, out.size() - strlen(staging.output_name)));
    bool may_replace = false;
    Failure f = check_each_output(req, staging.output_dir_fd, staging.output_name, req.output,
                                  &may_replace, &c.skipped);
    if (failed(f) || c.skipped) {
        return f;
    }
    if (task.dir_fd >= 0) {
        f = job_open_input_at(job, task.dir_fd, task.name, task.path);
        if (failed(f)) {
            return f;
        }
    }
    return convert_file(req, job, may_replace, LINKS_FOLLOWED, c);
}

// Converts a file found below a folder in place: its folder is the one it was found in.
Failure convert_in_folder(const Task &task, Request &req, Job &job, Conversion &c) {
    Staging &staging = job.staging;
    staging.output_dir_fd = fcntl(task.dir_fd, F_DUPFD_CLOEXEC, 0);
    if (staging.output_dir_fd < 0) {
        return failure(FAILED_CHECKING, errno, req.output);
    }
    staging.output_name = task.name;
    name_folder(staging, std::string(task.path, static_cast<size_t>(task.name - task.path)));
    struct stat st {};
    if (fstatat(staging.output_dir_fd, task.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && !req.force) {
        int err = write_access_error(task.path, st);
        if (err != 0) {
            return failure(FAILED_CHECKING, err, req.output);
        }
    }
    return convert_file(req, job, true, LINKS_REFUSED, c);
}

// Whether a failure says that the file is no movie that a conversion converts.
bool no_movie(const Failure &f) {
    return f.kind == FAILED_NOT_FLASH || f.kind == FAILED_HEADER;
}

void start_each(void * /*context*/, ProgressLine &line, ProgressShare *share) {
    progress_publish(line, share);
}

// In a worker: converts one file, leaving what became of it as its outcome.
void each_task(void *context, const Task &task, WorkerRing &ring) {
    auto *run = static_cast<EachRun *>(context);
    Request req = *run->req;
    req.input = task.path;
    std::string out = req.output_dir != nullptr ? output_path(req.output_dir, task.path) : "";
    req.output = req.output_dir != nullptr ? out.c_str() : task.path;
    req.form = req.output_dir != nullptr ? FORM_PAIR
               : req.recompress          ? FORM_SINGLE_RECOMP
                                         : FORM_TOGGLE;
    Outcome &o = outcome_begin(ring, task.file);
    Job job{};
    job_init(job, *run->line);
    Conversion &c = o.conversion;
    Failure f = no_failure();
    if (req.output_dir != nullptr) {
        f = convert_below(*run, task, req, job, c, out);
    } else if (task.dir_fd >= 0) {
        f = convert_in_folder(task, req, job, c);
    } else {
        f = convert_to_file(req, job, c);
    }
    progress_end(*run->line);
    if (task.dir_fd >= 0 && no_movie(f)) {
        o.kind = OUTCOME_LEFT_OUT;
    } else if (failed(f)) {
        keep_failure(o.failure, f);
        // Said before the staged files go: a message may name one. The one that names its file
        // itself is said without the name, which the line puts first.
        if (f.kind == FAILED_NOTHING_TO_REPAIR) {
            char reason[256];
            failure_check_text(f, reason, sizeof reason);
            snprintf(o.message, sizeof o.message, "%s\n", reason);
        } else {
            failure_run_text(f, o.message, sizeof o.message);
        }
    }
    o.size = c.file_size;
    // What was staged and not published goes with its file (a result that was not needed, the
    // first stage of a recompression), while its folder is open.
    remove_staged_files();
    job_finish(job, f);
    outcome_end(ring, LAST_OF_FILE);
}

// The JSON record of a file's conversion.
void write_each_record(const char *path, const char *output, const Conversion &c,
                       const char *error) {
    Json record;
    record["file"] = path;
    record["output"] = output != nullptr ? Json(output) : Json(nullptr);
    record["from"] = c.has_from ? Json(swf_form_name(c.from)) : Json(nullptr);
    record["to"] = c.has_to ? Json(swf_form_name(c.to)) : Json(nullptr);
    record["file_size"] = c.has_file_size ? Json(c.file_size) : Json(nullptr);
    record["output_size"] = c.has_to ? Json(c.output_size) : Json(nullptr);
    record["skipped"] = c.skipped;
    record["error"] = error != nullptr ? Json(error) : Json(nullptr);
    Json repairs = Json::array();
    for (size_t i = 0; i < c.repair_count; i++) {
        repairs.push_back(c.repairs[i]);
    }
    record["repairs"] = repairs;
    std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    write_line(line.data(), line.size());
}

// Prints a failure of the file `path` whose message is `message`, ending in a new line.
void print_each_failure(EachRun &run, const char *path, const char *output, const Conversion &c,
                        const char *message) {
    run.failed++;
    if (run.req->json) {
        std::string error(message);
        if (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        write_each_record(path, output, c, error.c_str());
        return;
    }
    print_message("%s: %s", name_on(2, path).c_str(), message);
}

void print_each(void *context, const char *path, const Outcome &o) {
    auto *run = static_cast<EachRun *>(context);
    if (o.kind == OUTCOME_LEFT_OUT) {
        return;
    }
    const Request &req = *run->req;
    std::string out = req.output_dir != nullptr ? output_path(req.output_dir, path) : "";
    const char *output = req.output_dir != nullptr ? out.c_str() : nullptr;
    const Conversion &c = o.conversion;
    if (o.message[0] != '\0' || o.failure.kind != FAILED_NONE) {
        char message[sizeof o.message];
        if (o.message[0] == '\0') {
            failure_run_text(kept_failure(o.failure), message, sizeof message);
        }
        print_each_failure(*run, path, output, c, o.message[0] != '\0' ? o.message : message);
        return;
    }
    if (c.skipped) {
        run->skipped++;
    } else {
        run->converted++;
        run->in_bytes += c.file_size;
        run->out_bytes += c.output_size;
    }
    run->repaired += c.repair_count > 0 ? 1 : 0;
    if (req.json) {
        write_each_record(path, output, c, nullptr);
        return;
    }
    print_repairs(path, c);
    if (req.verbose && !c.skipped) {
        print_line("%s: %s %llu -> %s %llu\n", escaped_name(path).c_str(), swf_form_name(c.from),
                   static_cast<unsigned long long>(c.file_size), swf_form_name(c.to),
                   static_cast<unsigned long long>(c.output_size));
    }
}

// In the conversion forms "-" is a file like any other.
bool shares_nothing(void * /*context*/, const char * /*path*/) {
    return false;
}

void print_each_operand(void *context, const Operand &op) {
    auto *run = static_cast<EachRun *>(context);
    run->failed++;
    print_operand_line(op);
}

void print_each_lost(void *context, const char *path, Outcome &o, int status) {
    auto *run = static_cast<EachRun *>(context);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        snprintf(o.message, sizeof o.message, "the conversion ended by signal %d (%s)\n", sig,
                 strsignal(sig));
    } else {
        snprintf(o.message, sizeof o.message, "the conversion ended with status %d\n",
                 WEXITSTATUS(status));
    }
    o.conversion.has_to = false;
    print_each(run, path, o);
}

} // namespace

int run_each(const Request &req, ProgressLine &line) {
    if (req.verbose || req.json) {
        stdout_is_the_product();
    }
    EachRun run{&req, -1, &line, {{}, -1, 0, {}}, {}, -1, 0, 0, 0, 0, 0, 0};
    if (req.output_dir != nullptr) {
        // The one look-up of the output folder by its name; every output is found from here.
        run.output_dir_fd = open_directory(req.output_dir);
        if (run.output_dir_fd < 0) {
            run_failed(failure(FAILED_CHECKING, errno, req.output_dir));
        }
        run.names.fd = make_unnamed_file();
        if (run.names.fd < 0) {
            run_failed(failure(FAILED_TEMP_CREATE, errno));
        }
    }
    Operands ops = open_operands(req);
    Failure f = arm_cleanup();
    if (failed(f)) {
        run_failed(f);
    }
    PoolCalls calls = {&run,           true,       start_each,         each_task,      decide_each,
                       shares_nothing, print_each, print_each_operand, print_each_lost};
    run_pool(ops, req.jobs, calls, line);
    if (req.verbose || is_terminal(2)) {
        print_message("%llu converted, %llu failed, %llu skipped (%llu -> %llu bytes)\n",
                      static_cast<unsigned long long>(run.converted),
                      static_cast<unsigned long long>(run.failed),
                      static_cast<unsigned long long>(run.skipped),
                      static_cast<unsigned long long>(run.in_bytes),
                      static_cast<unsigned long long>(run.out_bytes));
    }
    check_standard_output();
    return run.failed > 0 ? 1 : run.repaired > 0 ? 2 : 0;
}
