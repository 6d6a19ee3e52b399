// The members of an archive, walked through libarchive in the archive's order; each regular
// member that begins as a movie is checked as a stream, each that begins as an archive is walked
// in turn, up to three deep, and what the whole archive inflates is bounded.
#include "front/archive_check.h"

#include "print/progress.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int max_depth = 3;
const size_t head_size = 512;

// What the whole archive may inflate, nested ones included, and the entries met so far.
struct Budget {
    uint64_t bound;
    uint64_t used;
    bool over;
    uint64_t entry;
};

// The member being read, as a stream: the bytes looked at first, then the rest.
struct Member {
    const ArchiveCalls *calls;
    archive *a;
    Budget *budget;
    unsigned char head[head_size];
    size_t head_length;
    size_t head_at;
    bool failed;
    char error[256];
};

// Reads the member's next bytes from the archive, within the archive's bound.
ssize_t read_member(Member *m, void *buf, size_t count) {
    la_ssize_t n = m->calls->read_data(m->a, buf, count);
    if (n < 0) {
        m->failed = true;
        const char *text = m->calls->error_string(m->a);
        snprintf(m->error, sizeof m->error, "%s", text != nullptr ? text : "damaged member");
        errno = EIO;
        return -1;
    }
    m->budget->used += static_cast<uint64_t>(n);
    if (m->budget->used > m->budget->bound) {
        m->budget->over = true;
        errno = EFBIG;
        return -1;
    }
    return n;
}

// The member as a stream: its head first, then the rest.
ssize_t pull_member(void *context, void *buf, size_t count) {
    auto *m = static_cast<Member *>(context);
    if (m->head_at < m->head_length) {
        size_t n = m->head_length - m->head_at < count ? m->head_length - m->head_at : count;
        memcpy(buf, m->head + m->head_at, n);
        m->head_at += n;
        return static_cast<ssize_t>(n);
    }
    return read_member(m, buf, count);
}

// Reads the member's first bytes into its head.
bool read_head(Member &m) {
    while (m.head_length < head_size) {
        ssize_t n = read_member(&m, m.head + m.head_length, head_size - m.head_length);
        if (n <= 0) {
            return n == 0;
        }
        m.head_length += static_cast<size_t>(n);
    }
    return true;
}

// A nested archive reads its bytes from the member that holds it.
struct Nested {
    Member *member;
    unsigned char buf[65536];
};

la_ssize_t read_nested(archive * /*a*/, void *context, const void **buffer) {
    auto *n = static_cast<Nested *>(context);
    ssize_t got = pull_member(n->member, n->buf, sizeof n->buf);
    if (got < 0) {
        return ARCHIVE_FATAL;
    }
    *buffer = n->buf;
    return got;
}

ArchiveForm form_of(const ArchiveCalls &calls, archive *a) {
    switch (calls.format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
        return ARCHIVE_ZIP;
    case ARCHIVE_FORMAT_7ZIP:
        return ARCHIVE_7Z;
    default:
        return ARCHIVE_TAR;
    }
}

// What a walk shares: the operand, the ring, the checks' setup and the budget.
struct Walk {
    const char *path;
    uint64_t file;
    const CheckSetup *setup;
    const ArchiveCalls *calls;
    WorkerRing *ring;
    Budget budget;
    uint64_t found;
    bool too_deep; // an archive was left unopened, nested too deep: no movie found is unknown
};

void set_member(Outcome &o, const std::string &chain) {
    snprintf(o.member, sizeof o.member, "%s", chain.c_str());
}

// A member's error; it is a line of the archive's, so the archive is not one of no movie.
void error_outcome(Walk &w, const std::string &chain, const Failure &f) {
    w.found++;
    Outcome &o = outcome_begin(*w.ring, w.file);
    set_member(o, chain);
    keep_failure(o.failure, f);
    outcome_end(*w.ring, MORE_OF_FILE);
}

Failure walk_archive(Walk &w, archive *a, const std::string &prefix, int depth);

// Checks the movie of member `m`, named `chain`.
void check_member(Walk &w, Member &m, const std::string &chain, ArchiveForm form) {
    Outcome &o = outcome_begin(*w.ring, w.file);
    set_member(o, chain);
    o.facts.archive = form;
    Source src = source_none();
    source_pull(src, pull_member, &m);
    src.progress = progress_hooks(*w.setup->line);
    std::string shown = std::string(w.path) + "!" + chain;
    Failure f = check_source(src, shown.c_str(), o.facts, *w.setup);
    if (m.failed) {
        f = failure(FAILED_ARCHIVE, 0, m.error);
    }
    keep_failure(o.failure, f);
    if (!w.budget.over) {
        w.found++;
        outcome_end(*w.ring, MORE_OF_FILE);
        return;
    }
    // The archive's bound ends it here, rather than the member's own error.
    o.member[0] = '\0';
    o.facts = MovieFacts{};
    keep_failure(o.failure, failure(FAILED_ARCHIVE_STOPPED, 0, nullptr, w.budget.entry));
    outcome_end(*w.ring, MORE_OF_FILE);
}

