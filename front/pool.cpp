// The workers of a run over many files and the one process that hands them their files and
// prints what they found, in the operands' order.
#include "front/pool.h"

#include "front/job.h"
#include "front/signals.h"
#include "stage/signals.h"
#include "stage/staging.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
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

// How many files a worker is given before it has finished the first: the second is ready when
// the first ends, without waiting for the parent.
const uint32_t queued_per_worker = 2;

// The longest task message; a longer path cannot be opened anyway.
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
    ProgressShare progress;
    Outcome ring[ring_size];
};

// The head of a task's message; the path follows it, then its NUL.
struct TaskHead {
    uint64_t file;
    uint32_t name_at; // where the name in the folder begins in the path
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
    notify(ring.notify_fd);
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

// Receives the next task into `buf`, with the folder's descriptor that comes with it into
// `dir_fd` (-1 without one). Returns false when there are no more.
bool receive_task(int fd, char *buf, size_t size, Task &task, int *dir_fd) {
    *dir_fd = -1;
    for (;;) {
        iovec iov = {buf, size - 1};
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
            return false;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                memcpy(dir_fd, CMSG_DATA(c), sizeof(int));
            }
        }
        buf[n] = '\0';
        TaskHead head{};
        memcpy(&head, buf, sizeof head);
        task.file = head.file;
        task.path = buf + sizeof head;
        task.dir_fd = *dir_fd;
        task.name = task.path + head.name_at;
        return true;
    }
}

// The worker: does each task it is given, leaving the outcomes in the ring, until there are no
// more; a damaged file is only its outcome.
[[noreturn]] void work(const PoolCalls &calls, Shared *sh, int task_fd, int notify_fd,
                       const rlimit &budget, ProgressLine &line) {
    calls.start(calls.context, line, &sh->progress);
    if (budget.rlim_cur != RLIM_INFINITY) {
        // SIGXCPU's default action dumps core.
        rlimit core = {0, 0};
        setrlimit(RLIMIT_CORE, &core);
    }
    static char buf[task_message_max + 1];
    WorkerRing ring = {sh, notify_fd, false};
    bool fresh = true;
    Task task{};
    int dir_fd = -1;
    while (receive_task(task_fd, buf, sizeof buf, task, &dir_fd)) {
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
    int task_fd;   // the parent's end of the tasks' socket
    int notify_fd; // the parent's end of the wake-up pipe
    uint32_t sent; // tasks handed to it
    uint64_t last_file;
    uint32_t scanned;   // outcomes looked at for a file's end
    uint32_t completed; // tasks whose last outcome is whole
    uint32_t entries;   // operands waiting to be printed that are its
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
};

Entry &entry_of(Pool &pool, uint64_t file) {
    return pool.fifo[static_cast<size_t>(file - pool.fifo.front().file)];
}

// Counts the tasks of `s` whose last outcome has become whole.
void update_completed(Slot &s) {
    uint32_t done = load(s.sh->done);
    for (; s.scanned != done; s.scanned++) {
        if (s.sh->ring[s.scanned % ring_size].last) {
            s.completed++;
        }
    }
}

// A free place: nothing open.
Slot free_slot() {
    Slot s{};
    s.task_fd = -1;
    s.notify_fd = -1;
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
    s = Slot{true, true, pid, sh, tasks[0], wake[0], 0, 0, 0, 0, 0};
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
        if (outstanding < queued_per_worker && queued < 0) {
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

// Hands the operand of `e` to the worker `index`.
void send_task(Pool &pool, Entry &e, int index) {
    Slot &s = pool.slots[static_cast<size_t>(index)];
    TaskHead head = {e.file, static_cast<uint32_t>(e.op.name_at)};
    iovec iov[2] = {{&head, sizeof head},
                    {const_cast<char *>(e.op.path.c_str()), e.op.path.size() + 1}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (e.op.kind == OPERAND_IN_FOLDER) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &e.op.folder->fd, sizeof(int));
    }
    // A worker that has ended meanwhile is found by its pipe; its tasks go to another.
    while (sendmsg(s.task_fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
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
void dispatch(Pool &pool) {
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
            if (s.sent - s.completed >= queued_per_worker) {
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

// Draws the progress of the file that the output waits for.
void follow_progress(Pool &pool) {
    if (!pool.line->enabled) {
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
    Pool pool{};
    pool.calls = &calls;
    pool.ops = &ops;
    pool.workers = workers;
    pool.line = &line;
    pool.input_slot = -1;
    pool.cap = static_cast<size_t>(workers) * (ring_size + queued_per_worker) + ring_size;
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
        // A worker with nothing more to do ends when its tasks' socket closes.
        if (pool.operands_done) {
            bool more = false;
            for (const Entry &e : pool.fifo) {
                more = more || (for_a_worker(e) && e.slot < 0);
            }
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
    progress_follow(line, ProgressShare{});
}
