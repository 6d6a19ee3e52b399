// The workers of a run over many files and the one process that hands them their files and
// prints what they found, in the operands' order.
#include "front/pool.h"

#include "front/job.h"
#include "front/signals.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How many outcomes may wait unprinted before a worker waits for the parent.
const uint32_t ring_size = 64;

// How many files a worker is given before it has finished the first: at least two, so that the
// next is ready when one ends, without waiting for the parent; and for files that take little
// time, as many as make about `queued_time` of work, so that the parent wakes once for many.
const uint32_t least_queued = 2;
const uint32_t most_queued = 32;
const double queued_time = 0.002;

// The longest message of tasks; a longer path cannot be opened anyway. A message holds as many
// tasks as fit, so that the parent sends many files at once.
const size_t task_message_max = 65536;

// The status of a worker that ends because the hard CPU limit leaves it too little time for the
// next file's budget: a fresh one goes on at that file.
const int worker_spent = 3;

// What outlives a worker, in memory shared with the parent. The counters count outcomes from the
// worker's first, and each only grows; an outcome's slot is its count modulo the ring's size.
struct Shared {
    uint32_t started; // outcomes the worker has begun: the last is being written
    uint32_t done;    // outcomes that are whole
    uint32_t printed; // outcomes the parent has printed; the worker waits on it
    uint32_t waiting; // the worker waits for room in the ring
    // The tasks handed to the worker, and how few of them may be left undone before it wakes the
    // parent for more.
    uint32_t sent;
    uint32_t low_water;
    ProgressShare progress;
    StagedMirror staged; // the worker's staged files, which the parent removes if it is killed
    Outcome ring[ring_size];
};

// The head of a task in a message; the path follows it, then its NUL. A task in a folder is in
// the folder whose descriptor comes with the message: one folder to a message.
struct TaskHead {
    uint64_t file;
    uint32_t name_at;  // where the name in the folder begins in the path
    uint32_t path_len; // without its NUL
    uint32_t in_folder;
};

uint32_t load(const uint32_t &counter) {
    return __atomic_load_n(&counter, __ATOMIC_SEQ_CST);
}

void store(uint32_t &counter, uint32_t value) {
    __atomic_store_n(&counter, value, __ATOMIC_SEQ_CST);
}

} // namespace

struct WorkerRing {
    Shared *sh;
    int notify_fd;
    bool file_ended; // the task's last outcome is whole
    uint32_t ended;  // the tasks whose last outcome is whole
};

namespace {

// Wakes the parent; a full pipe already wakes it.
void notify(int fd) {
    char byte = 0;
    (void)!write(fd, &byte, 1);
}

// Waits until outcome `n` has room in the ring.
void wait_for_room(Shared *sh, uint32_t n, int notify_fd) {
    for (;;) {
        uint32_t printed = load(sh->printed);
        if (n - printed < ring_size) {
            return;
        }
        store(sh->waiting, 1);
        notify(notify_fd);
        // Returns at once when the parent has printed more meanwhile.
        syscall(SYS_futex, &sh->printed, FUTEX_WAIT, printed, nullptr, nullptr, 0);
    }
}

// Empties an outcome of operand `file`: no facts, no failure.
void reset_outcome(Outcome &o, uint64_t file) {
    memset(&o, 0, sizeof o);
    o.file = file;
    o.failure.kind = FAILED_NONE;
}

} // namespace

Outcome &outcome_begin(WorkerRing &ring, uint64_t file) {
    Shared *sh = ring.sh;
    uint32_t n = load(sh->started);
    wait_for_room(sh, n, ring.notify_fd);
    Outcome &o = sh->ring[n % ring_size];
    reset_outcome(o, file);
    store(sh->started, n + 1);
    return o;
}

