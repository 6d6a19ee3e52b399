// The chief header of stage/, the folder of what lies between a converter and the file system:
// the staged files. Every result is written to a new private file and renamed over the output
// only once it is complete. After the first look-up every name is resolved against a directory
// held open, and every staged file is reached through the descriptor it was created with.
#pragma once

#include <climits>

// The staged file that becomes the output; -1 while it is not open.
extern int temp_fd;
// Its full path; empty while this run has not created it, and again once it is gone or no
// longer ours.
extern char temp_path[PATH_MAX];

// What a conversion stages besides temp_fd: the output's directory, opened once, following
// links as given (-1 when that failed, with the error in output_dir_error), in which the output
// is `output_name`; and the first stage of a recompression, which is decompressed into it and
// compressed again from it into temp_fd, always in the temporary directory and never renamed.
struct Staging {
    // The result is always staged beside the output: many conversions into many folders then
    // never meet in one directory, nor take the file system's lock of renames between two.
    bool always_beside;
    int output_dir_fd;
    int output_dir_error;
    const char *output_name;
    char output_dir_path[PATH_MAX];
    int stage_fd;
    char stage_path[PATH_MAX];
};

// A record with nothing open: no output's directory (ENOENT) and no first stage.
void staging_init(Staging &staging);

// Opens the directory of `output_path` as the output's directory of `staging`. A failure is
// kept, not reported: it is met where the directory is needed.
void open_output_directory(Staging &staging, const char *output_path);

// Creates a new staged file, writing its path into `path` (temp_path, or a stage's path), and
// returns its descriptor. It is made in the temporary directory, named "swf" and random
// characters; when it becomes the output (`beside` not null) and the temporary directory is on
// another mount than the output's directory, or that directory is set-group-ID, it is made
// beside the output instead, named ".swf" and random characters, out of the way of globs and
// listings (and so always when `beside` asks for it). Every staged file is removed by the
// clean-up until it is renamed or forgotten.
// Returns -1 with errno set on failure.
int make_staged_file(char *path, const Staging *beside);

// make_staged_file, which on a failure prints "Can't create temp file" and ends the process with
// status 1.
int make_temp_file(char *path, const Staging *beside);

// Creates a new file in the temporary directory that has no name, so that no ending of the
// process can leave it behind (a named staged file, unnamed at once, where the file system has
// no unnamed files). Returns its descriptor, or -1 with errno set.
int make_unnamed_file();

// The directory that holds the staged file at `path`, and its name there.
int staged_dir_fd(const char *path);
const char *staged_name(const char *path);

// Forgets the staged name `path` without removing it: it no longer names our file.
void forget_staged_name(char *path);

// Closes temp_fd and deletes every staged file that is left.
void remove_staged_files();

// Closes and deletes every staged file that is left, then prints `message` (if not null) on
// standard error unchanged, through the one printer.
void discard_temp(const char *message);

// The at-exit handler: closes and deletes every staged file that is left, unless this process
// does not own them.
void remove_temp_at_exit();

// Whether this process owns the staged files (a child does not).
bool staged_files_owned();

// In a child process: the staged files stay the parent's, which alone removes them.
void disown_staged_files();

// Deletes the staged names that are left, and nothing else: safe in a signal handler.
void unlink_staged_names();

// The names of a process's staged files in the temporary directory, kept where another process
// (the parent of a worker) finds them, so that a worker that is killed leaves none behind.
struct StagedMirror {
    char names[2][32];
};

// Opens the temporary directory now, so that the processes started after share it.
void open_temp_directory();

// From now on this process keeps the names of its staged files in the temporary directory in
// `mirror` as well.
void mirror_staged_names(StagedMirror *mirror);

// Removes the staged files named in `mirror`, those of a process that has ended, from the
// temporary directory, and empties it.
void remove_mirrored_names(StagedMirror &mirror);
