// A conversion, from the command line's request to the published result: the output's checks,
// the staging, the probe, the dispatch table and the commit.
#include "front/run.h"

#include "front/check_file.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/text.h"
#include "stage/commit.h"
#include "stage/dest.h"
#include "stage/failure.h"
#include "stage/progress.h"
#include "stage/report.h"
#include "stage/signals.h"
#include "stage/source.h"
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

[[noreturn]] void not_regular(const char *output) {
    conversion_failed(FAILED_OUTPUT_TYPE, 0, output);
}

// Refuses an output that is not a regular file in every form, one that may not be written
// unless forced, and in the pair form one that exists at all unless forced. Returns whether the
// output existed, a symbolic link at its path included.
bool check_output(const Request &req) {
    // One of the process's own descriptors (/dev/stdout, /proc/self/fd/N) is never replaced.
    if (reaches_procfs(req.output)) {
        not_regular(req.output);
    }
    struct stat st {};
    if (lstat(req.output, &st) != 0) {
        if (errno != ENOENT && !req.force) {
            conversion_failed(FAILED_CHECKING, errno, req.output);
        }
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // In place, the input's open refuses the link. In the pair form the link itself is
        // replaced, never what it points to, and only by a file where a file could be.
        if (req.form == FORM_PAIR && !req.force) {
            conversion_failed(FAILED_EXISTS, 0, req.output);
        }
        struct stat target {};
        if (req.form == FORM_PAIR && stat(req.output, &target) == 0 && !S_ISREG(target.st_mode)) {
            not_regular(req.output);
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        not_regular(req.output);
    }
    if (req.force) {
        return true;
    }
    int err = write_access_error(req.output, st);
    if (err != 0) {
        conversion_failed(FAILED_CHECKING, err, req.output);
    }
    if (req.form == FORM_PAIR) {
        conversion_failed(FAILED_EXISTS, 0, req.output);
    }
    return true;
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
    {false,        TARGET_SMALLEST, any_form,       COMPRESS,           REJECT_UNCOMPRESSED},
    {true,         TARGET_SMALLEST, any_form,       COMPRESS,           RECOMPRESS},
    {false,        TARGET_EXTRACT, any_form,        EXTRACT,            EXTRACT},
};
// clang-format on

Action choose(const Request &req, int kind) {
    for (const Row &row : rows) {
        if (row.recompress == req.recompress && row.target == req.target &&
            (row.form == any_form || row.form == req.form)) {
            return swf_kind_uncompressed(kind) ? row.fws : row.compressed;
        }
    }
    // Every request that parses has its row.
    abort();
}

void compress_into(const Request &req, Source &src, const SwfHeader &header, const char *input,
                   const Output &out) {
    if (req.target == TARGET_ZWS) {
        compress_zws(src, header, compress_level, out, input);
    } else if (req.target == TARGET_SMALLEST) {
        compress_smallest(src, header, out, input);
    } else {
        compress_cws(src, header, compress_level, out, input);
    }
}

// The result, written through a duplicate of the staged file `fd`; no size line or notice when
// standard output carries the movie.
Output staged_output(int fd, const Request &req) {
    Output out = output_to_file(dest_from_staged(fd));
    out.quiet = req.form == FORM_STDOUT;
    return out;
}

// Runs the chosen conversion of the input `src`, whose header the probe read, into the staged
// file. A compressed input to be compressed again is inflated into a first staged file in the
// temporary directory and deflated from there, so that the output, which may be the input
// itself, is replaced only when the whole result exists.
void convert(const Request &req, Action action, Source &src, const SwfHeader &header,
             Staging &staging) {
    uint64_t size = 0;
    progress_begin(file_size(src.fd, &size) ? size : 0, action == RECOMPRESS ? 2 : 1);
    switch (action) {
    case COMPRESS:
        compress_into(req, src, header, req.input, staged_output(temp_fd, req));
        break;
    case DECOMPRESS:
        decompress_movie(src, header, staged_output(temp_fd, req), req.input);
        break;
    case RECOMPRESS: {
        staging.stage_fd = make_temp_file(staging.stage_path, nullptr);
        decompress_movie(src, header, staged_output(staging.stage_fd, req), req.input);
        source_from_staged(src, staging.stage_fd, staging.stage_path);
        progress_next_pass(file_size(src.fd, &size) ? size : 0);
        if (!source_seek(src, 0)) {
            conversion_failed(FAILED_READ, errno, staging.stage_path);
        }
        SwfHeader stage_header{};
        read_swf_header(src, staging.stage_path, &stage_header);
        compress_into(req, src, stage_header, staging.stage_path, staged_output(temp_fd, req));
        break;
    }
    case EXTRACT:
        copy_movie(src, header, staged_output(temp_fd, req), req.input);
        break;
    case COPY:
        print_line("Not a compressed flash file\n");
        if (is_terminal(1)) {
            print_line("copy %s to %s\n", escaped_name(req.input).c_str(),
                       escaped_name(req.output).c_str());
        } else {
            print_line("copy %s to %s\n", req.input, req.output);
        }
        copy_movie(src, header, staged_output(temp_fd, req), req.input);
        break;
    default:
        break;
    }
    progress_end();
}

// The dispatch once the input is open and its first header read (`kind`): a projector's movie
// or the movie at --at, then the checks of the request against the movie, then the conversion
// into the staged file. Returns false when nothing is to be done (the input already is what was
// asked for).
bool dispatch(const Request &req, Source &src, SwfHeader &header, int kind, Staging &staging) {
    // A projector's movie is converted as if it were the input; in place, a projector is no
    // movie, since a rewritten executable is not what anyone asks for.
    MovieSpan span{};
    if (req.at_given) {
        kind = probe_at(src, req.input, req.at, &header);
        if (kind == SWF_KIND_NONE) {
            char message[64];
            snprintf(message, sizeof message, "No SWF movie at byte %llu\n",
                     static_cast<unsigned long long>(req.at));
            conversion_failed(FAILED_KIND, 0, message);
        }
    } else if (kind == SWF_KIND_NONE && (req.form == FORM_PAIR || req.form == FORM_STDOUT)) {
        kind = probe_projector(src, req.input, &header, &span);
    }
    // A movie found at an offset ends where its data ends; what follows is not its own.
    if (kind != SWF_KIND_NONE && (req.at_given || req.extract)) {
        limit_to_movie(src, header, req.input, req.at_given);
    }
    if (kind == SWF_KIND_NONE) {
        conversion_failed(FAILED_KIND, 0, "Not a flash file.\n");
    }
    // Before the direction's own checks, and before anything is written.
    if (swf_kind_scaleform(kind) && req.target == TARGET_ZWS) {
        conversion_failed(FAILED_KIND, 0, "Scaleform movies have no LZMA form\n");
    }
    Action action = choose(req, kind);
    if (action == REJECT_UNCOMPRESSED) {
        conversion_failed(FAILED_KIND, 0, "Not a uncompressed flash file\n");
    }
    if (action == REJECT_COMPRESSED) {
        conversion_failed(FAILED_KIND, 0, "Not a compressed flash file\n");
    }
    // The reference player plays LZMA-compressed movies only from this version on.
    if (req.target == TARGET_ZWS && header.version < swf_min_version(SWF_KIND_ZWS)) {
        conversion_failed(FAILED_KIND, 0, "LZMA needs SWF version 13 or later\n");
    }
    if (action == LEAVE) {
        // Asked for an uncompressed result from an input that already is one.
        print_line("Not a compressed flash file\n");
        return false;
    }
    convert(req, action, src, header, staging);
    return true;
}

// The input of --stdout: a file by its name, or one of the shell's descriptors; what cannot be
// read twice from its start is first copied into an unnamed file in the temporary directory.
void open_stdout_input(Source &src, const char *path) {
    open_checked(src, path);
    struct stat st {};
    if (fstat(src.fd, &st) != 0) {
        conversion_failed(FAILED_OPEN, errno, path);
    }
    if (!src.is_stream && S_ISREG(st.st_mode) && lseek(src.fd, 0, SEEK_CUR) == 0) {
        return;
    }
    copy_stream(src, nullptr, 0, path);
}

// Copies the staged result to standard output: sendfile, which also writes into a pipe, or
// read and write where the kernel will not (an output opened to append).
void send_result() {
    if (stdout_refused()) {
        conversion_failed(FAILED_WRITE, EBADF);
    }
    struct stat st {};
    if (fstat(temp_fd, &st) != 0) {
        conversion_failed(FAILED_READ, errno, temp_path);
    }
    off_t at = 0;
    bool plain_copy = false;
    while (!plain_copy && at < st.st_size) {
        ssize_t n = sendfile(1, temp_fd, &at, static_cast<size_t>(st.st_size - at));
        if (n < 0 && (errno == EINVAL || errno == EBADF || errno == EXDEV || errno == ENOSYS)) {
            plain_copy = true;
        } else if (n < 0 && errno != EINTR) {
            conversion_failed(FAILED_WRITE, errno);
        } else if (n == 0) {
            conversion_failed(FAILED_WRITE, EIO);
        }
    }
    unsigned char buf[65536];
    while (plain_copy && at < st.st_size) {
        ssize_t n = pread(temp_fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            conversion_failed(FAILED_READ, n < 0 ? errno : EIO, temp_path);
        }
        if (!full_write(1, buf, static_cast<size_t>(n))) {
            conversion_failed(FAILED_WRITE, errno);
        }
        at += n;
    }
}

} // namespace

