// The staged files: every result is written to a file in the temporary directory and renamed
// over the output only once it is complete.
#pragma once

#include <climits>
#include <sys/stat.h>

// The staged file that becomes the output; -1 while it is not open.
extern int temp_fd;
// Its full path; empty while this run has not created it, and again once it is gone.
extern char temp_path[PATH_MAX];

// The first stage of a recompression, which is decompressed into it and compressed again from
// it into temp_fd. It is never renamed.
extern int stage_fd;
extern char stage_path[PATH_MAX];

// Deletes the staged files this run created whenever a signal arrives whose default action
// ends the process (except the crashes), then ends the process by that signal. A signal ignored
// at start-up stays ignored. SIGXFSZ is ignored, so that a file-size limit is a write error.
// Returns false with errno set on failure.
bool install_signal_cleanup();

// Creates a new staged file, writing its path into `path` (temp_path or stage_path), and
// returns its descriptor. The file is made in the temporary directory, named "swf" and random
// characters; given `output_path`, the file is to be renamed there, so when the temporary
// directory is on another mount than the output's directory it is made beside the output
// instead, named ".swf" and random characters, out of the way of globs and listings.
// Ends the process with status 1 on failure.
int make_temp_file(char *path, const char *output_path);

// Closes a converter's destination; a staged file's descriptor is marked closed, so that it is
// never closed again once its number may belong to another file. Returns close's result.
int close_dest(int fd);

// Closes and deletes every staged file that is left, then prints `message` (if not null) on
// standard error unchanged.
void discard_temp(const char *message);

// The at-exit handler: closes and deletes every staged file that is left.
void remove_temp_at_exit();

// Publishes the staged file at `staged_path` as `output_path`. The staged file stays private
// until it has been renamed; it then gets the owner, group and permission bits of `replaced`
// (the file it takes the place of), or those of a new file when that is null. When it
// `may_replace` a file and one exists, it is flushed to stable storage first; when it may not, a
// file that exists at `output_path` by then is refused with "File is exist". Returns only on success; ends
// the process with status 1 otherwise.
void commit_output(char *staged_path, const char *output_path, bool may_replace,
                   const struct stat *replaced);
