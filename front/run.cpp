// A conversion, from the command line's request to the published result: the output's checks,
// the job, the probe, the dispatch table and the commit.
#include "front/run.h"

#include "front/check_file.h"
#include "front/job.h"
#include "front/member.h"
#include "front/repair.h"
#include "front/signals.h"
#include "front/smallest.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/text.h"
#include "print/progress.h"
#include "print/report.h"
#include "stage/commit.h"
#include "stage/staging.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Refuses an output that is not a regular file in every form, one that may not be written
// unless forced, and in the pair form one that exists at all unless forced. Tells in `existed`
// whether the output existed, a symbolic link at its path included.
Failure check_output(const Request &req, bool *existed) {
    *existed = false;
    // One of the process's own descriptors (/dev/stdout, /proc/self/fd/N) is never replaced.
    if (reaches_procfs(req.output)) {
        return failure(FAILED_OUTPUT_TYPE, 0, req.output);
    }
    struct stat st {};
    if (lstat(req.output, &st) != 0) {
        if (errno != ENOENT && !req.force) {
            return failure(FAILED_CHECKING, errno, req.output);
        }
        return no_failure();
    }
    *existed = true;
    if (S_ISLNK(st.st_mode)) {
        // In place, the input's open refuses the link. In the pair form the link itself is
        // replaced, never what it points to, and only by a file where a file could be.
        if (req.form == FORM_PAIR && !req.force) {
            return failure(FAILED_EXISTS, 0, req.output);
        }
        struct stat target {};
        if (req.form == FORM_PAIR && stat(req.output, &target) == 0 && !S_ISREG(target.st_mode)) {
            return failure(FAILED_OUTPUT_TYPE, 0, req.output);
        }
        return no_failure();
    }
    if (!S_ISREG(st.st_mode)) {
        return failure(FAILED_OUTPUT_TYPE, 0, req.output);
    }
    if (req.force) {
        return no_failure();
    }
    int err = write_access_error(req.output, st);
    if (err != 0) {
        return failure(FAILED_CHECKING, err, req.output);
    }
    if (req.form == FORM_PAIR) {
        return failure(FAILED_EXISTS, 0, req.output);
    }
    return no_failure();
}

// What the dispatch does with an input of one kind.
enum Action {
    COMPRESS,            // into the result's compressed form
    DECOMPRESS,          // into FWS
    RECOMPRESS,          // into FWS in a first stage, then from there into the compressed form
    COPY,                // an exact copy, with its notice
    EXTRACT,             // the movie's stored bytes, exactly
    LEAVE,               // nothing to do, with the copy's notice: status 0
    REJECT_UNCOMPRESSED, // "Not a uncompressed flash file"
    REJECT_COMPRESSED,   // "Not a compressed flash file"
};

const int any_form = -1;

struct Row {
    bool recompress;
    Target target;
    int form; // an OperandForm, or any_form
    Action fws;
    Action compressed; // CWS or ZWS
};

// clang-format off
const Row rows[] = {
    // recompress  target         form              FWS                 CWS or ZWS
    {false,        TARGET_TOGGLE, any_form,         COMPRESS,           DECOMPRESS},
    {false,        TARGET_CWS,    any_form,         COMPRESS,           REJECT_UNCOMPRESSED},
    {false,        TARGET_ZWS,    any_form,         COMPRESS,           REJECT_UNCOMPRESSED},
    {false,        TARGET_FWS,    any_form,         REJECT_COMPRESSED,  DECOMPRESS},
    {true,         TARGET_CWS,    any_form,         COMPRESS,           RECOMPRESS},
    {true,         TARGET_ZWS,    any_form,         COMPRESS,           RECOMPRESS},
    {true,         TARGET_FWS,    FORM_SINGLE_RECOMP, LEAVE,            DECOMPRESS},
    {true,         TARGET_FWS,    FORM_PAIR,        COPY,               DECOMPRESS},
    {true,         TARGET_FWS,    FORM_STDOUT,      COPY,               DECOMPRESS},
    {false,        TARGET_SMALLEST, any_form,       COMPRESS,           REJECT_UNCOMPRESSED},
    {true,         TARGET_SMALLEST, any_form,       COMPRESS,           RECOMPRESS},
    {false,        TARGET_EXTRACT, any_form,        EXTRACT,            EXTRACT},
};
// clang-format on

Action choose(const Request &req, SwfKind kind) {
    for (const Row &row : rows) {
        if (row.recompress == req.recompress && row.target == req.target &&
            (row.form == any_form || row.form == req.form)) {
            return swf_kind_uncompressed(kind) ? row.fws : row.compressed;
        }
    }
    // Every request that parses has its row.
    abort();
}