int run_to_stdout(const Request &req) {
    stdout_is_the_product();
    // A movie is no text for a terminal; refused before anything is read.
    if (is_terminal(1)) {
        conversion_failed(FAILED_KIND, 0, "Refusing to write a movie to a terminal\n");
    }
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        conversion_failed(FAILED_SIGNALS, errno);
    }
    Source src = source_none();
    open_stdout_input(src, req.input);
    Staging staging{};
    staging_init(staging);
    temp_fd = make_temp_file(temp_path, nullptr);
    SwfHeader header{};
    int kind = read_swf_header(src, req.input, &header);
    if (dispatch(req, src, header, kind, staging)) {
        send_result();
    }
    check_standard_output();
    return 0;
}

int run_request(const Request &req) {
    // What the request needs, from the command line alone. A file converted in place is read
    // through no symbolic link, by its name in the directory that the result goes to.
    bool in_place = req.form != FORM_PAIR;
    Source src = source_none();
    src.follow_links = !in_place;

    // The output side.
    bool existed = check_output(req);
    // Unless forced, a file that the check did not find and that appears meanwhile survives.
    bool may_replace = req.force || existed;
    Staging staging{};
    staging_init(staging);
    open_output_directory(staging, req.output);
    // A folder that does not exist, or that takes no new file from this user, is said before
    // the input is read: a long conversion is not wasted on a result that cannot be published.
    if (req.form == FORM_PAIR) {
        if (staging.output_dir_fd < 0) {
            conversion_failed(FAILED_CHECKING, staging.output_dir_error, req.output);
        }
        if (faccessat(staging.output_dir_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            conversion_failed(FAILED_CHECKING, errno, req.output);
        }
    }
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        conversion_failed(FAILED_SIGNALS, errno);
    }
    // Made before the probe, beside the output if need be, so that an output directory that
    // takes no new file is found before any work is done.
    temp_fd = make_temp_file(temp_path, &staging);

    // The dispatch, from the input's kind.
    SwfHeader header{};
    int kind = probe_swf_kind(src, req.input, staging, &header);
    if (!dispatch(req, src, header, kind, staging)) {
        check_standard_output();
        return 0;
    }
    commit_output(req.output, may_replace, in_place, src.st, staging);
    return 0;
}
