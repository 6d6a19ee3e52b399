#include "front/run.h"

#include "front/staging.h"
#include "platform/fs.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Refuses an output that may not be written, and in the pair form one that exists at all.
void check_output(const Request &req) {
    int err = write_access_error(req.output);
    if (err == 0) {
        if (req.form == FORM_PAIR) {
            fprintf(stderr, "File is exist: %s\n", req.output);
            exit(1);
        }
    } else if (err != ENOENT) {
        fprintf(stderr, "File checking: %s : %s\n", strerror(err), req.output);
        exit(1);
    }
}

int reject(const char *message) {
    discard_temp(message);
    return 1;
}

void compress_and_commit(const Request &req) {
    compress_swf(req.input, req.output, compress_level, temp_fd);
    commit_output(temp_path, req.output);
}

void decompress_and_commit(const Request &req) {
    decompress_swf(req.input, temp_fd);
    commit_output(temp_path, req.output);
}

// The compressed input is inflated into the first staged file and deflated again from there into
// a second one, so that the output, which may be the input itself, is replaced only when the
// whole result exists.
void recompress_and_commit(const Request &req) {
    decompress_swf(req.input, temp_fd);
    restage_fd = make_temp_file(restage_path);
    compress_swf(temp_path, req.output, compress_level, restage_fd);
    commit_output(restage_path, req.output);
}

} // namespace

int run_request(const Request &req) {
    if (!req.force) {
        check_output(req);
    }
    // glibc keeps the first registrations in static storage, so this one cannot fail.
    atexit(remove_temp_at_exit);
    if (!install_signal_cleanup()) {
        fprintf(stderr, "Can't install signal handlers: %s\n", strerror(errno));
        return 1;
    }
    temp_fd = make_temp_file(temp_path);

    int kind = probe_swf_kind(req.input);
    if (kind == SWF_KIND_NONE) {
        return reject("Not a flash file.\n");
    }

    if (!req.recompress) {
        // The toggle form converts whichever way the file needs; the pair form only one way.
        if (req.form == FORM_PAIR && req.compress && kind == SWF_KIND_CWS) {
            return reject("Not a uncompressed flash file\n");
        }
        if (req.form == FORM_PAIR && !req.compress && kind == SWF_KIND_FWS) {
            return reject("Not a compressed flash file\n");
        }
        if (kind == SWF_KIND_FWS) {
            compress_and_commit(req);
        } else {
            decompress_and_commit(req);
        }
    } else if (!req.decompress_requested) {
        if (kind == SWF_KIND_FWS) {
            compress_and_commit(req);
        } else {
            recompress_and_commit(req);
        }
    } else if (kind == SWF_KIND_CWS) {
        decompress_and_commit(req);
    } else {
        // Asked for an uncompressed result from an input that already is one.
        printf("Not a compressed flash file\n");
        if (req.form == FORM_SINGLE_RECOMP) {
            return 0;
        }
        printf("copy %s to %s\n", req.input, req.output);
        copy_swf(req.input, temp_fd);
        commit_output(temp_path, req.output);
    }
    return 0;
}
