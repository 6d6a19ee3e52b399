// The smallest zlib form: zopfli's master blocks deflated in a child process that loads the
// library, with its progress and its failure reported to the parent.
#include "swf/convert.h"
#include "swf/swf.h"

#include "platform/io.h"
#include "stage/progress.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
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

// Tells the parent how much of the input has been read.
void report_progress(int to_parent, const Source &src) {
    uint64_t read = src.consumed;
    // Progress that is lost is only a line on a terminal less.
    (void)!write(to_parent, &read, sizeof read);
}

// In the child: deflates the body from the input's position into `out`, as one zlib stream,
// exactly as ZopfliCompress would in one call, while holding only two master blocks and a
// window. Every failure is left for the parent by the failure ending.
void deflate_smallest(Source &src, const Output &out, int to_parent) {
    Zopfli zopfli = load_zopfli();
    ZopfliOptions options;
    zopfli.init_options(&options);
    options.blocksplittingmax = 0;

    static const unsigned char zlib_header[2] = {0x78, 0xDA};
    output_write(out, zlib_header, sizeof zlib_header);

    Piece cur = {static_cast<unsigned char *>(malloc(window + master_block)), 0};
    Piece next = {static_cast<unsigned char *>(malloc(window + master_block)), 0};
    if (cur.bytes == nullptr || next.bytes == nullptr) {
        conversion_failed(FAILED_OUT_OF_MEMORY);
    }
    auto read_block = [&src](Piece *piece) {
        ssize_t n = source_read(src, piece->bytes + window, master_block);
        if (n < 0) {
            conversion_failed(FAILED_READ, errno);
        }
        piece->length = static_cast<size_t>(n);
        check_body_length(src.consumed - sizeof(SwfHeader), FAILED_TOO_LARGE_IN);
    };

    uLong adler = adler32(0, nullptr, 0);
    unsigned char bit = 0;
    unsigned char *made = nullptr;
    size_t made_size = 0;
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
                            lookback + cur.length, &bit, &made, &made_size);
        adler = adler32(adler, cur.bytes + window, static_cast<uInt>(cur.length));
        // Every whole byte goes out; a byte that the next block still adds bits to stays.
        size_t whole = last || bit == 0 ? made_size : made_size - 1;
        output_write(out, made, whole);
        if (whole == made_size) {
            free(made);
            made = nullptr;
            made_size = 0;
        } else {
            made[0] = made[made_size - 1];
            made_size = 1;
        }
        report_progress(to_parent, src);
        if (last) {
            break;
        }
        memcpy(next.bytes, cur.bytes + window + cur.length - window, window);
        lookback = window;
        Piece done = cur;
        cur = next;
        next = done;
    }
    free(made);
    free(cur.bytes);
    free(next.bytes);
    unsigned char trailer[4];
    for (int i = 0; i < 4; i++) {
        trailer[i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
    }
    output_write(out, trailer, sizeof trailer);
}

// The child that compresses: it shares nothing of the clean-up, prints nothing, and ends with
// _exit, so that only the parent reports and removes the staged file.
[[noreturn]] void run_child(Source &src, const Output &out, int to_parent, FailureSlot *slot) {
    reset_cleanup_signals();
    disown_staged_files();
    fail_into(slot);
    // zopfli's own words (it prints one when its memory runs out) must not reach the user: the
    // parent has the one message. A child that cannot silence them cannot do its work either.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 2) < 0) {
        conversion_failed(FAILED_START_CHILD, errno);
    }
    close(null_fd);
    deflate_smallest(src, out, to_parent);
    _exit(0);
}

// Waits for the child, following its reports; returns its wait status (-1 with errno set when
// it cannot be had).
int wait_for_child(pid_t pid, int from_child) {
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
        uint64_t read_so_far = 0;
        ssize_t n = read(from_child, &read_so_far, sizeof read_so_far);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != sizeof read_so_far) {
            break;
        }
        progress_update(read_so_far);
    }
    return wait_worker(pid);
}

} // namespace

void compress_smallest(Source &src, SwfHeader header, const Output &out, const char *input_path) {
    uint32_t length = uncompressed_length(src, out, input_path);

    header.signature[0] = 'C';
    set_swf_file_length(header, length);
    output_write(out, &header, sizeof header);

    // The child's failure, if any, in memory it shares with this process.
    void *mem = mmap(nullptr, sizeof(FailureSlot), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        conversion_failed(FAILED_START_CHILD, errno);
    }
    auto *slot = static_cast<FailureSlot *>(mem);
    slot->kind = -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        conversion_failed(FAILED_START_CHILD, errno);
    }
    pid_t pid = fork_worker();
    if (pid == 0) {
        close(ends[0]);
        run_child(src, out, ends[1], slot);
    }
    int err = errno;
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        conversion_failed(FAILED_START_CHILD, err);
    }
    // zopfli reports a master block at a time.
    progress_in_blocks(master_block);
    int status = wait_for_child(pid, ends[0]);
    progress_in_blocks(0);
    err = errno;
    close(ends[0]);
    if (status < 0) {
        conversion_failed(FAILED_START_CHILD, err);
    }
    if (slot->kind >= 0) {
        conversion_failed(static_cast<FailureKind>(slot->kind), slot->code, input_path);
    }
    // zopfli does not check its allocations: out of memory, it dies by SIGSEGV, or the kernel's
    // SIGKILL ends it.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGSEGV && WTERMSIG(status) != SIGKILL) {
        conversion_failed(FAILED_CHILD_SIGNAL, WTERMSIG(status));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        conversion_failed(FAILED_OUT_OF_MEMORY);
    }
    munmap(mem, sizeof(FailureSlot));

    // The file may have grown or shrunk while it was read: the field tells what was read. The
    // child read it through the same open file, whose offset tells how far.
    off_t read_to = lseek(src.fd, 0, SEEK_CUR);
    if (read_to < 0) {
        conversion_failed(FAILED_READ, errno, input_path);
    }
    auto read_length = static_cast<uint32_t>(static_cast<uint64_t>(read_to) - src.base);
    if (read_length != length) {
        set_swf_file_length(header, read_length);
        output_patch(out, 4, header.file_length, sizeof header.file_length);
    }
    struct stat st {};
    if (fstat(out.fd, &st) != 0) {
        conversion_failed(FAILED_WRITE, errno);
    }
    output_report(out, "Compressed size: %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(st.st_size) - 4));
    source_close(src);
    output_close(out);
}
