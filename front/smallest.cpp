// The child that deflates with zopfli: started, followed and ended here, above the format.
#include "front/smallest.h"

#include "front/signals.h"
#include "print/progress.h"
#include "stage/staging.h"
#include "swf/smallest.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tells the parent, through the pipe `context` points to, how much of the input has been read.
void report_block(void *context, uint64_t read) {
    int to_parent = *static_cast<int *>(context);
    // Progress that is lost is only a line on a terminal less.
    (void)!write(to_parent, &read, sizeof read);
}

// The child: it shares nothing of the clean-up, prints nothing, leaves its failure in `slot`,
// and ends with _exit, so that only the parent reports and removes the staged file.
[[noreturn]] void run_child(Source &src, const Output &out, int to_parent, KeptFailure *slot) {
    reset_cleanup_signals();
    disown_staged_files();
    src.progress = Progress{};
    Output quiet = out;
    quiet.say = nullptr;
    // zopfli's own words (it prints one when its memory runs out) must not reach the user: the
    // parent has the one message. A child that cannot silence them cannot do its work either.
    Failure f = no_failure();
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 2) < 0) {
        f = failure(FAILED_START_CHILD, errno);
    } else {
        close(null_fd);
        BlockReport report = {report_block, &to_parent};
        f = smallest_deflate(src, quiet, report);
    }
    if (failed(f)) {
        keep_failure(*slot, f);
        _exit(1);
    }
    _exit(0);
}

// Waits for the child, following its reports; returns its wait status (-1 with errno set when
// it cannot be had).
int wait_for_child(pid_t pid, int from_child, ProgressLine &line) {
    for (;;) {
        pollfd p = {from_child, POLLIN, 0};
        int ready = poll(&p, 1, 250);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            progress_tick(line);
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
        progress_update(line, read_so_far);
    }
    return wait_worker(pid);
}

// Runs the child over the body and tells how it ended.
Failure deflate_in_child(Source &src, const Output &out, const char *input_path,
                         ProgressLine &line) {
    // The child's failure, if any, in memory it shares with this process.
    void *mem = mmap(nullptr, sizeof(KeptFailure), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        return failure(FAILED_START_CHILD, errno);
    }
    auto *slot = static_cast<KeptFailure *>(mem);
    slot->kind = FAILED_NONE;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        int err = errno;
        munmap(mem, sizeof(KeptFailure));
        return failure(FAILED_START_CHILD, err);
    }
    pid_t pid = fork_worker();
    if (pid == 0) {
        close(ends[0]);
        run_child(src, out, ends[1], slot);
    }
    int err = errno;
    close(ends[1]);
    int status = -1;
    if (pid >= 0) {
        // zopfli reports a master block at a time.
        progress_in_blocks(line, smallest_block);
        status = wait_for_child(pid, ends[0], line);
        err = errno;
        progress_in_blocks(line, 0);
    }
    close(ends[0]);
    Failure f = no_failure();
    if (status < 0) {
        f = failure(FAILED_START_CHILD, err);
    } else if (slot->kind != FAILED_NONE) {
        f = failure(slot->kind, slot->code, input_path);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGSEGV && WTERMSIG(status) != SIGKILL) {
        // zopfli does not check its allocations: out of memory, it dies by SIGSEGV, or the
        // kernel's SIGKILL ends it.
        f = failure(FAILED_CHILD_SIGNAL, WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        f = failure(FAILED_OUT_OF_MEMORY);
    }
    munmap(mem, sizeof(KeptFailure));
    return f;
}

} // namespace

Failure compress_smallest(Source &src, SwfHeader header, const Output &out, const char *input_path,
                          ProgressLine &line) {
    uint32_t length = 0;
    Failure f = smallest_begin(src, &header, out, input_path, &length);
    if (!failed(f)) {
        f = deflate_in_child(src, out, input_path, line);
    }
    if (!failed(f)) {
        f = smallest_finish(src, header, length, out, input_path);
    }
    return f;
}
