// The progress line: timed, drawn at most four times a second, and erased before other lines.
#include "print/progress.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char erase_line[] = "\r\033[K";

bool enabled = false;
bool running = false;
volatile sig_atomic_t shown = 0;
timespec started;
timespec drawn_at;
uint64_t total_bytes = 0;
uint64_t done_bytes = 0;
int pass = 1;
int passes = 1;
// Read a block at a time: the line names the block.
uint64_t block_size = 0;
// A worker's: where it leaves what it would draw.
ProgressShare *published = nullptr;
// The parent's: the worker's run that it draws.
uint32_t followed_run = 0;

void publish() {
    __atomic_store_n(&published->pass, pass, __ATOMIC_RELAXED);
    __atomic_store_n(&published->passes, passes, __ATOMIC_RELAXED);
    __atomic_store_n(&published->total, total_bytes, __ATOMIC_RELAXED);
    __atomic_store_n(&published->done, done_bytes, __ATOMIC_RELEASE);
}

double seconds_since(const timespec &then) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - then.tv_sec) +
           static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
}

void draw() {
    double elapsed = seconds_since(started);
    if (elapsed < 1.0 || (shown != 0 && seconds_since(drawn_at) < 0.25)) {
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &drawn_at);
    const double mib = 1024.0 * 1024.0;
    char line[160];
    size_t n = 0;
    auto add = [&](const char *format, auto... values) {
        int wrote = snprintf(line + n, sizeof line - n, format, values...);
        if (wrote > 0) {
            n = n + static_cast<size_t>(wrote) < sizeof line ? n + static_cast<size_t>(wrote)
                                                             : sizeof line - 1;
        }
    };
    add("%s", erase_line);
    if (passes > 1) {
        add("pass %d/%d  ", pass, passes);
    }
    if (block_size > 0 && total_bytes > 0) {
        // What can only be told a block at a time says which block, so as not to look stuck.
        uint64_t blocks = (total_bytes + block_size - 1) / block_size;
        uint64_t block = done_bytes / block_size + 1;
        add("block %llu/%llu  ", static_cast<unsigned long long>(block < blocks ? block : blocks),
            static_cast<unsigned long long>(blocks));
    }
    // Below a MiB, in KiB: "0.0 / 0.0 MiB" would tell nothing.
    uint64_t scale_of = total_bytes > 0 ? total_bytes : done_bytes;
    double unit = scale_of < (1U << 20) ? 1024.0 : mib;
    const char *unit_name = scale_of < (1U << 20) ? "KiB" : "MiB";
    if (total_bytes > 0) {
        double per_cent =
            100.0 * static_cast<double>(done_bytes) / static_cast<double>(total_bytes);
        add("%3.0f%%  %.1f / %.1f %s", per_cent > 100 ? 100 : per_cent,
            static_cast<double>(done_bytes) / unit, static_cast<double>(total_bytes) / unit,
            unit_name);
    } else {
        add("%.1f %s", static_cast<double>(done_bytes) / unit, unit_name);
    }
    auto whole = static_cast<long>(elapsed);
    add("  %.1f MiB/s  %ld:%02ld", static_cast<double>(done_bytes) / mib / elapsed, whole / 60,
        whole % 60);
    // Cut to the terminal's width, less the last column, so that the line never wraps onto a
    // row that the next redraw would leave behind. No width known: not cut.
    const size_t prefix = sizeof erase_line - 1;
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && n > prefix + ws.ws_col - 1) {
        n = prefix + ws.ws_col - 1;
    }
    // Marked before it is written: a signal that comes meanwhile erases it rather than leave it.
    shown = 1;
    // A line that cannot be drawn is only a line less.
    (void)!write(2, line, n);
}

} // namespace

void progress_init() {
    const char *term = getenv("TERM");
    enabled = isatty(2) == 1 && (term == nullptr || strcmp(term, "dumb") != 0);
}

void progress_begin(uint64_t total, int run_passes) {
    if (published != nullptr) {
        total_bytes = total;
        done_bytes = 0;
        pass = 1;
        passes = run_passes;
        publish();
        __atomic_store_n(&published->active, true, __ATOMIC_RELAXED);
        __atomic_add_fetch(&published->run, 1, __ATOMIC_RELEASE);
        return;
    }
    if (!enabled) {
        return;
    }
    running = true;
    clock_gettime(CLOCK_MONOTONIC, &started);
    total_bytes = total;
    done_bytes = 0;
    pass = 1;
    passes = run_passes;
}

void progress_in_blocks(uint64_t size) {
    block_size = size;
}

void progress_next_pass(uint64_t total) {
    pass++;
    if (pass > passes) {
        passes = pass;
    }
    total_bytes = total;
    done_bytes = 0;
    if (published != nullptr) {
        publish();
    }
}

void progress_update(uint64_t done) {
    if (published != nullptr) {
        __atomic_store_n(&published->done, done, __ATOMIC_RELAXED);
        return;
    }
    if (running) {
        done_bytes = done;
        draw();
    }
}

void progress_tick() {
    if (running) {
        draw();
    }
}

void progress_erase() {
    if (shown != 0) {
        (void)!write(2, erase_line, sizeof erase_line - 1);
        shown = 0;
    }
}

void progress_end() {
    if (published != nullptr) {
        __atomic_store_n(&published->active, false, __ATOMIC_RELEASE);
        return;
    }
    progress_erase();
    running = false;
}

void progress_publish(ProgressShare *share) {
    published = share;
    // What the parent drew before the worker began is the parent's to erase.
    shown = 0;
    running = false;
}

void progress_follow(const ProgressShare &share) {
    uint32_t run = __atomic_load_n(&share.run, __ATOMIC_ACQUIRE);
    bool active = __atomic_load_n(&share.active, __ATOMIC_ACQUIRE);
    if (run != followed_run || !active) {
        if (running) {
            progress_end();
        }
        followed_run = run;
        if (!active) {
            return;
        }
        progress_begin(__atomic_load_n(&share.total, __ATOMIC_RELAXED),
                       __atomic_load_n(&share.passes, __ATOMIC_RELAXED));
    }
    if (!running) {
        return;
    }
    pass = __atomic_load_n(&share.pass, __ATOMIC_RELAXED);
    passes = __atomic_load_n(&share.passes, __ATOMIC_RELAXED);
    total_bytes = __atomic_load_n(&share.total, __ATOMIC_RELAXED);
    progress_update(__atomic_load_n(&share.done, __ATOMIC_ACQUIRE));
}

void progress_erase_in_handler() {
    if (shown != 0) {
        (void)!write(2, erase_line, sizeof erase_line - 1);
    }
}
