#include "front/check_file.h"

#include "platform/fs.h"
#include "platform/io.h"
#include "stage/failure.h"
#include "stage/report.h"
#include "stage/source.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t piece = 65536;

// Makes `path` the input: a regular file or a block device is read directly, a FIFO or a pipe
// as a stream. Only a FIFO may wait in its open (for a writer, as cat waits); nothing that could
// do anything when it is opened, such as a device, is opened at all.
void open_checked(const char *path) {
    struct stat st {};
    int fd = -1;
    if (strcmp(path, "-") == 0) {
        fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || fstat(fd, &st) != 0) {
            conversion_failed(FAILED_OPEN, errno);
        }
        source_fd = fd;
        // Standard input is read where it stands; only a file read from its start is a file.
        source_is_stream =
            !((S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && lseek(fd, 0, SEEK_CUR) == 0);
        return;
    }
    if (stat(path, &st) != 0) {
        conversion_failed(FAILED_OPEN, errno);
    }
    for (int look = 0; look < 2; look++) {
        if (S_ISDIR(st.st_mode)) {
            conversion_failed(FAILED_OPEN, EISDIR);
        }
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            conversion_failed(FAILED_NOT_REGULAR);
        }
        if (fd >= 0) {
            break;
        }
        int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK);
        fd = open(path, flags);
        if (fd < 0) {
            conversion_failed(FAILED_OPEN, errno);
        }
        source_fd = fd;
        // What was opened is looked at again: the name may have been given to another file.
        if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
            conversion_failed(FAILED_OPEN, errno);
        }
    }
    source_is_stream = S_ISFIFO(st.st_mode);
}

// Copies a ZWS that arrives on a stream into an unnamed file in the temporary directory, since
// its data may have to be decoded twice; the copy becomes the input.
void copy_stream() {
    int fd = open(temp_directory(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a staged file, unnamed as soon as it exists.
        fd = make_temp_file(temp_path, false);
        if (unlinkat(staged_dir_fd(temp_path), staged_name(temp_path), 0) != 0) {
            int err = errno;
            close(fd);
            conversion_failed(FAILED_TEMP_CREATE, err);
        }
        forget_staged_name(temp_path);
    } else if (fd < 0) {
        conversion_failed(FAILED_TEMP_CREATE, errno);
    }
    if (!full_write(fd, source_head, sizeof source_head)) {
        conversion_failed(FAILED_WRITE, errno);
    }
    unsigned char buf[piece];
    uint64_t total = sizeof source_head;
    for (;;) {
        ssize_t n = source_read(buf, sizeof buf);
        if (n < 0) {
            conversion_failed(FAILED_READ, errno);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<uint64_t>(n);
        if (total > max_stream_length) {
            conversion_failed(FAILED_TOO_LARGE_OUT);
        }
        if (!full_write(fd, buf, static_cast<size_t>(n))) {
            conversion_failed(FAILED_WRITE, errno);
        }
    }
    close_source();
    source_fd = fd;
    source_is_stream = false;
}

// Walks an uncompressed movie as it is read; returns its length.
uint64_t walk_uncompressed() {
    walk_feed(source_head, sizeof source_head);
    unsigned char buf[piece];
    uint64_t total = sizeof source_head;
    for (;;) {
        ssize_t n = source_read(buf, sizeof buf);
        if (n < 0) {
            conversion_failed(FAILED_READ, errno);
        }
        if (n == 0) {
            return total;
        }
        total += static_cast<uint64_t>(n);
        if (total > 0xFFFFFFFFULL) {
            conversion_failed(FAILED_TOO_LARGE_IN);
        }
        walk_feed(buf, static_cast<size_t>(n));
    }
}

bool warned = false;

void warn(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));

void warn(const char *path, const char *format, ...) {
    fprintf(stderr, "%s: warning: ", path);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    warned = true;
}

} // namespace

bool check_file(const char *path, CheckFacts *facts) {
    *facts = CheckFacts{};
    failure_path = path;
    open_checked(path);
    ssize_t n = source_read(&facts->header, sizeof facts->header);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno);
    }
    facts->kind = n == sizeof facts->header ? swf_kind(facts->header) : SWF_KIND_NONE;
    if (facts->kind == SWF_KIND_NONE) {
        conversion_failed(FAILED_HEADER);
    }
    memcpy(source_head, &facts->header, sizeof source_head);

    walk_begin();
    last_decoded = Decoded{};
    if (facts->kind == SWF_KIND_FWS) {
        facts->movie_length = walk_uncompressed();
        facts->file_size = facts->movie_length;
    } else {
        if (facts->kind == SWF_KIND_ZWS && source_is_stream) {
            copy_stream();
        }
        if (facts->kind == SWF_KIND_CWS) {
            decompress_swf(path, -1);
        } else {
            decompress_zws(path, -1);
        }
        facts->file_size = last_decoded.file_size;
        facts->movie_length = sizeof facts->header + last_decoded.body;
        facts->trailing = last_decoded.trailing;
        facts->lzma_data = last_decoded.lzma_data;
        facts->lzma_field = last_decoded.lzma_field;
    }
    close_source();

    facts->walk = walk_finish();
    if (facts->walk.error == WALK_FRAME_HEADER_SHORT) {
        conversion_failed(FAILED_MOVIE, 0, "truncated movie: the frame header ends early");
    }
    if (facts->walk.error == WALK_TAG_PAST_END) {
        char message[96];
        snprintf(message, sizeof message, "truncated movie: the tag at byte %llu runs past the end",
                 static_cast<unsigned long long>(facts->walk.bad_tag_at));
        conversion_failed(FAILED_MOVIE, 0, message);
    }

    warned = false;
    unsigned version = facts->header.version;
    if (facts->kind == SWF_KIND_CWS && version < 6) {
        warn(path, "CWS needs SWF version 6 or later");
    }
    if (facts->kind == SWF_KIND_ZWS && version < 13) {
        warn(path, "ZWS needs SWF version 13 or later");
    }
    uint32_t declared = swf_file_length(facts->header);
    if (declared != facts->movie_length) {
        warn(path, "the header gives %lu bytes; the movie is %llu bytes",
             static_cast<unsigned long>(declared),
             static_cast<unsigned long long>(facts->movie_length));
    }
    if (facts->kind == SWF_KIND_ZWS && facts->lzma_field != facts->lzma_data) {
        warn(path, "the LZMA length field gives %lu bytes; the data is %llu bytes",
             static_cast<unsigned long>(facts->lzma_field),
             static_cast<unsigned long long>(facts->lzma_data));
    }
    if (facts->trailing > 0) {
        warn(path, "%llu bytes after the compressed data",
             static_cast<unsigned long long>(facts->trailing));
    }
    if (!facts->walk.has_end) {
        warn(path, "no End tag");
    } else if (facts->walk.after_end > 0) {
        warn(path, "%llu bytes after the End tag",
             static_cast<unsigned long long>(facts->walk.after_end));
    }
    return warned;
}
