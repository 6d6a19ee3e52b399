#include "front/check_file.h"
#include "swf/swf.h"

#include "platform/fs.h"
#include "platform/io.h"
#include "stage/facts.h"
#include "stage/failure.h"
#include "stage/progress.h"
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
    source_consumed = 0;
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

// Reads the next piece of the input into `buf` (`piece` bytes): its length, 0 at the end. Once
// more than `bound` bytes of the input have been read, the run ends with `too_large`.
size_t next_piece(unsigned char *buf, uint64_t bound, FailureKind too_large) {
    ssize_t n = source_read(buf, piece);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno);
    }
    if (source_consumed > bound) {
        conversion_failed(too_large);
    }
    return static_cast<size_t>(n);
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
    for (size_t n; (n = next_piece(buf, max_stream_length, FAILED_TOO_LARGE_OUT)) > 0;) {
        if (!full_write(fd, buf, n)) {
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
    for (size_t n; (n = next_piece(buf, 0xFFFFFFFFULL, FAILED_TOO_LARGE_IN)) > 0;) {
        walk_feed(buf, n);
    }
    return source_consumed;
}

bool warned = false;

void warn(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));

void warn(const char *path, const char *format, ...) {
    MovieFacts &f = movie_facts;
    char *text = f.warnings[f.warning_count < MovieFacts::max_warnings ? f.warning_count++ : 0];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof f.warnings[0], format, args);
    va_end(args);
    fprintf(stderr, "%s: warning: %s\n", path, text);
    warned = true;
}

// Reads the ZWS's length field of its LZMA data, when the file is long enough to have one.
void read_lzma_length() {
    unsigned char field[4];
    if (pread(source_fd, field, sizeof field, 8) == sizeof field) {
        movie_facts.has_lzma_length = true;
        movie_facts.lzma_length = get_le32(field);
    }
}

} // namespace

bool check_file(const char *path) {
    facts_begin(path);
    MovieFacts &f = movie_facts;
    failure_path = path;
    open_checked(path);
    uint64_t size = 0;
    if (!source_is_stream && file_size(source_fd, &size)) {
        f.has_file_size = true;
        f.file_size = size;
    }
    SwfHeader header{};
    ssize_t n = source_read(&header, sizeof header);
    if (n < 0) {
        conversion_failed(FAILED_READ, errno);
    }
    int kind = n == sizeof header ? swf_kind(header) : SWF_KIND_NONE;
    if (kind == SWF_KIND_NONE) {
        conversion_failed(FAILED_HEADER);
    }
    memcpy(source_head, &header, sizeof source_head);
    f.is_swf = true;
    f.kind = kind;
    f.version = header.version;
    f.declared_length = swf_file_length(header);

    progress_begin(f.has_file_size ? f.file_size : 0, 1);
    walk_begin();
    last_decoded = Decoded{};
    if (kind == SWF_KIND_FWS) {
        f.movie_length = walk_uncompressed();
        f.file_size = f.movie_length;
    } else {
        if (kind == SWF_KIND_ZWS && source_is_stream) {
            copy_stream();
        }
        if (kind == SWF_KIND_CWS) {
            decompress_swf(path, -1);
        } else {
            read_lzma_length();
            decompress_zws(path, -1);
        }
        f.file_size = last_decoded.file_size;
        f.movie_length = sizeof header + last_decoded.body;
        f.trailing = last_decoded.trailing;
    }
    f.has_file_size = true;
    f.decoded = true;
    close_source();
    progress_end();

    f.walk = walk_finish();
    f.walked = true;
    if (f.walk.error == WALK_FRAME_HEADER_SHORT) {
        conversion_failed(FAILED_MOVIE, 0, "truncated movie: the frame header ends early");
    }
    if (f.walk.error == WALK_TAG_PAST_END) {
        char message[96];
        snprintf(message, sizeof message, "truncated movie: the tag at byte %llu runs past the end",
                 static_cast<unsigned long long>(f.walk.bad_tag_at));
        conversion_failed(FAILED_MOVIE, 0, message);
    }

    warned = false;
    if (kind == SWF_KIND_CWS && f.version < 6) {
        warn(path, "CWS needs SWF version 6 or later");
    }
    if (kind == SWF_KIND_ZWS && f.version < 13) {
        warn(path, "ZWS needs SWF version 13 or later");
    }
    if (f.declared_length != f.movie_length) {
        warn(path, "the header gives %lu bytes; the movie is %llu bytes",
             static_cast<unsigned long>(f.declared_length),
             static_cast<unsigned long long>(f.movie_length));
    }
    if (kind == SWF_KIND_ZWS && f.lzma_length != last_decoded.lzma_data) {
        warn(path, "the LZMA length field gives %lu bytes; the data is %llu bytes",
             static_cast<unsigned long>(f.lzma_length),
             static_cast<unsigned long long>(last_decoded.lzma_data));
    }
    if (f.trailing > 0) {
        warn(path, "%llu bytes after the compressed data",
             static_cast<unsigned long long>(f.trailing));
    }
    if (!f.walk.has_end) {
        warn(path, "no End tag");
    } else if (f.walk.after_end > 0) {
        warn(path, "%llu bytes after the End tag",
             static_cast<unsigned long long>(f.walk.after_end));
    }
    return warned;
}