// Walks the nested archive in member `m`, named `chain`.
void walk_nested(Walk &w, Member &m, const std::string &chain, int depth) {
    archive *inner = archive_reader(*w.calls);
    if (inner == nullptr) {
        error_outcome(w, chain, failure(FAILED_NO_LIBARCHIVE));
        return;
    }
    Nested nested{&m, {}};
    Failure f = no_failure();
    if (w.calls->read_open(inner, &nested, nullptr, read_nested, nullptr) != ARCHIVE_OK) {
        const char *text = w.calls->error_string(inner);
        f = failure(FAILED_ARCHIVE, 0, text != nullptr ? text : "damaged archive");
    } else {
        f = walk_archive(w, inner, chain + "!", depth + 1);
    }
    if (failed(f)) {
        error_outcome(w, chain, f);
    }
    w.calls->read_free(inner);
}

Failure walk_archive(Walk &w, archive *a, const std::string &prefix, int depth) {
    const ArchiveCalls &c = *w.calls;
    for (;;) {
        archive_entry *entry = nullptr;
        int r = c.read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) {
            return no_failure();
        }
        if (r < ARCHIVE_WARN) {
            const char *text = c.error_string(a);
            std::string words = text != nullptr ? text : "damaged archive";
            if (words.find("ncrypt") != std::string::npos) {
                return failure(FAILED_ENCRYPTED_ARCHIVE);
            }
            return failure(FAILED_ARCHIVE, 0, text);
        }
        w.budget.entry++;
        if (c.entry_filetype(entry) != AE_IFREG) {
            continue;
        }
        const char *name = c.entry_pathname(entry);
        std::string chain = prefix + (name != nullptr ? name : "");
        if (c.entry_is_encrypted(entry) != 0) {
            error_outcome(w, chain, failure(FAILED_ENCRYPTED_MEMBER));
            continue;
        }
        Member m{&c, a, &w.budget, {}, 0, 0, false, {}};
        bool read = read_head(m);
        if (w.budget.over) {
            return failure(FAILED_ARCHIVE_STOPPED, 0, nullptr, w.budget.entry);
        }
        if (!read || m.failed) {
            error_outcome(w, chain, failure(FAILED_ARCHIVE, 0, m.error));
            continue;
        }
        SwfHeader header{};
        memcpy(&header, m.head, m.head_length < sizeof header ? m.head_length : sizeof header);
        bool movie = m.head_length >= sizeof header && swf_kind(header) != SWF_KIND_NONE;
        bool encrypted = m.head_length >= 3 && swf_encrypted_signature(header.signature);
        if (movie || encrypted) {
            check_member(w, m, chain, form_of(c, a));
            if (w.budget.over) {
                return no_failure();
            }
        } else if (archive_magic(m.head, m.head_length)) {
            if (depth == max_depth) {
                Outcome &o = outcome_begin(*w.ring, w.file);
                o.kind = OUTCOME_WARNING;
                set_member(o, chain);
                snprintf(o.facts.warnings[0], sizeof o.facts.warnings[0],
                         "an archive nested more than %d deep", max_depth);
                o.facts.warning_count = 1;
                outcome_end(*w.ring, MORE_OF_FILE);
                w.too_deep = true;
            } else {
                walk_nested(w, m, chain, depth);
                if (w.budget.over) {
                    return failure(FAILED_ARCHIVE_STOPPED, 0, nullptr, w.budget.entry);
                }
            }
        }
    }
}

} // namespace

void check_archive(const char *path, InFolder in, uint64_t file, const CheckSetup &setup,
                   ArchiveLibrary &library, WorkerRing &ring) {
    Walk w{path, file, &setup, &library.calls, &ring, {}, 0, false};
    auto end_with = [&](const Failure &f) {
        Outcome &o = outcome_begin(ring, file);
        keep_failure(o.failure, f);
        outcome_end(ring, LAST_OF_FILE);
    };
    if (!library.tried) {
        library.tried = true;
        library.loaded = archive_load(&library.calls);
    }
    if (!library.loaded) {
        end_with(failure(FAILED_NO_LIBARCHIVE));
        return;
    }
    Source src = source_none();
    Failure f = open_checked(src, path, in);
    struct stat st {};
    if (!failed(f) && fstat(src.fd, &st) != 0) {
        f = failure(FAILED_READ, errno);
    }
    if (failed(f)) {
        close_checked(src);
        end_with(f);
        return;
    }
    w.budget.bound = 8 * static_cast<uint64_t>(st.st_size) + (4ULL << 30);
    archive *a = archive_reader(library.calls);
    if (a == nullptr) {
        close_checked(src);
        end_with(failure(FAILED_NO_LIBARCHIVE));
        return;
    }
    if (library.calls.read_open_fd(a, src.fd, 65536) != ARCHIVE_OK) {
        const char *text = library.calls.error_string(a);
        // A compressed file that holds no tar is no archive at all.
        bool none = text != nullptr && strstr(text, "Unrecognized archive format") != nullptr;
        f = none ? failure(FAILED_HEADER) : failure(FAILED_ARCHIVE, 0, text);
    } else {
        f = walk_archive(w, a, "", 1);
    }
    if (failed(f)) {
        end_with(f);
    } else if (w.found == 0 && !w.too_deep && !w.budget.over) {
        end_with(failure(FAILED_NO_MOVIE_FOUND));
    }
    library.calls.read_free(a);
    close_checked(src);
}
