// The operands of a run over many files, one at a time: the command line's, the list's, and the
// files below each folder, walked through descriptors.
#include "front/operands.h"

#include "front/job.h"
#include "front/options.h"
#include "platform/text.h"
#include "print/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

FolderFd::~FolderFd() {
    if (fd >= 0) {
        close(fd);
    }
}

namespace {

// How much of the list is read at a time.
const size_t list_read = 65536;

// Reads the names of the folder `fd` into `folder`, sorted in the bytes' order; a name that
// begins with a dot is left out, as are "." and "..". Returns false with errno set.
bool read_folder(int fd, Folder &folder) {
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return false;
    }
    DIR *dir = fdopendir(own);
    if (dir == nullptr) {
        int err = errno;
        close(own);
        errno = err;
        return false;
    }
    errno = 0;
    for (dirent *e = readdir(dir); e != nullptr; e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            folder.names.emplace_back(e->d_name, e->d_type);
        }
    }
    int err = errno;
    closedir(dir);
    if (err != 0) {
        errno = err;
        return false;
    }
    std::sort(folder.names.begin(), folder.names.end(), [](const auto &a, const auto &b) {
        return strcmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    return true;
}

// `path` and a name below it, one slash between.
std::string joined(const std::string &path, const std::string &name) {
    if (!path.empty() && path.back() == '/') {
        return path + name;
    }
    return path + "/" + name;
}

// Begins the walk of the folder `fd` (which it now owns), shown as `path`. Returns false with
// errno set when its names cannot be read.
bool enter_folder(Operands &ops, int fd, const std::string &path) {
    Folder folder{std::make_shared<FolderFd>(fd), path, {}, 0};
    if (!read_folder(fd, folder)) {
        return false;
    }
    ops.folders.push_back(std::move(folder));
    return true;
}

// An operand given by name: a folder to walk with --recursive, else the name itself.
NextOperand named(Operands &ops, const char *name, Operand &op) {
    if (ops.recursive && strcmp(name, "-") != 0) {
        // The operand's own path is followed as given; nothing below it is.
        int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            if (enter_folder(ops, fd, name)) {
                return operand_next(ops, op);
            }
            op = Operand{OPERAND_UNREADABLE, name, 0, nullptr, 0, errno};
            return OPERAND_READY;
        }
    }
    op = Operand{OPERAND_PATH, name, 0, nullptr, 0, 0};
    return OPERAND_READY;
}

// The next file of the innermost folder, or of the ones around it; false when the walk is over.
bool next_in_folders(Operands &ops, Operand &op) {
    while (!ops.folders.empty()) {
        Folder &folder = ops.folders.back();
        if (folder.next == folder.names.size()) {
            ops.folders.pop_back();
            continue;
        }
        const auto &entry = folder.names[folder.next++];
        const std::string &name = entry.first;
        unsigned char type = entry.second;
        int dir = folder.fd->fd;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        std::string path = joined(folder.path, name);
        if (type == DT_DIR) {
            int fd =
                openat(dir, name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            // A folder replaced by a link meanwhile is a link, and skipped as links are.
            if (fd < 0 && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)) {
                continue;
            }
            if (fd < 0 || !enter_folder(ops, fd, path)) {
                op = Operand{OPERAND_UNREADABLE, path, 0, nullptr, 0, errno};
                return true;
            }
            continue;
        }
        if (type != DT_REG) {
            continue;
        }
        size_t name_at = path.size() - name.size();
        op = Operand{OPERAND_IN_FOLDER, std::move(path), name_at, folder.fd, 0, 0};
        return true;
    }
    return false;
}

// Reads more of the list when it has some to give; false when it must be waited for.
bool read_list(Operands &ops) {
    pollfd fd = {ops.list_fd, POLLIN, 0};
    int ready = poll(&fd, 1, 0);
    if (ready == 0) {
        return false;
    }
    ops.list_piece.erase(0, ops.list_at);
    ops.list_at = 0;
    size_t had = ops.list_piece.size();
    ops.list_piece.resize(had + list_read);
    ssize_t n = -1;
    while ((n = read(ops.list_fd, &ops.list_piece[had], list_read)) < 0 && errno == EINTR) {
    }
    ops.list_piece.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0) {
        int err = n < 0 ? errno : 0;
        if (ops.list_fd != 0) {
            close(ops.list_fd);
        }
        ops.list_fd = -1;
        // A last name without its NUL is a name too; a read error ends the list after it.
        ops.list_error = err;
    }
    return true;
}

} // namespace

Operands operands_init(char **args, int count, const char *list_name, int list_fd, bool recursive) {
    Operands ops{};
    ops.args = args;
    ops.arg_count = count;
    ops.list_name = list_name;
    ops.list_fd = list_name != nullptr ? list_fd : -1;
    ops.recursive = recursive;
    return ops;
}

int operands_waiting_fd(const Operands &ops) {
    return ops.next_arg == ops.arg_count && ops.folders.empty() ? ops.list_fd : -1;
}

NextOperand operand_next(Operands &ops, Operand &op) {
    if (next_in_folders(ops, op)) {
        return OPERAND_READY;
    }
    if (ops.next_arg < ops.arg_count) {
        return named(ops, ops.args[ops.next_arg++], op);
    }
    for (;;) {
        size_t end = ops.list_piece.find('\0', ops.list_at);
        bool whole = end != std::string::npos;
        if (!whole && ops.list_fd >= 0) {
            if (!read_list(ops)) {
                return OPERAND_LATER;
            }
            continue;
        }
        if (!whole && ops.list_at == ops.list_piece.size()) {
            if (ops.list_error == 0) {
                return OPERANDS_DONE;
            }
            op = Operand{OPERAND_UNREADABLE, ops.list_name, 0, nullptr, 0, ops.list_error};
            ops.list_error = 0;
            return OPERAND_READY;
        }
        if (!whole) {
            end = ops.list_piece.size();
        }
        std::string name = ops.list_piece.substr(ops.list_at, end - ops.list_at);
        ops.list_at = whole ? end + 1 : end;
        ops.list_entries++;
        if (name.empty()) {
            op = Operand{OPERAND_EMPTY_NAME, "", 0, nullptr, ops.list_entries, 0};
            return OPERAND_READY;
        }
        return named(ops, name.c_str(), op);
    }
}

Operands open_operands(const Request &req) {
    int fd = -1;
    if (req.files0_from != nullptr) {
        fd = strcmp(req.files0_from, "-") == 0 ? 0 : open(req.files0_from, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            run_failed(failure(FAILED_OPEN, errno, req.files0_from));
        }
    }
    return operands_init(req.files, req.file_count, req.files0_from, fd, req.recursive);
}

void print_operand_line(const Operand &op) {
    if (op.kind == OPERAND_EMPTY_NAME) {
        print_message("--files0-from: an empty name at entry %llu\n",
                      static_cast<unsigned long long>(op.entry));
    } else {
        print_message("%s: %s\n", escaped_name(op.path.c_str()).c_str(), strerror(op.error));
    }
}
