// The entry points that end the process on a failure: the converters, the probe and the staging
// as a caller that converts one file sees them, each over the program's own function that
// returns its failure.
#include "front/job.h"

#include "platform/io.h"
#include "platform/text.h"
#include "print/failure_text.h"
#include "print/report.h"
#include "stage/commit.h"
#include "stage/staging.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The common failure ending of an entry point: the message, the input closed, the staged files
// discarded, the destination closed, status 1.
[[noreturn]] void entry_failed(const Failure &f, int input_fd, int dest_fd) {
    print_failure(f);
    if (input_fd >= 0) {
        close(input_fd);
    }
    remove_staged_files();
    if (dest_fd >= 0) {
        close(dest_fd);
    }
    exit(1);
}

// The entry points' own message of a file that could not be opened, `path` with the error `err`
// after `format` ("Error while opening: %s : %s" and its line end, which the copy's message has
// a blank before), then the common failure ending.
[[noreturn]] void open_failed(const char *format, int err, const char *path, int input_fd) {
    // A name may carry what a terminal would act on.
    std::string shown = name_on(2, path);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    print_message(format, strerror(err), shown.c_str());
#pragma GCC diagnostic pop
    if (input_fd >= 0) {
        close(input_fd);
    }
    remove_staged_files();
    exit(1);
}

const char open_format[] = "Error while opening: %s : %s\n";
const char copy_open_format[] = "Error while opening: %s : %s \n";

// Creates or empties `path` for writing with permission 0644 less the umask: the output that the
// compressor's entry point writes itself when it is given no descriptor.
int open_output(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Opens `input_path` for a converter's entry point and reads its header, which must be of
// `kind`; `wrong_kind` is the failure when it is not. A failure to open is said with
// `open_message`.
Source open_for_entry(const char *input_path, SwfKind kind, FailureKind wrong_kind,
                      const char *open_message, SwfHeader *header) {
    Source src = source_none();
    struct stat st {};
    int fd = open_input(input_path, LINKS_FOLLOWED, &st);
    if (fd < 0) {
        open_failed(open_message, errno, input_path, -1);
    }
    source_adopt(src, fd, INPUT_FILE);
    SwfKind found = SWF_KIND_NONE;
    Failure f = read_swf_header(src, input_path, header, &found);
    if (!failed(f) && kind != SWF_KIND_NONE && found != kind) {
        f = failure(wrong_kind);
    }
    if (failed(f)) {
        entry_failed(f, fd, -1);
    }
    return src;
}

// Ends an entry point's conversion: both closed, or the failure ending.
int entry_done(const Failure &f, Source &src, int dest_fd) {
    if (failed(f)) {
        entry_failed(f, src.fd, dest_fd);
    }
    close(src.fd);
    if (close(dest_fd) != 0) {
        entry_failed(failure(FAILED_WRITE, errno), -1, -1);
    }
    return 0;
}

} // namespace

int compress_swf(const char *input_path, const char *output_path, int level, int dest_fd) {
    SwfHeader header{};
    Source src =
        open_for_entry(input_path, SWF_KIND_FWS, FAILED_NOT_UNCOMPRESSED, open_format, &header);
    if (dest_fd < 0) {
        dest_fd = open_output(output_path);
        if (dest_fd < 0) {
            open_failed(open_format, errno, output_path, src.fd);
        }
    }
    Output out = output_to_file(dest_fd);
    out.say = say_line;
    return entry_done(compress_cws(src, header, level, out, input_path), src, dest_fd);
}

int decompress_swf(const char *input_path, int dest_fd) {
    SwfHeader header{};
    Source src =
        open_for_entry(input_path, SWF_KIND_CWS, FAILED_NOT_COMPRESSED, open_format, &header);
    Output out = output_to_file(dest_fd);
    out.say = say_line;
    Decoded found{};
    return entry_done(decompress_cws(src, header, out, input_path, &found), src, dest_fd);
}

int copy_swf(const char *input_path, int dest_fd) {
    SwfHeader header{};
    Source src = open_for_entry(input_path, SWF_KIND_NONE, FAILED_NONE, copy_open_format, &header);
    return entry_done(copy_movie(src, header, output_to_file(dest_fd), input_path), src, dest_fd);
}

int probe_swf_kind(const char *path) {
    SwfHeader header{};
    Source src = open_for_entry(path, SWF_KIND_NONE, FAILED_NONE, open_format, &header);
    close(src.fd);
    return swf_kind(header);
}

int make_temp_file(char *path, const Staging *beside) {
    int fd = make_staged_file(path, beside);
    if (fd < 0) {
        entry_failed(failure(FAILED_TEMP_CREATE, errno), -1, -1);
    }
    return fd;
}

void commit_output(const char *output_path, bool may_replace, bool in_place,
                   const struct stat &input, const Staging &staging) {
    Failure f = commit_failure(commit_staged(may_replace, in_place, input, staging), output_path);
    if (failed(f)) {
        entry_failed(f, -1, -1);
    }
}

void discard_temp(const char *message) {
    remove_staged_files();
    if (message != nullptr) {
        print_message("%s", message);
    }
}

void remove_temp_at_exit() {
    if (staged_files_owned()) {
        remove_staged_files();
    }
}
