#include "swf/convert.h"
#include "swf/swf.h"

#include "platform/io.h"
#include "stage/dest.h"
#include "stage/progress.h"
#include "stage/report.h"
#include "stage/signals.h"
#include "stage/source.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

namespace {

// zopfli's own pieces: it compresses its input in master blocks of this size, each looking back
// at most one window.
const size_t master_block = 1000000;
const size_t window = 32768;

// zopfli's two calls, from the library loaded in the child.
struct Zopfli {
    decltype(&ZopfliInitOptions) init_options;
    decltype(&ZopfliDeflatePart) deflate_part;
};

Zopfli load_zopfli() {
    void *lib = dlopen("libzopfli.so.1", RTLD_NOW | RTLD_LOCAL);
    Zopfli z = {nullptr, nullptr};
    if (lib != nullptr) {
        z.init_options =
            reinterpret_cast<decltype(&ZopfliInitOptions)>(dlsym(lib, "ZopfliInitOptions"));
        z.deflate_part =
            reinterpret_cast<decltype(&ZopfliDeflatePart)>(dlsym(lib, "ZopfliDeflatePart"));
    }
    if (z.init_options == nullptr || z.deflate_part == nullptr) {
        conversion_failed(FAILED_NO_ZOPFLI);
    }
    return z;
}

// One master block and the window before it.
struct Piece {
    unsigned char *bytes; // window bytes, then the block
    size_t length;        // of the block
};

void report_progress(int to_parent) {
    ChildReport report = {-1, 0, source_consumed};
    // Progress that is lost is only a line on a terminal less.
    (void)!write(to_parent, &report, sizeof report);
}

// In the child: deflates the body from the input's position into `dest_fd`, as one zlib stream,
// exactly as ZopfliCompress would in one call, while holding only two master blocks and a
// window. Every failure is reported to the parent through the failure ending.
void deflate_smallest(int dest_fd, int to_parent) {
    Zopfli zopfli = load_zopfli();
    ZopfliOptions options;
    zopfli.init_options(&options);
    options.blocksplittingmax = 0;

    static const unsigned char zlib_header[2] = {0x78, 0xDA};
    dest_write(dest_fd, zlib_header, sizeof zlib_header);

    Piece cur = {static_cast<unsigned char *>(malloc(window + master_block)), 0};
    Piece next = {static_cast<unsigned char *>(malloc(window + master_block)), 0};
    if (cur.bytes == nullptr || next.bytes == nullptr) {
        conversion_failed(FAILED_OUT_OF_MEMORY);
    }
    auto read_block = [](Piece *piece) {
        ssize_t n = source_read(piece->bytes + window, master_block);
        if (n < 0) {
            conversion_failed(FAILED_READ, errno);
        }
        piece->length = static_cast<size_t>(n);
        check_body_length(source_consumed - sizeof(SwfHeader), FAILED_TOO_LARGE_IN);
    };

    uLong adler = adler32(0, nullptr, 0);
    unsigned char bit = 0;
    unsigned char *out = nullptr;
    size_t out_size = 0;
    size_t lookback = 0;
    read_block(&cur);
    for (;;) {
        // A block is the last when nothing follows it.
        next.length = 0;
        if (cur.length == master_block) {
            read_block(&next);
        }
        bool last = next.length == 0;
        zopfli.deflate_part(&options, 2, last ? 1 : 0, cur.bytes + window - lookback, lookback,
                            lookback + cur.length, &bit, &out, &out_size);
        adler = adler32(adler, cur.bytes + window, static_cast<uInt>(cur.length));
        // Every whole byte goes out; a byte that the next block still adds bits to stays.
        size_t whole = last || bit == 0 ? out_size : out_size - 1;
        dest_write(dest_fd, out, whole);
        if (whole == out_size) {
            free(out);
            out = nullptr;
            out_size = 0;
        } else {
            out[0] = out[out_size - 1];
            out_size = 1;
        }
        report_progress(to_parent);
        if (last) {
            break;
        }
        memcpy(next.bytes, cur.bytes + window + cur.length - window, window);
        lookback = window;
        Piece done = cur;
        cur = next;
        next = done;
    }
    free(out);
    free(cur.bytes);
    free(next.bytes);
    unsigned char trailer[4];
    for (int i = 0; i < 4; i++) {
        trailer[i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
    }
    dest_write(dest_fd, trailer, sizeof trailer);
}

// The child that compresses: it shares nothing of the clean-up, prints nothing, and ends with
// _exit, so that only the parent reports and removes the staged file.
[[noreturn]] void run_child(int dest_fd, int to_parent) {
    reset_cleanup_signals();
    disown_staged_files();
    failure_report_fd = to_parent;
    // zopfli's own words (it prints one when its memory runs out) must not reach the user: the
    // parent has the one message. A child that cannot silence them cannot do its work either.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 2) < 0) {
        conversion_failed(FAILED_START_CHILD, errno);
    }
    close(null_fd);
    deflate_smallest(dest_fd, to_parent);
    _exit(0);
}

// Waits for the child, following its reports; returns its wait status (-1 with errno set when
// it cannot be had), with the failure it reported, if any, in `failed`.
int wait_for_child(pid_t pid, int from_child, ChildReport *failed) {
    failed->kind = -1;
    for (;;) {
        pollfd p = {from_child, POLLIN, 0};
        int ready = poll(&p, 1, 250);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            progress_tick();
            continue;
        }
        ChildReport report{};
        ssize_t n = read(from_child, &report, sizeof report);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != sizeof report) {
            break;
        }
        if (report.kind >= 0) {
            *failed = report;
        }
        progress_update(report.read);
    }
    return wait_worker(pid);
}

} // namespace

int compress_smallest(const char *input_path, int dest_fd) {
    SwfHeader header{};
    int in = open_swf_input(input_path, SWF_KIND_FWS, "Not a uncompressed flash file\n", &header);
    dest_begin(dest_fd);

    uint32_t length = uncompressed_length(in, input_path);

    header.signature[0] = 'C';
    set_swf_file_length(header, length);
    dest_write(dest_fd, &header, sizeof header);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        conversion_failed(FAILED_START_CHILD, errno);
    }
    pid_t pid = fork_worker();
    if (pid == 0) {
        close(ends[0]);
        run_child(dest_fd, ends[1]);
    }
    int err = errno;
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        conversion_failed(FAILED_START_CHILD, err);
    }
    ChildReport failed{};
    int status = wait_for_child(pid, ends[0], &failed);
    err = errno;
    close(ends[0]);
    if (status < 0) {
        conversion_failed(FAILED_START_CHILD, err);
    }
    if (failed.kind >= 0) {
        conversion_failed(static_cast<FailureKind>(failed.kind), failed.code, input_path);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        conversion_failed(FAILED_OUT_OF_MEMORY);
    }

    // The file may have grown or shrunk while it was read: the field tells what was read. The
    // child read it through the same open file, whose offset tells how far.
    off_t read_to = lseek(in, 0, SEEK_CUR);
    if (read_to < 0) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    auto read_length = static_cast<uint32_t>(read_to);
    if (read_length != length) {
        set_swf_file_length(header, read_length);
        dest_patch(dest_fd, 4, header.file_length, sizeof header.file_length);
    }
    struct stat st {};
    if (fstat(dest_fd, &st) != 0) {
        conversion_failed(FAILED_WRITE, errno);
    }
    report("Compressed size: %lu\n",
           static_cast<unsigned long>(static_cast<uint32_t>(st.st_size) - 4));
    close_source();
    dest_close(dest_fd);
    return 0;
}