void outcome_end(WorkerRing &ring, LastOutcome last) {
    Shared *sh = ring.sh;
    uint32_t n = load(sh->done);
    sh->ring[n % ring_size].last = last == LAST_OF_FILE;
    ring.file_ended = last == LAST_OF_FILE;
    store(sh->done, n + 1);
    if (last == LAST_OF_FILE) {
        ring.ended++;
    }
    // The parent is woken for a movie that a scan found, and when this worker's queue runs low;
    // it looks at every outcome whenever it wakes.
    if (last == MORE_OF_FILE || load(sh->sent) - ring.ended <= load(sh->low_water)) {
        notify(ring.notify_fd);
    }
}

namespace {

// Gives the next file `budget` seconds of CPU time beyond what the worker has used, within the
// hard limit `hard`. Returns false, setting nothing, when the hard limit leaves less than the
// budget to a worker that has checked files before (not `fresh`): a file is only ever charged
// its own time, and a fresh worker's first file has whatever the limit leaves.
bool give_cpu_budget(rlim_t budget, rlim_t hard, bool fresh) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    // Whole seconds, rounded up, so that the file has its budget at least.
    auto seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
    rlimit cpu = {seconds + budget, hard};
    if (hard != RLIM_INFINITY && cpu.rlim_cur > hard) {
        if (!fresh) {
            return false;
        }
        cpu.rlim_cur = hard;
    }
    // A limit that cannot be set leaves the one in force, which is no larger.
    setrlimit(RLIMIT_CPU, &cpu);
    return true;
}

// Receives the next message of tasks into `buf`, with the folder's descriptor that comes with
// it into `dir_fd` (-1 without one). Returns its length, 0 when there are no more.
size_t receive_tasks(int fd, char *buf, size_t size, int *dir_fd) {
    *dir_fd = -1;
    for (;;) {
        iovec iov = {buf, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < static_cast<ssize_t>(sizeof(TaskHead))) {
            return 0;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                memcpy(dir_fd, CMSG_DATA(c), sizeof(int));
            }
        }
        return static_cast<size_t>(n);
    }
}

// The task at `at` of a message of `length` bytes in `buf`, whose folder is `dir_fd`; false past
// its last.
bool task_at(char *buf, size_t length, size_t *at, int dir_fd, Task &task) {
    TaskHead head{};
    if (length - *at < sizeof head) {
        return false;
    }
    memcpy(&head, buf + *at, sizeof head);
    if (length - *at - sizeof head < head.path_len + 1) {
        return false;
    }
    task.file = head.file;
    task.path = buf + *at + sizeof head;
    task.dir_fd = head.in_folder != 0 ? dir_fd : -1;
    task.name = task.path + head.name_at;
    *at += sizeof head + head.path_len + 1;
    return true;
}

// The worker: does each task it is given, leaving the outcomes in the ring, until there are no
// more; a damaged file is only its outcome.
[[noreturn]] void work(const PoolCalls &calls, Shared *sh, int task_fd, int notify_fd,
                       const rlimit &budget, ProgressLine &line) {
    calls.start(calls.context, line, &sh->progress);
    mirror_staged_names(&sh->staged);
    if (budget.rlim_cur != RLIM_INFINITY) {
        // SIGXCPU's default action dumps core.
        rlimit core = {0, 0};
        setrlimit(RLIMIT_CORE, &core);
    }
    static char buf[task_message_max];
    WorkerRing ring = {sh, notify_fd, false, 0};
    bool fresh = true;
    int dir_fd = -1;
    for (size_t length = 0; (length = receive_tasks(task_fd, buf, sizeof buf, &dir_fd)) > 0;) {
        Task task{};
        for (size_t at = 0; task_at(buf, length, &at, dir_fd, task);) {
            if (budget.rlim_cur != RLIM_INFINITY &&
                !give_cpu_budget(budget.rlim_cur, budget.rlim_max, fresh)) {
                _exit(worker_spent);
            }
            fresh = false;
            ring.file_ended = false;
            calls.work(calls.context, task, ring);
            if (!ring.file_ended) {
                Outcome &o = outcome_begin(ring, task.file);
                o.kind = OUTCOME_END;
                outcome_end(ring, LAST_OF_FILE);
            }
        }
        if (dir_fd >= 0) {
            close(dir_fd);
        }
    }
    _exit(0);
}

