// The projectors' layouts: the Windows trailer, and the ELF data of a Linux player with the
// movie's length and magic after it. Every offset and length is checked before it is used.
#include "swf/projector.h"
#include "swf/swf.h"

#include <cstring>
#include <unistd.h>

namespace {

const uint32_t projector_magic = 0xFA123456;

// Reads `count` bytes at `offset`; false unless they are all in the file.
bool read_at(int fd, uint64_t size, uint64_t offset, void *buf, size_t count) {
    if (offset > size || count > size - offset) {
        return false;
    }
    return pread(fd, buf, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

uint64_t get_le(const unsigned char *b, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) {
        value = value << 8 | b[i];
    }
    return value;
}

// Whether a movie of this program's forms begins at `offset`, within `length` bytes.
bool movie_starts(int fd, uint64_t size, uint64_t offset, uint64_t length) {
    SwfHeader header{};
    return length >= sizeof header && read_at(fd, size, offset, &header, sizeof header) &&
           swf_kind(header) != SWF_KIND_NONE;
}

bool windows_movie(int fd, uint64_t size, MovieSpan *span) {
    unsigned char trailer[8];
    if (size < sizeof trailer ||
        !read_at(fd, size, size - sizeof trailer, trailer, sizeof trailer) ||
        get_le(trailer, 4) != projector_magic) {
        return false;
    }
    uint64_t length = get_le(trailer + 4, 4);
    if (length > size - sizeof trailer) {
        return false;
    }
    uint64_t offset = size - sizeof trailer - length;
    if (!movie_starts(fd, size, offset, length)) {
        return false;
    }
    *span = {CONTAINER_WINDOWS, offset, length};
    return true;
}

// Raises `end` to `offset` + `length`, unless that overflows (false).
bool extend(uint64_t *end, uint64_t offset, uint64_t length) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(offset, length, &sum)) {
        return false;
    }
    *end = sum > *end ? sum : *end;
    return true;
}

// Where an entry of an ELF header table keeps the part of the file that it covers.
struct TableLayout {
    uint64_t entry_min; // the bytes of an entry that are read
    size_t offset_at;
    size_t offset_bytes;
    size_t length_at;
    size_t length_bytes;
    bool skip_nobits; // a section of type SHT_NOBITS takes no bytes of the file
};

// More entries than any player's table has: such a table is no player's, and reading it would
// cost what the file claims rather than what it holds.
const uint64_t max_table_entries = 65536;

// The table is read this much at a time.
const size_t table_block = 65536;

// Raises `end` over the table of `count` entries of `entry_size` bytes at `table_at`, and over
// every part of the file that its entries cover; false for a table or an entry that does not fit.
bool cover_table(int fd, uint64_t size, uint64_t table_at, uint64_t count, uint64_t entry_size,
                 const TableLayout &layout, uint64_t *end) {
    if (count == 0) {
        return true;
    }
    uint64_t table = 0;
    if (count > max_table_entries || entry_size < layout.entry_min || entry_size > table_block ||
        __builtin_mul_overflow(count, entry_size, &table) || !extend(end, table_at, table) ||
        *end > size) {
        return false;
    }
    static_assert(table_block % 8 == 0, "a block holds whole entries of aligned sizes");
    unsigned char block[table_block];
    const uint64_t per_block = table_block / entry_size;
    for (uint64_t first = 0; first < count; first += per_block) {
        uint64_t n = count - first < per_block ? count - first : per_block;
        if (!read_at(fd, size, table_at + first * entry_size, block,
                     static_cast<size_t>(n * entry_size))) {
            return false;
        }
        for (uint64_t i = 0; i < n; i++) {
            const unsigned char *entry = block + i * entry_size;
            const uint32_t sht_nobits = 8;
            if (layout.skip_nobits && get_le(entry + 4, 4) == sht_nobits) {
                continue;
            }
            uint64_t offset = get_le(entry + layout.offset_at, layout.offset_bytes);
            uint64_t length = get_le(entry + layout.length_at, layout.length_bytes);
            if (!extend(end, offset, length) || *end > size) {
                return false;
            }
        }
    }
    return true;
}

