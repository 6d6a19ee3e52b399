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

// Whether a line is on the terminal, whoever drew it: the printer and the signal handler erase
// it before they write.
volatile sig_atomic_t shown = 0;

void publish(ProgressLine &line) {
    __atomic_store_n(&line.published->pass, line.pass, __ATOMIC_RELAXED);
    __atomic_store_n(&line.published->passes, line.passes, __ATOMIC_RELAXED);
    __atomic_store_n(&line.published->total, line.total_bytes, __ATOMIC_RELAXED);
    __atomic_store_n(&line.published->done, line.done_bytes, __ATOMIC_RELEASE);
}

double seconds_since(const timespec &then) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - then.tv_sec) +
           static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
}

void draw(ProgressLine &line) {
    double elapsed = seconds_since(line.started);
    if (elapsed < 1.0 || (shown != 0 && seconds_since(line.drawn_at) < 0.25)) {
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &line.drawn_at);
    const double mib = 1024.0 * 1024.0;
    char text[160];
    size_t n = 0;
    auto add = [&](const char *format, auto... values) {
        int wrote = snprintf(text + n, sizeof text - n, format, values...);
        if (wrote > 0) {
            n = n + static_cast<size_t>(wrote) < sizeof text ? n + static_cast<size_t>(wrote)
                                                             : sizeof text - 1;
        }
    };
    add("%s", erase_line);
    if (line.counts_files) {
        add("%llu files  ", static_cast<unsigned long long>(line.files));
    }
    if (line.passes > 1) {
        add("pass %d/%d  ", line.pass, line.passes);
    }
    if (line.block_size > 0 && line.total_bytes > 0) {
        // What can only be told a block at a time says which block, so as not to look stuck.
        uint64_t blocks = (line.total_bytes + line.block_size - 1) / line.block_size;
        uint64_t block = line.done_bytes / line.block_size + 1;
        add("block %llu/%llu  ", static_cast<unsigned long long>(block < blocks ? block : blocks),
            static_cast<unsigned long long>(blocks));
    }
    // Below a MiB, in KiB: "0.0 / 0.0 MiB" would tell nothing.
    uint64_t scale_of = line.total_bytes > 0 ? line.total_bytes : line.done_bytes;
    double unit = scale_of < (1U << 20) ? 1024.0 : mib;
    const char *unit_name = scale_of < (1U << 20) ? "KiB" : "MiB";
    if (line.total_bytes > 0) {
        double per_cent =
            100.0 * static_cast<double>(line.done_bytes) / static_cast<double>(line.total_bytes);
        add("%3.0f%%  %.1f / %.1f %s", per_cent > 100 ? 100 : per_cent,
            static_cast<double>(line.done_bytes) / unit,
            static_cast<double>(line.total_bytes) / unit, unit_name);
    } else {
        add("%.1f %s", static_cast<double>(line.done_bytes) / unit, unit_name);
    }
    auto whole = static_cast<long>(elapsed);
    add("  %.1f MiB/s  %ld:%02ld", static_cast<double>(line.done_bytes) / mib / elapsed, whole / 60,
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
    (void)!write(2, text, n);
}

} // namespace

void progress_init(ProgressLine &line) {
    line = ProgressLine{};
    line.pass = 1;
    line.passes = 1;
    const char *term = getenv("TERM");
    line.enabled = isatty(2) == 1 && (term == nullptr || strcmp(term, "dumb") != 0);
}

void progress_begin(ProgressLine &line, uint64_t total, int run_passes) {
    if (line.published != nullptr) {
        line.total_bytes = total;
        line.done_bytes = 0;
        line.pass = 1;
        line.passes = run_passes;
        publish(line);
        __atomic_store_n(&line.published->active, true, __ATOMIC_RELAXED);
        __atomic_add_fetch(&line.published->run, 1, __ATOMIC_RELEASE);
        return;
    }
    if (!line.enabled) {
        return;
    }
    line.running = true;
    clock_gettime(CLOCK_MONOTONIC, &line.started);
    line.total_bytes = total;
    line.done_bytes = 0;
    line.pass = 1;
    line.passes = run_passes;
}

void progress_in_blocks(ProgressLine &line, uint64_t size) {
    line.block_size = size;
}

void progress_next_pass(ProgressLine &line, uint64_t total) {
    line.pass++;
    if (line.pass > line.passes) {
        line.passes = line.pass;
    }
    line.total_bytes = total;
    line.done_bytes = 0;
    if (line.published != nullptr) {
        publish(line);
    }
}

void progress_update(ProgressLine &line, uint64_t done) {
    if (line.published != nullptr) {
        __atomic_store_n(&line.published->done, done, __ATOMIC_RELAXED);
        return;
    }
    if (line.running) {
        line.done_bytes = done;
        draw(line);
    }
}

void progress_run(ProgressLine &line, uint64_t files, uint64_t bytes) {
    if (!line.enabled) {
        return;
    }
    if (!line.running) {
        progress_begin(line, 0, 1);
        line.counts_files = true;
    }
    line.files = files;
    line.done_bytes = bytes;
    draw(line);
}

void progress_tick(ProgressLine &line) {
    if (line.running) {
        draw(line);
    }
}

void progress_erase() {
    if (shown != 0) {
        (void)!write(2, erase_line, sizeof erase_line - 1);
        shown = 0;
    }
}

void progress_end(ProgressLine &line) {
    if (line.published != nullptr) {
        __atomic_store_n(&line.published->active, false, __ATOMIC_RELEASE);
        return;
    }
    progress_erase();
    line.running = false;
    line.counts_files = false;
}

void progress_publish(ProgressLine &line, ProgressShare *share) {
    line.published = share;
    // What the parent drew before the worker began is the parent's to erase.
    shown = 0;
    line.running = false;
}

void progress_follow(ProgressLine &line, const ProgressShare &share) {
    uint32_t run = __atomic_load_n(&share.run, __ATOMIC_ACQUIRE);
    bool active = __atomic_load_n(&share.active, __ATOMIC_ACQUIRE);
    if (run != line.followed_run || !active) {
        if (line.running) {
            progress_end(line);
        }
        line.followed_run = run;
        if (!active) {
            return;
        }
        progress_begin(line, __atomic_load_n(&share.total, __ATOMIC_RELAXED),
                       __atomic_load_n(&share.passes, __ATOMIC_RELAXED));
    }
    if (!line.running) {
        return;
    }
    line.pass = __atomic_load_n(&share.pass, __ATOMIC_RELAXED);
    line.passes = __atomic_load_n(&share.passes, __ATOMIC_RELAXED);
    line.total_bytes = __atomic_load_n(&share.total, __ATOMIC_RELAXED);
    progress_update(line, __atomic_load_n(&share.done, __ATOMIC_ACQUIRE));
}

void progress_erase_in_handler() {
    if (shown != 0) {
        (void)!write(2, erase_line, sizeof erase_line - 1);
    }
}

namespace {

void on_read(void *context, uint64_t done) {
    progress_update(*static_cast<ProgressLine *>(context), done);
}

void on_next_pass(void *context, uint64_t total) {
    progress_next_pass(*static_cast<ProgressLine *>(context), total);
}

} // namespace

Progress progress_hooks(ProgressLine &line) {
    return {on_read, on_next_pass, &line};
}