// One worker's place, as the parent sees it.
struct Slot {
    bool in_use;
    bool alive;
    pid_t pid;
    Shared *sh;
    int task_fd;    // the parent's end of the tasks' socket
    int notify_fd;  // the parent's end of the wake-up pipe
    uint32_t sent;  // tasks handed to it
    uint32_t queue; // how many it may have undone
    timespec started;
    uint64_t last_file;
    uint32_t scanned;   // outcomes looked at for a file's end
    uint32_t completed; // tasks whose last outcome is whole
    uint32_t entries;   // operands waiting to be printed that are its
    // The tasks to be sent to it in one message, and the folder they are in (-1: none yet).
    std::string message;
    int message_folder;
};

// An operand from its reading until its lines are printed.
struct Entry {
    uint64_t file;
    Operand op;
    bool decided; // its outcome is `outcome`, decided before any worker
    std::unique_ptr<Outcome> outcome;
    int slot; // the worker it was handed to; -1: none yet, or to be handed out again
    uint32_t task_no;
    bool lost; // its worker ended while it was on it, with `status`
    int status;
};

struct Pool {
    const PoolCalls *calls;
    Operands *ops;
    int workers;
    int live;
    bool operands_done;
    rlimit budget;
    ProgressLine *line;
    std::vector<Slot> slots;
    std::deque<Entry> fifo;
    int input_slot;         // the worker that was given the last of the shared inputs, or -1
    uint64_t next_file;     // the next operand's number
    uint64_t dispatch_from; // the first operand that may still be waiting for a worker
    size_t cap;             // the most operands between their reading and their lines
    uint64_t files_done;    // the files printed, and their bytes, for the run's progress line
    uint64_t bytes_done;
};

Entry &entry_of(Pool &pool, uint64_t file) {
    return pool.fifo[static_cast<size_t>(file - pool.fifo.front().file)];
}

// Counts the tasks of `s` whose last outcome has become whole, and sizes its queue to the time
// that its tasks have taken.
void update_completed(Slot &s) {
    uint32_t done = load(s.sh->done);
    uint32_t before = s.completed;
    for (; s.scanned != done; s.scanned++) {
        if (s.sh->ring[s.scanned % ring_size].last) {
            s.completed++;
        }
    }
    if (s.completed == before) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    double spent = static_cast<double>(now.tv_sec - s.started.tv_sec) +
                   static_cast<double>(now.tv_nsec - s.started.tv_nsec) / 1e9;
    double each = spent / s.completed;
    double fits = each > 0 ? queued_time / each : most_queued;
    s.queue = fits >= most_queued    ? most_queued
              : fits <= least_queued ? least_queued
                                     : static_cast<uint32_t>(fits);
    store(s.sh->low_water, s.queue / 4 > 1 ? s.queue / 4 : 1);
}

// A free place: nothing open.
Slot free_slot() {
    Slot s{};
    s.task_fd = -1;
    s.notify_fd = -1;
    s.message_folder = -1;
    return s;
}

void close_slot_ends(Slot &s) {
    if (s.task_fd >= 0) {
        close(s.task_fd);
        s.task_fd = -1;
    }
    if (s.notify_fd >= 0) {
        close(s.notify_fd);
        s.notify_fd = -1;
    }
}

// Frees the place of a worker that has ended once nothing of it is left to print.
void release(Pool &pool, int index) {
    Slot &s = pool.slots[static_cast<size_t>(index)];
    if (--s.entries == 0 && !s.alive) {
        munmap(s.sh, sizeof(Shared));
        s = free_slot();
    }
}

