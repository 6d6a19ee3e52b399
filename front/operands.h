// The operands of a run over many files: the command line's, then the names of a list
// (--files0-from), with each folder standing for the files below it (--recursive). They come one
// at a time, in their order, in fixed memory: the list a piece at a time, one folder's names at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A folder held open while names found in it are in use; closed with the last user.
struct FolderFd {
    int fd;
    explicit FolderFd(int descriptor) : fd(descriptor) {}
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;
    ~FolderFd();
};

enum OperandKind {
    OPERAND_PATH,      // a name as given, `path`
    OPERAND_IN_FOLDER, // a regular file found below a folder: its name in `folder`, shown as `path`
    OPERAND_EMPTY_NAME, // an empty name of the list, its `entry`th (from 1)
    OPERAND_UNREADABLE, // a folder below an operand, or the list, that could not be read: `error`
};

struct Operand {
    OperandKind kind;
    std::string path;
    size_t name_at; // where the name in `folder` begins in `path`
    std::shared_ptr<FolderFd> folder;
    uint64_t entry;
    int error;
};

// One folder being walked: its names, sorted, and the next of them.
struct Folder {
    std::shared_ptr<FolderFd> fd;
    std::string path;
    std::vector<std::pair<std::string, unsigned char>> names; // and their types, as read
    size_t next;
};

struct Operands {
    char **args; // the command line's, `arg_count` of them
    int arg_count;
    int next_arg;
    const char *list_name; // the list's name as given; null without a list
    int list_fd;           // -1 once it is read to its end, or without one
    std::string list_piece;
    size_t list_at;
    uint64_t list_entries;
    int list_error; // the error that ended the list's reading, until it is told
    bool recursive;
    std::vector<Folder> folders; // the walk's, the innermost last
};

// The operands of `count` names `args`, then of the list `list_name` (null: none; "-": standard
// input), whose descriptor `list_fd` is open; with `recursive`, folders walked.
Operands operands_init(char **args, int count, const char *list_name, int list_fd, bool recursive);

enum NextOperand {
    OPERAND_READY,
    OPERAND_LATER, // the list has no whole name yet: its descriptor will say when it has
    OPERANDS_DONE,
};

// The next operand, into `op`.
NextOperand operand_next(Operands &ops, Operand &op);

// The list's descriptor while it is being read without blocking, else -1.
int operands_waiting_fd(const Operands &ops);

struct Request;

// The operands of the request: its files, then its list's names (opened here: a list that
// cannot be opened ends the run, before any work), with folders walked when it asks for that.
Operands open_operands(const Request &req);

// Prints the line of an operand that names no file: an empty name of the list, or a folder or
// the list that could not be read.
void print_operand_line(const Operand &op);
