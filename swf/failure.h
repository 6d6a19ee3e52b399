// What went wrong, as a value: the kind of a failure and the facts its message needs. Whoever
// meets a failure returns it; only the top of a form says it, in words of the printing room.
#pragma once

#include <cstdint>

enum FailureKind {
    FAILED_NONE = -1,        // success
    FAILED_OPEN,             // the input could not be opened; code: errno, text: its path
    FAILED_READ,             // reading the input failed; code: errno, text: its path
    FAILED_HEADER,           // the input is shorter than a header
    FAILED_NOT_FLASH,        // the input is no movie
    FAILED_NOT_UNCOMPRESSED, // a compressor's input is compressed already
    FAILED_NOT_COMPRESSED,   // a decompressor's input is not compressed
    FAILED_NO_MOVIE_AT,      // no movie starts at the byte asked for; at: that byte
    FAILED_SCALEFORM_LZMA,   // a Scaleform movie asked for in the LZMA form
    FAILED_LZMA_VERSION,     // an LZMA result asked for of a movie before version 13
    FAILED_TERMINAL,         // a movie is not written to a terminal
    FAILED_WRITE,            // writing the destination or standard output failed; code: errno
    FAILED_COPY_WRITE,       // the same in the copy, whose message names the staged file
    FAILED_DEFLATE_INIT,     // zlib could not start; code: its result, text: its message
    FAILED_DEFLATE,          // zlib failed while compressing
    FAILED_DEFLATE_END,      // zlib failed at its end
    FAILED_INFLATE_INIT,
    FAILED_INFLATE,           // the zlib data is corrupt, or asks for a dictionary
    FAILED_INFLATE_TRUNCATED, // the zlib data ends before its stream does
    FAILED_INFLATE_END,
    FAILED_LZMA_ENCODE,       // code: liblzma's result, text: what it means
    FAILED_LZMA_DECODE,       // the same while decompressing
    FAILED_TOO_LARGE_IN,      // the uncompressed input is longer than a length field can tell
    FAILED_TOO_LARGE_OUT,     // the body decoded so far is longer than that
    FAILED_TEMP_CREATE,       // no staged file could be made; code: errno
    FAILED_NOT_REGULAR,       // the input is a character device or a socket
    FAILED_FRAME_HEADER,      // the decoded movie ends inside its frame header
    FAILED_TAG_PAST_END,      // a tag runs past the movie's end; at: where it starts
    FAILED_NO_MOVIE_FOUND,    // the scan found no movie in the file
    FAILED_SCAN_STOPPED,      // the scan's bound on its work stopped it; at: the next candidate
    FAILED_OUT_OF_MEMORY,     // a compressor's child process ended without a word: out of memory
    FAILED_START_CHILD,       // a child process could not be started; code: errno
    FAILED_NO_ZOPFLI,         // the library of the smallest compressor cannot be loaded
    FAILED_CHECKING,          // the output cannot be looked at or written; code: errno, text: path
    FAILED_OUTPUT_TYPE,       // the output is not a regular file; text: its path
    FAILED_EXISTS,            // the output exists and may not be replaced; text: its path
    FAILED_SIGNALS,           // the signal handlers cannot be installed; code: errno
    FAILED_START_CHECK,       // the worker of the modes that only read cannot start; code: errno
    FAILED_TIMES,             // the result's times cannot be set; code: errno, text: the output
    FAILED_RENAME,            // the staged file cannot be published; code: errno, text: the output
    FAILED_STAGED_GONE,       // the staged name no longer names our file; text: the output
    FAILED_CHANGED,           // the input was changed while it was converted; text: its path
    FAILED_PERMISSIONS,       // the result's owner or mode cannot be set; code: errno, text: output
    FAILED_STAGED_LEFT,       // a second name of the result could not be removed; code: errno
    FAILED_CHILD_SIGNAL,      // the compressor's child process was ended by signal `code`
    FAILED_NO_NETTLE,         // the library of --hash cannot be loaded
    FAILED_STREAM_TOO_LARGE,  // a stream copied to be read twice passes 5 GiB; text: its path
    FAILED_NOTHING_TO_REPAIR, // --repair finds nothing to save; text: the path, code: a
                              // RepairReason
    FAILED_ENCRYPTED_MOVIE,   // fWS, cWS or zWS; code: the signature's letter
    FAILED_IS_ARCHIVE,        // the file is an archive, to be read member by member
    FAILED_ARCHIVE,           // libarchive's reading failed; text: its words
    FAILED_ENCRYPTED_MEMBER,  // a member that is encrypted
    FAILED_ENCRYPTED_ARCHIVE, // an archive whose headers are encrypted
    FAILED_ARCHIVE_STOPPED,   // the archive's bound on what it inflates; at: the member, from 1
    FAILED_NO_LIBARCHIVE,     // libarchive.so.13 cannot be loaded
    FAILED_NO_MEMBER,         // --member names none; text: the archive, detail: the name
    FAILED_MEMBER_ENCRYPTED,  // --member names an encrypted one; text: the archive, detail: it
    FAILED_TERMINAL_INPUT,    // a check's standard input is a terminal, which holds no movie
    FAILED_KIND_COUNT,
};

// A failure, or FAILED_NONE. `text` is a path or a library's message that outlives the failure
// (the command line's, or a library's static text); never a buffer of the function that failed.
// Why --repair can save nothing of a file.
enum RepairReason {
    REPAIR_NO_HEADER,       // shorter than the 8-byte header
    REPAIR_SIGNATURE,       // a signature that this program reads none of
    REPAIR_VERSION_0,       // version 0, which runs nothing
    REPAIR_NO_FRAME_HEADER, // the frame header is not whole
};

struct Failure {
    FailureKind kind;
    int code;
    const char *text;
    uint64_t at;
    const char *detail; // a second text, for the few messages that name two things
};

inline Failure no_failure() {
    return {FAILED_NONE, 0, nullptr, 0, nullptr};
}

inline Failure failure(FailureKind kind, int code = 0, const char *text = nullptr,
                       uint64_t at = 0) {
    return {kind, code, text, at, nullptr};
}

inline bool failed(const Failure &f) {
    return f.kind != FAILED_NONE;
}

// A failure as it crosses from one process to another through shared memory: its text copied.
struct KeptFailure {
    FailureKind kind; // FAILED_NONE while there is none
    int code;
    uint64_t at;
    bool has_text;
    char text[256];
};

// `f`, kept in `kept`.
void keep_failure(KeptFailure &kept, const Failure &f);

// The failure kept in `kept`; its text is kept's own.
Failure kept_failure(const KeptFailure &kept);

// Whether a failure is a fault of the data that was being read (a damaged or truncated movie, no
// movie at all), rather than of the machine (memory, a read, a descriptor, the temporary
// directory), which says nothing about the data.
bool failure_of_the_data(const Failure &f);
