#include "front/run.h"

#include "platform/fs.h"
#include "platform/io.h"
#include "stage/commit.h"
#include "stage/dest.h"
#include "stage/progress.h"
#include "stage/report.h"
#include "stage/signals.h"
#include "stage/source.h"
#include "stage/staging.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

[[noreturn]] void not_regular(const char *output) {
    fprintf(stderr, "File checking: Not a regular file : %s\n", output);
    exit(1);
}

// Refuses an output that is not a regular file in every form, one that may not be written
// unless forced, and in the pair form one that exists at all unless forced. Returns whether the
// output existed, a symbolic link at its path included.
bool check_output(const Request &req) {
    struct stat st {};
    if (lstat(req.output, &st) != 0) {
        if (errno != ENOENT && !req.force) {
            fprintf(stderr, "File checking: %s : %s\n", strerror(errno), req.output);
            exit(1);
        }
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // In place, the input's open refuses the link. In the pair form the link itself is
        // replaced, never what it points to, and only by a file where a file could be.
        if (req.form == FORM_PAIR && !req.force) {
            fprintf(stderr, "File is exist: %s\n", req.output);
            exit(1);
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
        fprintf(stderr, "File checking: %s : %s\n", strerror(err), req.output);
        exit(1);
    }
    if (req.form == FORM_PAIR) {
        fprintf(stderr, "File is exist: %s\n", req.output);
        exit(1);
    }
    return true;
}

// What the dispatch does with an input of one kind.
enum Action {
    COMPRESS,            // into the result's compressed form
    DECOMPRESS,          // into FWS
    RECOMPRESS,          // into FWS in a first stage, then from there into the compressed form
    COPY,                // an exact copy, with its notice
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
};
// clang-format on

Action choose(const Request &req, int kind) {
    for (const Row &row : rows) {
        if (row.recompress == req.recompress && row.target == req.target &&
            (row.form == any_form || row.form == req.form)) {
            return kind == SWF_KIND_FWS ? row.fws : row.compressed;
        }
    }
    // Every request that parses has its row.
    abort();
}

void compress_into(const Request &req, const char *input, int dest_fd) {
    if (req.target == TARGET_ZWS) {
        compress_zws(input, compress_level, dest_fd);
    } else if (req.target == TARGET_SMALLEST) {
        compress_smallest(input, dest_fd);
    } else {
        compress_swf(input, req.output, compress_level, dest_fd);
    }
}

void decompress_into(int kind, const char *input, int dest_fd) {
    if (kind == SWF_KIND_ZWS) {
        decompress_zws(input, dest_fd);
    } else {
        decompress_swf(input, dest_fd);
    }
}

int reject(const char *message) {
    discard_temp(message);
    return 1;
}

// Runs the chosen conversion into the staged file and publishes it. A compressed input to be
// compressed again is inflated into a first staged file in the temporary directory and deflated
// from there, so that the output, which may be the input itself, is replaced only when the whole
// result exists.
void convert(const Request &req, Action action, int kind) {
    uint64_t size = 0;
    progress_begin(file_size(source_fd, &size) ? size : 0, action == RECOMPRESS ? 2 : 1);
    switch (action) {
    case COMPRESS:
        compress_into(req, req.input, dest_from_staged(temp_fd));
        break;
    case DECOMPRESS:
        decompress_into(kind, req.input, dest_from_staged(temp_fd));
        break;
    case RECOMPRESS:
        stage_fd = make_temp_file(stage_path, false);
        decompress_into(kind, req.input, dest_from_staged(stage_fd));
        source_from_staged(stage_fd);
        progress_next_pass(file_size(source_fd, &size) ? size : 0);
        compress_into(req, stage_path, dest_from_staged(temp_fd));
        break;
    case COPY:
        print_line("Not a compressed flash file\n");
        print_line("copy %s to %s\n", req.input, req.output);
        copy_swf(req.input, dest_from_staged(temp_fd));
        break;
    default:
        break;
    }
    progress_end();
}

} // namespace

int run_request(const Request &req) {
    // What the request needs, from the command line alone. A file converted in place is read
    // through no symbolic link, by its name in the directory that the result goes to.
    bool in_place = req.form != FORM_PAIR;
    follow_input_links = !in_place;

    // The output side.
    bool existed = check_output(req);
    // Unless forced, a file that the check did not find and that appears meanwhile survives.
    bool may_replace = req.force || existed;
    open_output_directory(req.output);
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        fprintf(stderr, "Can't install signal handlers: %s\n", strerror(errno));
        return 1;
    }
    // Made before the probe, beside the output if need be, so that an output directory that
    // takes no new file is found before any work is done.
    temp_fd = make_temp_file(temp_path, true);

    // The dispatch, from the input's kind.
    SwfHeader header{};
    int kind = probe_swf_kind(req.input, &header);
    if (kind == SWF_KIND_NONE) {
        return reject("Not a flash file.\n");
    }
    Action action = choose(req, kind);
    if (action == REJECT_UNCOMPRESSED) {
        return reject("Not a uncompressed flash file\n");
    }
    if (action == REJECT_COMPRESSED) {
        return reject("Not a compressed flash file\n");
    }
    // The reference player plays LZMA-compressed movies from version 13 on only.
    if (req.target == TARGET_ZWS && header.version < 13) {
        return reject("LZMA needs SWF version 13 or later\n");
    }
    if (action == LEAVE) {
        // Asked for an uncompressed result from an input that already is one.
        print_line("Not a compressed flash file\n");
        check_standard_output();
        return 0;
    }
    convert(req, action, kind);
    commit_output(req.output, may_replace, in_place);
    return 0;
}