// Starts a worker in a free place; returns its index, or -1 with errno set.
int start_worker(Pool &pool) {
    size_t index = 0;
    while (index < pool.slots.size() && pool.slots[index].in_use) {
        index++;
    }
    if (index == pool.slots.size()) {
        pool.slots.push_back(free_slot());
    }
    void *mem =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        return -1;
    }
    int wake[2];
    int tasks[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        munmap(mem, sizeof(Shared));
        return -1;
    }
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tasks) != 0) {
        int err = errno;
        close(wake[0]);
        close(wake[1]);
        munmap(mem, sizeof(Shared));
        errno = err;
        return -1;
    }
    auto *sh = static_cast<Shared *>(mem);
    sh->low_water = 1;
    pid_t pid = fork_worker();
    if (pid == 0) {
        // The other workers' ends are the parent's: a worker that kept one would keep that worker
        // from ever seeing the end of its tasks.
        for (Slot &other : pool.slots) {
            close_slot_ends(other);
        }
        close(wake[0]);
        close(tasks[0]);
        work(*pool.calls, sh, tasks[1], wake[1], pool.budget, *pool.line);
    }
    int err = errno;
    close(wake[1]);
    close(tasks[1]);
    if (pid < 0) {
        close(wake[0]);
        close(tasks[0]);
        munmap(mem, sizeof(Shared));
        errno = err;
        return -1;
    }
    Slot &s = pool.slots[index];
    s = free_slot();
    s.in_use = true;
    s.alive = true;
    s.pid = pid;
    s.sh = sh;
    s.task_fd = tasks[0];
    s.notify_fd = wake[0];
    s.queue = least_queued;
    clock_gettime(CLOCK_MONOTONIC, &s.started);
    pool.live++;
    return static_cast<int>(index);
}

// A worker to hand the operand `file` to: an idle one, else a new one while there may be more,
// else one with room in its queue. Its files must all come before this one. -1: none now.
int pick_worker(Pool &pool, uint64_t file) {
    int queued = -1;
    for (size_t i = 0; i < pool.slots.size(); i++) {
        Slot &s = pool.slots[i];
        if (!s.alive || s.task_fd < 0 || (s.sent > 0 && s.last_file >= file)) {
            continue;
        }
        update_completed(s);
        uint32_t outstanding = s.sent - s.completed;
        if (outstanding == 0) {
            return static_cast<int>(i);
        }
        if (outstanding < s.queue && queued < 0) {
            queued = static_cast<int>(i);
        }
    }
    if (pool.live < pool.workers) {
        int started = start_worker(pool);
        if (started >= 0) {
            return started;
        }
        if (pool.live == 0) {
            run_failed(failure(FAILED_START_CHECK, errno));
        }
    }
    return queued;
}

