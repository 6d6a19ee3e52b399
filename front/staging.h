// The staged files: every result is written to a file in the temporary directory and renamed
// over the output only once it is complete.
#pragma once

#include <climits>

// The staged file of every conversion; -1 while it is not open.
extern int temp_fd;
// Its full path; empty while this run has not created it, and again once it is gone.
extern char temp_path[PATH_MAX];

// The second staged file of a recompression, which compresses the first into it.
extern int restage_fd;
extern char restage_path[PATH_MAX];

// Deletes the staged files this run created whenever SIGINT, SIGTERM or SIGHUP arrives, then
// ends the process by that signal. A signal ignored at start-up stays ignored.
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

// Publishes the staged file at `staged_path` as `output_path`: gives it the permission bits of
// the file it replaces (or those of a new file), flushes it to stable storage when it replaces
// one, and renames it. Returns only on success; ends the process with status 1 otherwise.
void commit_output(char *staged_path, const char *output_path);
