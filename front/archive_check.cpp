// The members of an archive, walked through libarchive in the archive's order; each regular
// member that begins as a movie is checked as a stream, each that begins as an archive is walked
// in turn, up to three deep, and what the whole archive inflates is bounded.
#include "front/archive_check.h"

#include "front/scan.h"
#include "platform/io.h"
#include "print/progress.h"
#include "swf/projector.h"
#include "swf/swf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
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

struct Walk;
struct Reread;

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
    // Where it is, for a second reading from its first byte: the walk, and how deep it is.
    const Walk *walk;
    int depth;
    Reread *reread; // that second reading, while there is one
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
    bool scan;     // each member that is no archive is scanned
    int fd;        // the archive's file
    // The entry that the walk is on in each archive of the chain, counted from 0.
    uint64_t at[max_depth];
};

// A second reading of a member from its first byte: the archive read again from the start of its
// file, through the descriptor of the first reading, whose offset is put back when the second
// ends, and walked to the same entries; bounded as the first.
struct Reread {
    off_t saved;
    int levels;
    archive *a[max_depth];
    Member holders[max_depth - 1]; // the members that hold the nested archives
    Nested nested[max_depth - 1];
    Budget budget;
};

void end_reread(Member &m) {
    Reread *r = m.reread;
    if (r == nullptr) {
        return;
    }
    for (int level = r->levels - 1; level >= 0; level--) {
        m.calls->read_free(r->a[level]);
    }
    // The first reading goes on where it was.
    (void)!lseek(m.walk->fd, r->saved, SEEK_SET);
    delete r;
    m.reread = nullptr;
}

// Walks the archive `a` to its entry `index`.
bool skip_to_entry(const ArchiveCalls &c, archive *a, uint64_t index) {
    for (uint64_t k = 0; k <= index; k++) {
        archive_entry *entry = nullptr;
        if (c.read_next_header(a, &entry) < ARCHIVE_WARN) {
            return false;
        }
    }
    return true;
}

// The pull stream's rewind: the member read again from its first byte.
bool rewind_member(void *context) {
    auto *m = static_cast<Member *>(context);
    end_reread(*m);
    const Walk &w = *m->walk;
    const ArchiveCalls &c = *m->calls;
    auto *r = new (std::nothrow) Reread{};
    if (r == nullptr) {
        errno = ENOMEM;
        return false;
    }
    m->reread = r;
    r->budget = Budget{w.budget.bound, 0, false, 0};
    r->saved = lseek(w.fd, 0, SEEK_CUR);
    if (r->saved < 0 || !seek_to(w.fd, 0)) {
        return false;
    }
    for (int level = 0; level < m->depth; level++) {
        archive *a = archive_reader(c);
        if (a == nullptr) {
            errno = ENOMEM;
            return false;
        }
        r->a[level] = a;
        r->levels = level + 1;
        int opened = level == 0
                         ? c.read_open_fd(a, w.fd, 65536)
                         : c.read_open(a, &r->nested[level - 1], nullptr, read_nested, nullptr);
        if (opened != ARCHIVE_OK || !skip_to_entry(c, a, w.at[level])) {
            errno = EIO;
            return false;
        }
        if (level + 1 < m->depth) {
            Member &holder = r->holders[level];
            holder = Member{&c, a, &r->budget, {}, 0, 0, false, {}, &w, level + 1, nullptr};
            r->nested[level].member = &holder;
        }
    }
    m->a = r->a[m->depth - 1];
    m->budget = &r->budget;
    m->head_length = 0;
    m->head_at = 0;
    m->failed = false;
    return true;
}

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

// Copies the rest of member `m` into an unnamed file in the temporary directory, which becomes
// the input `copy`, read as a file from its first byte: for what must be read more than once.
Failure spool_member(Member &m, const char *shown, Source &copy) {
    copy = source_none();
    source_pull(copy, pull_member, &m);
    uint64_t length = 0;
    Failure f = copy_stream(copy, nullptr, 0, shown, &length);
    if (m.failed) {
        f = failure(FAILED_ARCHIVE, 0, m.error);
    }
    return f;
}

// The archive's bound ends it at the outcome `o`, rather than the member's own error.
void stopped_outcome(Walk &w, Outcome &o) {
    o.member[0] = '\0';
    o.facts = MovieFacts{};
    keep_failure(o.failure, failure(FAILED_ARCHIVE_STOPPED, 0, nullptr, w.budget.entry));
    outcome_end(*w.ring, MORE_OF_FILE);
}

