#include "stage/source.h"

#include "platform/io.h"
#include "stage/progress.h"
#include "stage/staging.h"

#include <cerrno>
#include <unistd.h>

bool follow_input_links = true;
int source_fd = -1;
struct stat source_stat;
bool source_is_stream = false;
uint64_t source_consumed = 0;
unsigned char source_head[8];

namespace {

bool source_seen = false;

} // namespace

void open_source(const char *path, FailureKind on_failure) {
    if (source_fd >= 0) {
        return;
    }
    struct stat st {};
    int fd = -1;
    if (follow_input_links) {
        fd = open_input(path, true, &st);
    } else if (output_dir_fd >= 0) {
        fd = open_input_at(output_dir_fd, output_name, false, &st);
    } else {
        errno = output_dir_error;
    }
    if (fd < 0) {
        conversion_failed(on_failure, errno, path);
    }
    source_fd = fd;
    source_consumed = 0;
    if (!source_seen) {
        source_stat = st;
        source_seen = true;
    }
}

void source_from_staged(int staged_fd) {
    close_source();
    source_fd = dup(staged_fd);
    source_consumed = 0;
    if (source_fd < 0) {
        conversion_failed(FAILED_READ, errno, stage_path);
    }
}

void close_source() {
    if (source_fd >= 0) {
        close(source_fd);
        source_fd = -1;
    }
}

ssize_t source_read(void *buf, size_t count) {
    ssize_t n = full_read(source_fd, buf, count);
    if (n > 0) {
        source_consumed += static_cast<uint64_t>(n);
        progress_update(source_consumed);
    }
    return n;
}

bool source_seek(uint64_t offset) {
    if (!seek_to(source_fd, static_cast<off_t>(offset))) {
        return false;
    }
    source_consumed = offset;
    return true;
}

bool skip_to_end(FailureKind *failed) {
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = source_read(buf, sizeof buf);
        if (n < 0) {
            *failed = FAILED_READ;
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (source_consumed > max_stream_length) {
            *failed = FAILED_TOO_LARGE_OUT;
            return false;
        }
    }
}

uint64_t drain_stream() {
    FailureKind failed = FAILED_READ;
    if (!skip_to_end(&failed)) {
        conversion_failed(failed, errno, nullptr);
    }
    return source_consumed;
}