// Compresses the movie of `src` into `out` as the request's target asks.
Failure compress_into(const Request &req, Job &job, Source &src, const SwfHeader &header,
                      const char *input, const Output &out) {
    if (req.target == TARGET_ZWS) {
        return compress_zws(src, header, req.level, out, input);
    }
    if (req.target == TARGET_SMALLEST) {
        return compress_smallest(src, header, out, input, *job.line);
    }
    return compress_cws(src, header, req.level, out, input);
}

// The result, written into the staged file `fd` from its start; no size line or notice when
// standard output carries the movie.
Output staged_output(int fd, const Request &req) {
    Output out = output_to_file(fd);
    out.say = req.form == FORM_STDOUT || req.each ? nullptr : say_line;
    return out;
}

// A compressed input to be compressed again is inflated into a first staged file in the
// temporary directory and deflated from there, so that the output, which may be the input
// itself, is replaced only when the whole result exists.
Failure recompress(const Request &req, Job &job, const SwfHeader &header) {
    Failure f = job_stage_first(job, req.each ? FIRST_STAGE_UNNAMED : FIRST_STAGE_NAMED);
    if (failed(f)) {
        return f;
    }
    Staging &staging = job.staging;
    Decoded found{};
    f = decompress_movie(job.src, header, staged_output(staging.stage_fd, req), req.input, &found);
    if (failed(f)) {
        return f;
    }
    // The second pass reads the first stage through the job's descriptor of it.
    Source stage = source_none();
    stage.progress = job.src.progress;
    source_adopt(stage, staging.stage_fd, INPUT_FILE);
    uint64_t size = 0;
    progress_next_pass(*job.line, file_size(stage.fd, &size) ? size : 0);
    if (!source_seek(stage, 0)) {
        return failure(FAILED_READ, errno, staging.stage_path);
    }
    SwfHeader stage_header{};
    SwfKind kind = SWF_KIND_NONE;
    f = read_swf_header(stage, staging.stage_path, &stage_header, &kind);
    if (failed(f)) {
        return f;
    }
    return compress_into(req, job, stage, stage_header, staging.stage_path,
                         staged_output(temp_fd, req));
}

// Runs the chosen conversion of the job's input, whose header the probe read, into the staged
// file.
Failure convert(const Request &req, Action action, Job &job, const SwfHeader &header) {
    uint64_t size = 0;
    progress_begin(*job.line, file_size(job.src.fd, &size) ? size : 0,
                   action == RECOMPRESS ? 2 : 1);
    Failure f = no_failure();
    Decoded found{};
    switch (action) {
    case COMPRESS:
        f = compress_into(req, job, job.src, header, req.input, staged_output(temp_fd, req));
        break;
    case DECOMPRESS:
        f = decompress_movie(job.src, header, staged_output(temp_fd, req), req.input, &found);
        break;
    case RECOMPRESS:
        f = recompress(req, job, header);
        break;
    case EXTRACT:
        f = copy_movie(job.src, header, staged_output(temp_fd, req), req.input);
        break;
    case COPY:
        // With --each only the file's own line says what became of it; with --stdout standard
        // output carries only the movie.
        if (!req.each && req.form != FORM_STDOUT) {
            print_line("Not a compressed flash file\n");
            print_line("copy %s to %s\n",
                       is_terminal(1) ? escaped_name(req.input).c_str() : req.input,
                       is_terminal(1) ? escaped_name(req.output).c_str() : req.output);
        }
        f = copy_movie(job.src, header, staged_output(temp_fd, req), req.input);
        break;
    default:
        break;
    }
    progress_end(*job.line);
    return f;
}

// Finds the movie that the request converts: a projector's, or the one at --at, cut where its
// stored bytes end when that matters. Its kind goes into `kind`, SWF_KIND_NONE for none.
Failure find_movie(const Request &req, Source &src, SwfHeader &header, SwfKind *kind) {
    // A projector's movie is converted as if it were the input; in place, a projector is no
    // movie, since a rewritten executable is not what anyone asks for.
    MovieSpan span{};
    Failure f = no_failure();
    if (req.at_given) {
        f = probe_at(src, req.input, req.at, &header, kind);
        if (!failed(f) && *kind == SWF_KIND_NONE) {
            f = failure(FAILED_NO_MOVIE_AT, 0, nullptr, req.at);
        }
    } else if (*kind == SWF_KIND_NONE && !req.each &&
               (req.form == FORM_PAIR || req.form == FORM_STDOUT)) {
        f = probe_projector(src, req.input, &header, &span, kind);
    }
    // A movie found at an offset ends where its data ends; what follows is not its own.
    if (!failed(f) && *kind != SWF_KIND_NONE && (req.at_given || req.extract)) {
        f = limit_to_movie(src, header, req.input, req.at_given ? CUT_AT_LENGTH : CUT_AT_FILE_END);
    }
    return f;
}

