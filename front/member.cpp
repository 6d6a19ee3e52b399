// The member that --member names, found in its archive (or in an archive inside it) and copied
// into an unnamed file, within the bounds of a movie.
#include "front/member.h"

#include "platform/archive.h"
#include "platform/io.h"
#include "stage/staging.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No movie is larger than its 32-bit length field says.
const uint64_t member_max = 1ULL << 32;

struct Reading {
    const ArchiveCalls *calls;
    const char *path;
    const char *name; // the whole name as given, for the messages
    int out_fd;
    bool found;
    bool encrypted;
    Failure failure;
};

// The bytes of the current member of the outer archive, for an archive nested in it.
struct Nested {
    const ArchiveCalls *calls;
    archive *outer;
    unsigned char buf[65536];
};

la_ssize_t read_nested(archive * /*a*/, void *context, const void **buffer) {
    auto *n = static_cast<Nested *>(context);
    la_ssize_t got = n->calls->read_data(n->outer, n->buf, sizeof n->buf);
    *buffer = n->buf;
    return got;
}

// Copies the current member of `a` into the output.
void copy_member(Reading &r, archive *a) {
    unsigned char buf[65536];
    uint64_t total = 0;
    for (;;) {
        la_ssize_t n = r.calls->read_data(a, buf, sizeof buf);
        if (n < 0) {
            r.failure = failure(FAILED_READ, EIO, r.path);
            return;
        }
        if (n == 0) {
            return;
        }
        total += static_cast<uint64_t>(n);
        if (total > member_max) {
            r.failure = failure(FAILED_STREAM_TOO_LARGE, 0, r.path);
            return;
        }
        if (!full_write(r.out_fd, buf, static_cast<size_t>(n))) {
            r.failure = failure(FAILED_WRITE, errno);
            return;
        }
    }
}

void look_up(Reading &r, archive *a, const std::string &name, int depth);

// Looks `name` up in the archive that is the current member of `outer`.
void look_inside(Reading &r, archive *outer, const std::string &name, int depth) {
    archive *inner = archive_reader(*r.calls);
    if (inner == nullptr) {
        return;
    }
    Nested nested{r.calls, outer, {}};
    if (r.calls->read_open(inner, &nested, nullptr, read_nested, nullptr) == ARCHIVE_OK) {
        look_up(r, inner, name, depth + 1);
    }
    r.calls->read_free(inner);
}

// Finds `name` among the regular members of `a` and copies it; a name with a "!" may name a
// member of an archive that is a member here.
void look_up(Reading &r, archive *a, const std::string &name, int depth) {
    archive_entry *entry = nullptr;
    while (!r.found && !failed(r.failure) && r.calls->read_next_header(a, &entry) >= ARCHIVE_WARN) {
        if (r.calls->entry_filetype(entry) != AE_IFREG) {
            continue;
        }
        const char *stored = r.calls->entry_pathname(entry);
        std::string here = stored != nullptr ? stored : "";
        if (here == name) {
            r.found = true;
            if (r.calls->entry_is_encrypted(entry) != 0) {
                r.encrypted = true;
                return;
            }
            copy_member(r, a);
            return;
        }
        // The name whole is looked for first: a member named "a!b" is itself.
        if (depth < 3 && name.size() > here.size() + 1 && name.compare(0, here.size(), here) == 0 &&
            name[here.size()] == '!') {
            look_inside(r, a, name.substr(here.size() + 1), depth);
        }
    }
}

} // namespace

Failure job_open_member(Job &job, const char *path, const char *name) {
    if (strcmp(path, "-") == 0) {
        Failure f = failure(FAILED_NO_MEMBER, 0, path);
        f.detail = name;
        return f;
    }
    Failure f = job_open_input(job, path, LINKS_FOLLOWED);
    if (failed(f)) {
        return f;
    }
    ArchiveCalls calls{};
    if (!archive_load(&calls)) {
        return failure(FAILED_NO_LIBARCHIVE);
    }
    archive *a = archive_reader(calls);
    if (a == nullptr) {
        return failure(FAILED_NO_LIBARCHIVE);
    }
    int out = make_unnamed_file();
    if (out < 0) {
        calls.read_free(a);
        return failure(FAILED_TEMP_CREATE, errno);
    }
    Reading r{&calls, path, name, out, false, false, no_failure()};
    if (calls.read_open_fd(a, job.src.fd, 65536) == ARCHIVE_OK) {
        look_up(r, a, name, 1);
    }
    calls.read_free(a);
    if (failed(r.failure) || !r.found || r.encrypted) {
        close(out);
        if (failed(r.failure)) {
            return r.failure;
        }
        Failure missing =
            failure(r.encrypted ? FAILED_MEMBER_ENCRYPTED : FAILED_NO_MEMBER, 0, path);
        missing.detail = name;
        return missing;
    }
    if (lseek(out, 0, SEEK_SET) != 0) {
        int err = errno;
        close(out);
        return failure(FAILED_READ, err, path);
    }
    // The archive's own status (its times) stays the input's; the member is read from the copy.
    job_close_input(job);
    job_adopt_input(job, out, INPUT_FILE);
    return no_failure();
}