// The end of the ELF data of the file: its headers' tables, its sections and its segments.
bool elf_end(int fd, uint64_t size, bool wide, uint64_t *end) {
    unsigned char eh[64];
    size_t eh_size = wide ? 64 : 52;
    if (!read_at(fd, size, 0, eh, eh_size)) {
        return false;
    }
    uint64_t phoff = wide ? get_le(eh + 32, 8) : get_le(eh + 28, 4);
    uint64_t shoff = wide ? get_le(eh + 40, 8) : get_le(eh + 32, 4);
    size_t at = wide ? 54 : 42;
    uint64_t phentsize = get_le(eh + at, 2);
    uint64_t phnum = get_le(eh + at + 2, 2);
    uint64_t shentsize = get_le(eh + at + 4, 2);
    uint64_t shnum = get_le(eh + at + 6, 2);
    const uint64_t sh_min = wide ? 64 : 40;
    const uint64_t ph_min = wide ? 56 : 32;
    *end = eh_size;
    unsigned char entry[64];
    if (shnum == 0 && shoff != 0) {
        // The count is the first section header's size field.
        if (shentsize < sh_min || !read_at(fd, size, shoff, entry, sh_min)) {
            return false;
        }
        shnum = wide ? get_le(entry + 32, 8) : get_le(entry + 20, 4);
    }
    TableLayout sections = {sh_min,           wide ? 24U : 16U, wide ? 8U : 4U,
                            wide ? 32U : 20U, wide ? 8U : 4U,   true};
    TableLayout segments = {ph_min,           wide ? 8U : 4U, wide ? 8U : 4U,
                            wide ? 32U : 16U, wide ? 8U : 4U, false};
    return cover_table(fd, size, shoff, shnum, shentsize, sections, end) &&
           cover_table(fd, size, phoff, phnum, phentsize, segments, end);
}

bool linux_movie(int fd, uint64_t size, MovieSpan *span) {
    unsigned char ident[16];
    if (!read_at(fd, size, 0, ident, sizeof ident) ||
        memcmp(ident,
               "\x7f"
               "ELF",
               4) != 0 ||
        ident[5] != 1 || (ident[4] != 1 && ident[4] != 2)) {
        return false;
    }
    bool wide = ident[4] == 2;
    uint64_t end = 0;
    if (!elf_end(fd, size, wide, &end)) {
        return false;
    }
    // The movie's length and the magic, sign-extended to the class's width, then the movie.
    size_t field = wide ? 8 : 4;
    unsigned char fields[16];
    if (!read_at(fd, size, end, fields, 2 * field)) {
        return false;
    }
    uint64_t magic = get_le(fields + field, field);
    uint64_t expected = wide ? 0xFFFFFFFF00000000ULL | projector_magic : projector_magic;
    uint64_t length = get_le(fields, field);
    uint64_t offset = end + 2 * field;
    if (magic != expected || offset > size || length > size - offset ||
        !movie_starts(fd, size, offset, length)) {
        return false;
    }
    *span = {CONTAINER_LINUX, offset, length};
    return true;
}

} // namespace

bool find_projector_movie(int fd, uint64_t size, MovieSpan *span) {
    return linux_movie(fd, size, span) || windows_movie(fd, size, span);
}

const char *container_name(Container container) {
    switch (container) {
    case CONTAINER_WINDOWS:
        return "windows projector";
    case CONTAINER_LINUX:
        return "linux projector";
    case CONTAINER_EMBEDDED:
        return "embedded";
    default:
        return nullptr;
    }
}

const char *container_mark(Container container) {
    switch (container) {
    case CONTAINER_WINDOWS:
        return "EXE";
    case CONTAINER_LINUX:
        return "ELF";
    default:
        return nullptr;
    }
}

bool projector_magic(const unsigned char *head, size_t count) {
    return (count >= 2 && head[0] == 'M' && head[1] == 'Z') ||
           (count >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F');
}