// The dispatch once the input is open and its first header read (`kind`): a projector's movie
// or the movie at --at, then the checks of the request against the movie, then the conversion
// into the staged file. `*converted` is false when nothing is to be done (the input already is
// what was asked for).
Failure dispatch(const Request &req, Job &job, SwfHeader &header, SwfKind kind, bool *converted) {
    *converted = false;
    Failure f = find_movie(req, job.src, header, &kind);
    if (failed(f)) {
        return f;
    }
    if (kind == SWF_KIND_NONE) {
        return failure(FAILED_NOT_FLASH);
    }
    // Before the direction's own checks, and before anything is written.
    if (swf_kind_scaleform(kind) && req.target == TARGET_ZWS) {
        return failure(FAILED_SCALEFORM_LZMA);
    }
    Action action = choose(req, kind);
    if (action == REJECT_UNCOMPRESSED) {
        return failure(FAILED_NOT_UNCOMPRESSED);
    }
    if (action == REJECT_COMPRESSED) {
        return failure(FAILED_NOT_COMPRESSED);
    }
    // The reference player plays LZMA-compressed movies only from this version on.
    if (req.target == TARGET_ZWS && header.version < swf_min_version(SWF_KIND_ZWS)) {
        return failure(FAILED_LZMA_VERSION);
    }
    if (action == LEAVE) {
        // Asked for an uncompressed result from an input that already is one.
        if (!req.each) {
            print_line("Not a compressed flash file\n");
        }
        return no_failure();
    }
    *converted = true;
    return convert(req, action, job, header);
}

// Probes the job's input, then dispatches the request on what it is, whose kind goes into
// `from` when given.
Failure probe_and_dispatch(const Request &req, Job &job, bool *converted, SwfKind *from = nullptr) {
    *converted = false;
    SwfHeader header{};
    SwfKind kind = SWF_KIND_NONE;
    Failure f = read_swf_header(job.src, req.input, &header, &kind);
    if (from != nullptr) {
        *from = kind;
    }
    return failed(f) ? f : dispatch(req, job, header, kind, converted);
}

// The input of --stdout: a file by its name, or one of the shell's descriptors; what cannot be
// read twice from its start is first copied into an unnamed file in the temporary directory.
Failure open_stdout_input(Job &job, const char *path) {
    Failure f = open_checked(job.src, path);
    // Said as a conversion says it, with the input's name: a FIFO, a socket or a device found by
    // its name is what it is in the pair form.
    if (f.kind == FAILED_NOT_REGULAR || f.kind == FAILED_OPEN) {
        return failure(FAILED_OPEN, f.code, path);
    }
    if (failed(f)) {
        return f;
    }
    struct stat st {};
    if (fstat(job.src.fd, &st) != 0) {
        return failure(FAILED_OPEN, errno, path);
    }
    if (!job.src.is_stream && S_ISREG(st.st_mode) && lseek(job.src.fd, 0, SEEK_CUR) == 0) {
        return no_failure();
    }
    uint64_t length = 0;
    return copy_stream(job.src, nullptr, 0, path, &length);
}

// Copies the staged result to standard output: sendfile, which also writes into a pipe, or
// read and write where the kernel will not (an output opened to append).
Failure send_result() {
    if (stdout_refused()) {
        return failure(FAILED_WRITE, EBADF);
    }
    struct stat st {};
    if (fstat(temp_fd, &st) != 0) {
        return failure(FAILED_READ, errno, temp_path);
    }
    off_t at = 0;
    bool plain_copy = false;
    while (!plain_copy && at < st.st_size) {
        ssize_t n = sendfile(1, temp_fd, &at, static_cast<size_t>(st.st_size - at));
        if (n < 0 && (errno == EINVAL || errno == EBADF || errno == EXDEV || errno == ENOSYS)) {
            plain_copy = true;
        } else if (n < 0 && errno != EINTR) {
            return failure(FAILED_WRITE, errno);
        } else if (n == 0) {
            return failure(FAILED_WRITE, EIO);
        }
    }
    unsigned char buf[65536];
    while (plain_copy && at < st.st_size) {
        ssize_t n = pread(temp_fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return failure(FAILED_READ, n < 0 ? errno : EIO, temp_path);
        }
        if (!full_write(1, buf, static_cast<size_t>(n))) {
            return failure(FAILED_WRITE, errno);
        }
        at += n;
    }
    return no_failure();
}

// The --stdout form's work, once its job is made; what a repair changed goes into `c`.
Failure to_stdout(const Request &req, Job &job, Conversion &c) {
    // A movie is no text for a terminal; refused before anything is read.
    if (is_terminal(1)) {
        return failure(FAILED_TERMINAL);
    }
    Failure f = arm_cleanup();
    if (!failed(f)) {
        f = req.member != nullptr ? job_open_member(job, req.input, req.member)
                                  : open_stdout_input(job, req.input);
    }
    if (!failed(f)) {
        f = job_stage_result(job, STAGED_UNNAMED);
    }
    bool converted = false;
    if (!failed(f) && req.repair) {
        f = repair_movie(req, job, c);
        converted = true;
    } else if (!failed(f)) {
        f = probe_and_dispatch(req, job, &converted);
    }
    if (!failed(f) && converted) {
        f = send_result();
    }
    return f;
}