// Sends the tasks gathered for the worker of `s` in one message.
void flush_tasks(Slot &s) {
    if (s.message.empty()) {
        return;
    }
    iovec iov = {&s.message[0], s.message.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (s.message_folder >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &s.message_folder, sizeof(int));
    }
    // Counted before they are sent, so that the worker never sees a task that is not counted.
    store(s.sh->sent, s.sent);
    // A worker that has ended meanwhile is found by its pipe; its tasks go to another.
    while (sendmsg(s.task_fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    s.message.clear();
    s.message_folder = -1;
}

// Hands the operand of `e` to the worker `index`, in the message that is being gathered for it.
void send_task(Pool &pool, Entry &e, int index) {
    Slot &s = pool.slots[static_cast<size_t>(index)];
    int folder = e.op.kind == OPERAND_IN_FOLDER ? e.op.folder->fd : -1;
    if (s.message.size() + sizeof(TaskHead) + e.op.path.size() + 1 > task_message_max ||
        (folder >= 0 && s.message_folder >= 0 && folder != s.message_folder)) {
        flush_tasks(s);
    }
    if (folder >= 0) {
        s.message_folder = folder;
    }
    TaskHead head = {e.file, static_cast<uint32_t>(e.op.name_at),
                     static_cast<uint32_t>(e.op.path.size()), folder >= 0 ? 1U : 0U};
    s.message.append(reinterpret_cast<const char *>(&head), sizeof head);
    s.message.append(e.op.path.c_str(), e.op.path.size() + 1);
    e.slot = index;
    e.task_no = s.sent++;
    s.last_file = e.file;
    s.entries++;
}

// Whether the operand of `e` is one for a worker.
bool for_a_worker(const Entry &e) {
    return !e.decided && (e.op.kind == OPERAND_PATH || e.op.kind == OPERAND_IN_FOLDER);
}

// Reads the next operand into the queue; false when there is none now.
bool read_operand(Pool &pool) {
    if (pool.operands_done || pool.fifo.size() >= pool.cap) {
        return false;
    }
    Operand op{};
    NextOperand next = operand_next(*pool.ops, op);
    if (next == OPERANDS_DONE) {
        pool.operands_done = true;
    }
    if (next != OPERAND_READY) {
        return false;
    }
    Entry e{};
    e.file = pool.next_file++;
    e.op = std::move(op);
    e.slot = -1;
    if (e.op.kind == OPERAND_PATH || e.op.kind == OPERAND_IN_FOLDER) {
        auto o = std::make_unique<Outcome>();
        reset_outcome(*o, e.file);
        if (e.op.path.size() >= task_message_max - sizeof(TaskHead)) {
            o->failure = KeptFailure{FAILED_OPEN, ENAMETOOLONG, 0, false, {}};
            e.decided = true;
        } else {
            e.decided = pool.calls->decide(pool.calls->context, e.file, e.op, *o);
        }
        if (e.decided) {
            e.outcome = std::move(o);
        }
    }
    pool.fifo.push_back(std::move(e));
    return true;
}

// Hands out every operand that waits for a worker, in order, while workers have room, reading
// new ones as there is room for them.
void gather_tasks(Pool &pool) {
    for (;;) {
        if (pool.fifo.empty() || pool.dispatch_from >= pool.fifo.front().file + pool.fifo.size()) {
            if (!read_operand(pool)) {
                return;
            }
            continue;
        }
        if (pool.dispatch_from < pool.fifo.front().file) {
            pool.dispatch_from = pool.fifo.front().file;
        }
        Entry &e = entry_of(pool, pool.dispatch_from);
        if (!for_a_worker(e) || e.slot >= 0) {
            pool.dispatch_from++;
            continue;
        }
        bool shared = pool.calls->shares_input(pool.calls->context, e.op.path.c_str());
        int index = -1;
        if (shared && pool.input_slot >= 0 &&
            pool.slots[static_cast<size_t>(pool.input_slot)].alive &&
            pool.slots[static_cast<size_t>(pool.input_slot)].task_fd >= 0) {
            // The shared input is read by one worker at a time, in the operands' order.
            Slot &s = pool.slots[static_cast<size_t>(pool.input_slot)];
            update_completed(s);
            if (s.sent - s.completed >= s.queue) {
                return;
            }
            index = pool.input_slot;
        } else {
            index = pick_worker(pool, e.file);
        }
        if (index < 0) {
            return;
        }
        if (shared) {
            pool.input_slot = index;
        }
        send_task(pool, e, index);
        pool.dispatch_from++;
    }
}

// Hands out what can be handed out, each worker's tasks in one message.
void dispatch(Pool &pool) {
    gather_tasks(pool);
    for (Slot &s : pool.slots) {
        if (s.alive && s.task_fd >= 0) {
            flush_tasks(s);
        }
    }
}

// Prints the lines of every operand at the head of the queue whose outcomes are whole, and those
// of the first one's that are.
void print_ready(Pool &pool) {
    const PoolCalls &calls = *pool.calls;
    while (!pool.fifo.empty()) {
        Entry &e = pool.fifo.front();
        if (e.decided) {
            calls.print(calls.context, e.op.path.c_str(), *e.outcome);
            pool.fifo.pop_front();
            continue;
        }
        if (!for_a_worker(e)) {
            calls.print_operand(calls.context, e.op);
            pool.fifo.pop_front();
            continue;
        }
        if (e.slot < 0) {
            return;
        }
        Slot &s = pool.slots[static_cast<size_t>(e.slot)];
        update_completed(s);
        Shared *sh = s.sh;
        bool ended = false;
        while (!ended && load(sh->printed) != load(sh->done)) {
            uint32_t i = load(sh->printed);
            const Outcome &o = sh->ring[i % ring_size];
            ended = o.last;
            pool.bytes_done += o.size;
            if (o.kind != OUTCOME_END) {
                calls.print(calls.context, e.op.path.c_str(), o);
            }
            store(sh->printed, i + 1);
            if (load(sh->waiting) != 0) {
                store(sh->waiting, 0);
                syscall(SYS_futex, &sh->printed, FUTEX_WAKE, 1, nullptr, nullptr, 0);
            }
        }
        if (!ended && !e.lost) {
            return;
        }
        if (!ended) {
            uint32_t i = load(sh->done);
            Outcome &o = sh->ring[i % ring_size];
            if (load(sh->started) == i || o.file != e.file) {
                // It ended before it began an outcome of this file.
                reset_outcome(o, e.file);
            }
            o.kind = OUTCOME_FILE;
            calls.print_lost(calls.context, e.op.path.c_str(), o, e.status);
        }
        int index = e.slot;
        pool.fifo.pop_front();
        pool.files_done++;
        release(pool, index);
    }
}

// A worker that has ended with `status`: the file it was on is lost, unless it ended only
// because its CPU time was spent; the files it had not begun wait for another.
void worker_ended(Pool &pool, int index, int status) {
    Slot &s = pool.slots[static_cast<size_t>(index)];
    bool over_budget =
        WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU && pool.budget.rlim_cur != RLIM_INFINITY;
    if (WIFSIGNALED(status) && is_cleanup_signal(WTERMSIG(status)) && !over_budget) {
        // The run was asked to end (or its output went away): it ends the same way.
        int sig = WTERMSIG(status);
        remove_staged_files();
        signal(sig, SIG_DFL);
        raise(sig);
    }
    update_completed(s);
    s.alive = false;
    pool.live--;
    close_slot_ends(s);
    // A worker that was killed had no time to remove what it staged.
    remove_mirrored_names(s.sh->staged);
    bool spent = WIFEXITED(status) && WEXITSTATUS(status) == worker_spent;
    bool lost_one = false;
    for (Entry &e : pool.fifo) {
        if (e.slot != index || e.task_no < s.completed) {
            continue;
        }
        if (!spent && !lost_one) {
            e.lost = true;
            e.status = status;
            lost_one = true;
            continue;
        }
        e.slot = -1;
        pool.dispatch_from = std::min(pool.dispatch_from, e.file);
        s.entries--;
    }
    // One more so that release can free the place at once when nothing is left of it.
    s.entries++;
    release(pool, index);
}

// Waits until a worker has something, the list has more names or the progress line is due, and
// takes what the workers say.
void wait_for_workers(Pool &pool) {
    std::vector<pollfd> fds;
    std::vector<int> of;
    for (size_t i = 0; i < pool.slots.size(); i++) {
        if (pool.slots[i].alive) {
            fds.push_back({pool.slots[i].notify_fd, POLLIN, 0});
            of.push_back(static_cast<int>(i));
        }
    }
    int list = operands_waiting_fd(*pool.ops);
    if (list >= 0 && pool.fifo.size() < pool.cap) {
        fds.push_back({list, POLLIN, 0});
        of.push_back(-1);
    }
    int ready = poll(fds.data(), fds.size(), 250);
    if (ready < 0 && errno != EINTR) {
        run_failed(failure(FAILED_START_CHECK, errno));
    }
    for (size_t k = 0; ready > 0 && k < fds.size(); k++) {
        if (of[k] < 0 || fds[k].revents == 0) {
            continue;
        }
        Slot &s = pool.slots[static_cast<size_t>(of[k])];
        char bytes[256];
        ssize_t n = read(s.notify_fd, bytes, sizeof bytes);
        // The worker's end closes when it ends, however it ends.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            int status = wait_worker(s.pid);
            if (status < 0) {
                run_failed(failure(FAILED_START_CHECK, errno));
            }
            worker_ended(pool, of[k], status);
        }
    }
}

// Draws the progress of the run, or of the file that the output waits for.
void follow_progress(Pool &pool) {
    if (!pool.line->enabled) {
        return;
    }
    if (pool.calls->run_line) {
        uint64_t bytes = pool.bytes_done;
        for (const Slot &s : pool.slots) {
            if (s.alive && __atomic_load_n(&s.sh->progress.active, __ATOMIC_ACQUIRE)) {
                bytes += __atomic_load_n(&s.sh->progress.done, __ATOMIC_RELAXED);
            }
        }
        progress_run(*pool.line, pool.files_done, bytes);
        return;
    }
    if (!pool.fifo.empty() && pool.fifo.front().slot >= 0) {
        progress_follow(*pool.line,
                        pool.slots[static_cast<size_t>(pool.fifo.front().slot)].sh->progress);
    } else {
        progress_follow(*pool.line, ProgressShare{});
    }
}

// Grows this process's stack to what a worker's decoders use, so that every worker inherits it:
// under a limit on the address space, a worker then meets an allocation that fails, which it
// names, rather than a stack that cannot grow, which would crash it.
__attribute__((noinline)) void reserve_stack() {
    volatile unsigned char room[256 << 10];
    for (size_t i = 0; i < sizeof room; i += 4096) {
        room[i] = 0;
    }
}

} // namespace

