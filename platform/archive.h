// Archives through libarchive, which is loaded only by the runs that meet one.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <cstddef>
#include <sys/types.h>

// libarchive's calls, from the library loaded for them.
struct ArchiveCalls {
    archive *(*read_new)();
    int (*read_free)(archive *);
    int (*support_format_zip)(archive *);
    int (*support_format_7zip)(archive *);
    int (*support_format_tar)(archive *);
    int (*support_filter_gzip)(archive *);
    int (*support_filter_bzip2)(archive *);
    int (*support_filter_xz)(archive *);
    int (*support_filter_zstd)(archive *);
    int (*read_open_fd)(archive *, int, size_t);
    int (*read_open)(archive *, void *, archive_open_callback *, archive_read_callback *,
                     archive_close_callback *);
    int (*read_next_header)(archive *, archive_entry **);
    la_ssize_t (*read_data)(archive *, void *, size_t);
    int (*read_data_skip)(archive *);
    const char *(*error_string)(archive *);
    int (*format)(archive *);
    const char *(*entry_pathname)(archive_entry *);
    unsigned (*entry_filetype)(archive_entry *);
    int (*entry_is_encrypted)(archive_entry *);
};

// Loads libarchive.so.13 and finds its calls. Returns false when it or they cannot be had.
bool archive_load(ArchiveCalls *calls);

// A reader of exactly the formats that this program reads (ZIP, 7z, tar, and tar inside gzip,
// bzip2, xz or zstd), none of which starts an outside program; null when one would.
archive *archive_reader(const ArchiveCalls &calls);

// Whether the first bytes `head` (`count` of them, up to 512) begin an archive of those formats,
// or a compressed file that may hold a tar.
bool archive_magic(const unsigned char *head, size_t count);