// The output side of a conversion to a file: the output's checks and its directory, before the
// input is read.
Failure prepare_output(const Request &req, Job &job, bool *may_replace) {
    bool existed = false;
    Failure f = check_output(req, &existed);
    if (failed(f)) {
        return f;
    }
    // Unless forced, a file that the check did not find and that appears meanwhile survives.
    *may_replace = req.force || existed;
    Staging &staging = job.staging;
    open_output_directory(staging, req.output);
    // A folder that does not exist, or that takes no new file from this user, is said before
    // the input is read: a long conversion is not wasted on a result that cannot be published.
    if (req.form == FORM_PAIR) {
        if (staging.output_dir_fd < 0) {
            return failure(FAILED_CHECKING, staging.output_dir_error, req.output);
        }
        if (faccessat(staging.output_dir_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            return failure(FAILED_CHECKING, errno, req.output);
        }
    }
    return no_failure();
}

// The kind of the result staged in temp_fd, from its signature.
SwfKind staged_kind() {
    SwfHeader header{};
    if (pread(temp_fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return SWF_KIND_NONE;
    }
    return swf_kind(header);
}

} // namespace

Failure arm_cleanup() {
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    return install_signal_cleanup() ? no_failure() : failure(FAILED_SIGNALS, errno);
}

Failure convert_file(const Request &req, Job &job, bool may_replace, Links links, Conversion &c) {
    // Made before the probe, beside the output if need be, so that an output directory that
    // takes no new file is found before any work is done. A new output of --each is made where
    // it goes, with no name until it is whole.
    bool new_output = req.each && req.form == FORM_PAIR && !may_replace;
    Failure f = job_stage_result(job, new_output ? STAGED_UNNAMED_BESIDE_OUTPUT
                                                 : STAGED_BESIDE_OUTPUT_IF_NEED_BE);
    if (!failed(f) && job.src.fd < 0) {
        f = req.member != nullptr ? job_open_member(job, req.input, req.member)
                                  : job_open_input(job, req.input, links);
    }
    bool converted = false;
    SwfKind from = SWF_KIND_NONE;
    if (!failed(f) && req.repair) {
        f = repair_movie(req, job, c);
        converted = true;
        from = c.has_from ? c.from : SWF_KIND_NONE;
    } else if (!failed(f)) {
        f = probe_and_dispatch(req, job, &converted, &from);
    }
    c.has_from = from != SWF_KIND_NONE;
    c.from = from;
    c.has_file_size = job.input_seen;
    c.file_size = static_cast<uint64_t>(job.input_st.st_size);
    if (failed(f)) {
        return f;
    }
    if (!converted) {
        // Already what was asked for, and left as it is.
        c.has_to = true;
        c.to = from;
        c.output_size = c.file_size;
        return f;
    }
    // A size line that was lost must not pass for success.
    int err = standard_output_error();
    if (err != 0) {
        return failure(FAILED_WRITE, err);
    }
    uint64_t size = 0;
    c.to = staged_kind();
    c.output_size = file_size(temp_fd, &size) ? size : 0;
    f = commit_failure(commit_staged(may_replace, req.form != FORM_PAIR, job.input_st, job.staging),
                       req.output);
    c.has_to = !failed(f);
    return f;
}

Failure convert_to_file(const Request &req, Job &job, Conversion &c) {
    bool may_replace = false;
    Failure f = prepare_output(req, job, &may_replace);
    if (failed(f)) {
        return f;
    }
    // A file converted in place is read through no symbolic link, by its name in the directory
    // that the result goes to.
    return convert_file(req, job, may_replace,
                        req.form != FORM_PAIR ? LINKS_REFUSED : LINKS_FOLLOWED, c);
}

int run_to_stdout(const Request &req, ProgressLine &line) {
    stdout_is_the_product();
    Job job{};
    job_init(job, line);
    Conversion c{};
    job_end(job, to_stdout(req, job, c));
    check_standard_output();
    print_repairs(req.input, c);
    return c.repair_count > 0 ? 2 : 0;
}

int run_request(const Request &req, ProgressLine &line) {
    Job job{};
    job_init(job, line);
    Conversion c{};
    Failure f = arm_cleanup();
    if (!failed(f)) {
        f = convert_to_file(req, job, c);
    }
    job_end(job, f);
    check_standard_output();
    print_repairs(req.input, c);
    return c.repair_count > 0 ? 2 : 0;
}
