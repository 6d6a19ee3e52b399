// The staged files: every result is written to a file in the temporary directory and renamed
// over the output only once it is complete.
#pragma once

#include <climits>
#include <sys/stat.h>

// The staged file of every conversion; -1 while it is not open.
extern int temp_fd;
// Its full path; empty while this run has not created it, and again once it is gone.
extern char temp_path[PATH_MAX];

// The second staged file of a recompression, which compresses the first into it.
extern int restage_fd;
extern char restage_path[PATH_MAX];

// Deletes the staged files this run created whenever a signal arrives whose default action
// ends the process (except the crashes), then ends the process by that signal. A signal ignored
// at start-up stays ignored. SIGXFSZ is ignored, so that a file-size limit is a write error.
// Returns false with errno set on failure.
bool install_signal_cleanup();

// Creates a new staged file, writing its path into `path` (temp_path or restage_path), and
// returns its descriptor. Ends the process with status 1 on failure.
int make_temp_file(char *path);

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
// `may_replace` an existing file, it is flushed to stable storage first; otherwise a file that
// exists at `output_path` by then is refused with "File is exist". Returns only on success; ends
// the process with status 1 otherwise.
void commit_output(char *staged_path, const char *output_path, bool may_replace,
                   const struct stat *replaced);
