#include "front/run.h"

#include "front/staging.h"
#include "platform/fs.h"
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

// Whether the commit may replace a file at the output path: not when the overwrite check found
// none and was not overruled, so that one appearing meanwhile survives.
bool may_replace = true;

int reject(const char *message) {
    discard_temp(message);
    return 1;
}

// Renames the staged result over the output. In place, the result gets the owner and mode of
// the very file that was read; in the pair form those of the regular file it replaces, if any.
void commit(const Request &req) {
    struct stat replaced {};
    const struct stat *keep = nullptr;
    if (req.form != FORM_PAIR) {
        keep = &source_stat;
    } else if (may_replace && lstat(req.output, &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        keep = &replaced;
    }
    commit_output(temp_path, req.output, may_replace, keep);
}

// Whether the result is to be LZMA-compressed: "-z" chose the direction, and with "-r" no "-d"
// or "-0" asked for an uncompressed result.
bool lzma_result(const Request &req) {
    return req.lzma && (req.recompress ? !req.decompress_requested : req.compress);
}

void compress_into(const Request &req, const char *input, int dest_fd) {
    if (lzma_result(req)) {
        compress_zws(input, compress_level, dest_fd);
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

void compress_and_commit(const Request &req) {
    compress_into(req, req.input, temp_fd);
    commit(req);
}

void decompress_and_commit(const Request &req, int kind) {
    decompress_into(kind, req.input, temp_fd);
    commit(req);
}

// The compressed input is inflated into a first staged file in the temporary directory and
// deflated again from there into the one that is committed, so that the output, which may be the
// input itself, is replaced only when the whole result exists.
void recompress_and_commit(const Request &req, int kind) {
    stage_fd = make_temp_file(stage_path, nullptr);
    decompress_into(kind, req.input, stage_fd);
    compress_into(req, stage_path, temp_fd);
    commit(req);
}

} // namespace

int run_request(const Request &req) {
    // A file converted in place is read through no symbolic link.
    follow_input_links = req.form == FORM_PAIR;
    bool existed = check_output(req);
    may_replace = req.force || existed;
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        fprintf(stderr, "Can't install signal handlers: %s\n", strerror(errno));
        return 1;
    }
    // Made before the probe, beside the output if need be, so that an output directory that
    // takes no new file is found before any work is done.
    temp_fd = make_temp_file(temp_path, req.output);

    SwfHeader header{};
    int kind = probe_swf_kind(req.input, &header);
    if (kind == SWF_KIND_NONE) {
        return reject("Not a flash file.\n");
    }
    bool compressed = kind != SWF_KIND_FWS;

    if (!req.recompress) {
        // The toggle form converts whichever way the file needs; the pair form only one way.
        if (req.form == FORM_PAIR && req.compress && compressed) {
            return reject("Not a uncompressed flash file\n");
        }
        if (req.form == FORM_PAIR && !req.compress && !compressed) {
            return reject("Not a compressed flash file\n");
        }
    }
    // The reference player plays LZMA-compressed movies from version 13 on only.
    if (lzma_result(req) && header.version < 13) {
        return reject("LZMA needs SWF version 13 or later\n");
    }

    if (!req.recompress) {
        if (compressed) {
            decompress_and_commit(req, kind);
        } else {
            compress_and_commit(req);
        }
    } else if (!req.decompress_requested) {
        if (compressed) {
            recompress_and_commit(req, kind);
        } else {
            compress_and_commit(req);
        }
    } else if (compressed) {
        decompress_and_commit(req, kind);
    } else {
        // Asked for an uncompressed result from an input that already is one.
        printf("Not a compressed flash file\n");
        if (req.form == FORM_SINGLE_RECOMP) {
            return 0;
        }
        printf("copy %s to %s\n", req.input, req.output);
        copy_swf(req.input, temp_fd);
        commit(req);
    }
    return 0;
}