void run_pool(Operands &ops, int workers, const PoolCalls &calls, ProgressLine &line) {
    reserve_stack();
    // The workers stage their files in the directory that this process has open.
    open_temp_directory();
    Pool pool{};
    pool.calls = &calls;
    pool.ops = &ops;
    pool.workers = workers;
    pool.line = &line;
    pool.input_slot = -1;
    pool.cap = static_cast<size_t>(workers) * (ring_size + most_queued) + ring_size;
    // A soft CPU limit is a budget for each file: the run itself may use up to the hard limit,
    // and a file that uses up its budget ends its worker by SIGXCPU, costing that file only.
    pool.budget = {RLIM_INFINITY, RLIM_INFINITY};
    if (getrlimit(RLIMIT_CPU, &pool.budget) == 0 && pool.budget.rlim_cur != RLIM_INFINITY) {
        rlimit raised = {pool.budget.rlim_max, pool.budget.rlim_max};
        setrlimit(RLIMIT_CPU, &raised);
    } else {
        pool.budget = {RLIM_INFINITY, RLIM_INFINITY};
    }
    for (;;) {
        dispatch(pool);
        print_ready(pool);
        if (pool.operands_done && pool.fifo.empty()) {
            break;
        }
        // A worker with nothing more to do ends when its tasks' socket closes. Every operand
        // before dispatch_from has been handed out or needs no worker.
        if (pool.operands_done) {
            bool more = !pool.fifo.empty() && std::max(pool.dispatch_from, pool.fifo.front().file) <
                                                  pool.fifo.front().file + pool.fifo.size();
            for (Slot &s : pool.slots) {
                if (s.alive && !more && s.task_fd >= 0) {
                    close(s.task_fd);
                    s.task_fd = -1;
                }
            }
        }
        wait_for_workers(pool);
        follow_progress(pool);
    }
    // Every worker has been told that there is no more; each ends on its own.
    for (Slot &s : pool.slots) {
        if (s.alive) {
            close_slot_ends(s);
            wait_worker(s.pid);
            munmap(s.sh, sizeof(Shared));
        }
    }
    if (calls.run_line) {
        progress_end(line);
    } else {
        progress_follow(line, ProgressShare{});
    }
}