// Checks member `m`, named `chain`, as the file it would be: a movie as it streams, anything
// else (a projector) from a copy. A movie's container is the archive's `form`.
void check_member(Walk &w, Member &m, const std::string &chain, ArchiveForm form) {
    Outcome &o = outcome_begin(*w.ring, w.file);
    set_member(o, chain);
    std::string shown = std::string(w.path) + "!" + chain;
    SwfHeader header{};
    memcpy(&header, m.head, m.head_length < sizeof header ? m.head_length : sizeof header);
    bool movie = m.head_length >= sizeof header && swf_kind(header) != SWF_KIND_NONE;
    Source src = source_none();
    Failure f = no_failure();
    if (movie || swf_encrypted_signature(header.signature)) {
        o.facts.archive = form;
        source_pull(src, pull_member, &m);
        src.rewind = rewind_member;
    } else {
        f = spool_member(m, shown.c_str(), src);
    }
    src.progress = progress_hooks(*w.setup->line);
    if (!failed(f)) {
        f = check_source(src, shown.c_str(), o.facts, *w.setup);
    }
    // What check_source leaves open, an archive's descriptor, is not read here.
    close_checked(src);
    if (m.failed) {
        f = failure(FAILED_ARCHIVE, 0, m.error);
    }
    end_reread(m);
    keep_failure(o.failure, f);
    if (w.budget.over) {
        stopped_outcome(w, o);
        return;
    }
    w.found++;
    outcome_end(*w.ring, MORE_OF_FILE);
}

// Scans member `m`, named `chain`, as a file is scanned: a line for each movie found, none when
// there is none.
void scan_member(Walk &w, Member &m, const std::string &chain) {
    std::string shown = std::string(w.path) + "!" + chain;
    Source src = source_none();
    Failure f = spool_member(m, shown.c_str(), src);
    Scan scan{};
    if (!failed(f)) {
        f = scan_adopt(scan, src, shown.c_str());
    } else {
        close_checked(src);
    }
    if (!failed(f)) {
        uint64_t before = scan.found;
        f = scan_into_ring(scan, shown.c_str(), *w.setup, w.file, chain.c_str(), *w.ring);
        w.found += scan.found - before;
    }
    scan_close(scan);
    if (w.budget.over) {
        stopped_outcome(w, outcome_begin(*w.ring, w.file));
    } else if (failed(f)) {
        error_outcome(w, chain, f);
    }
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
    for (uint64_t index = 0;; index++) {
        w.at[depth - 1] = index;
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
        Member m{&c, a, &w.budget, {}, 0, 0, false, {}, &w, depth, nullptr};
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
        bool nested = !movie && archive_magic(m.head, m.head_length);
        if (!nested && (w.scan || movie || encrypted || projector_magic(m.head, m.head_length))) {
            if (w.scan) {
                scan_member(w, m, chain);
            } else {
                check_member(w, m, chain, form_of(c, a));
            }
            if (w.budget.over) {
                return no_failure();
            }
        } else if (nested) {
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

bool check_archive(int fd, const char *path, uint64_t file, const CheckSetup &setup, bool scan,
                   ArchiveLibrary &library, WorkerRing &ring) {
    Walk w{path, file, &setup, &library.calls, &ring, {}, 0, false, scan, fd, {}};
    auto end_with = [&](const Failure &f) {
        Outcome &o = outcome_begin(ring, file);
        if (f.kind == FAILED_NO_MOVIE_FOUND) {
            // Read to its end, an archive with no movie is still known by its bytes.
            describe_whole_file(fd, setup, o.facts);
        }
        keep_failure(o.failure, f);
        outcome_end(ring, LAST_OF_FILE);
    };
    if (!library.tried) {
        library.tried = true;
        library.loaded = archive_load(&library.calls);
    }
    struct stat st {};
    Failure f = no_failure();
    if (!library.loaded) {
        f = failure(FAILED_NO_LIBARCHIVE);
    } else if (fstat(fd, &st) != 0 || !seek_to(fd, 0)) {
        f = failure(FAILED_READ, errno);
    }
    archive *a = failed(f) ? nullptr : archive_reader(library.calls);
    if (!failed(f) && a == nullptr) {
        f = failure(FAILED_NO_LIBARCHIVE);
    }
    if (failed(f)) {
        close(fd);
        end_with(f);
        return true;
    }
    w.budget.bound = 8 * static_cast<uint64_t>(st.st_size) + (4ULL << 30);
    bool taken = true;
    if (library.calls.read_open_fd(a, fd, 65536) != ARCHIVE_OK) {
        const char *text = library.calls.error_string(a);
        // A compressed file that holds no tar is no archive at all.
        taken = text == nullptr || strstr(text, "Unrecognized archive format") == nullptr;
        f = failure(FAILED_ARCHIVE, 0, text);
    } else {
        f = walk_archive(w, a, "", 1);
    }
    // What libarchive takes for no archive is left to the caller, which judges it as a file.
    if (taken && failed(f)) {
        end_with(f);
    } else if (taken && w.found == 0 && !w.too_deep && !w.budget.over) {
        end_with(failure(FAILED_NO_MOVIE_FOUND));
    }
    library.calls.read_free(a);
    close(fd);
    return taken;
}
