// Times two commands in alternation and prints, as one line of key=value pairs, the median of
// the per-pair ratios of wall time (first over second), each command's median wall time in
// seconds and each one's largest peak resident set in KiB. A third command runs in the same
// rounds, and its figures (over the second's) follow with a "c_" prefix.
//   pairtime RUNS REMOVE_PATH... -- command A ... -- command B ... [-- command C ...]
// Every REMOVE_PATH is deleted before every run, so that each one writes a new output: a command
// that truncated its last output instead would wait for that file's writeback and lose.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
    double seconds;
    long max_rss_kib;
};

Sample run_once(char **argv, const std::vector<const char *> &remove_paths) {
    for (const char *path : remove_paths) {
        unlink(path);
    }
    struct timespec start {};
    struct timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairtime: %s failed\n", argv[0]);
        exit(1);
    }
    return {static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9,
            usage.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    int first = 2;
    std::vector<const char *> remove_paths;
    while (first < argc && strcmp(argv[first], "--") != 0) {
        remove_paths.push_back(argv[first++]);
    }
    if (argc < 3 || remove_paths.empty() || first + 1 >= argc) {
        fprintf(stderr, "usage: pairtime RUNS REMOVE_PATH... -- A... -- B... [-- C...]\n");
        return 1;
    }
    int runs = atoi(argv[1]);
    std::vector<char **> commands = {argv + first + 1};
    for (int i = first + 1; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            commands.push_back(argv + i + 1);
        }
    }
    size_t n = commands.size();
    for (char **command : commands) {
        if (command[0] == nullptr) {
            fprintf(stderr, "pairtime: an empty command\n");
            return 1;
        }
    }
    if (n < 2 || n > 3) {
        fprintf(stderr, "pairtime: two or three commands are needed\n");
        return 1;
    }
    // Per command: its wall times, its ratios to B (the second), its largest peak.
    std::vector<std::vector<double>> seconds(n);
    std::vector<std::vector<double>> ratios(n);
    std::vector<long> rss(n, 0);
    for (char **command : commands) {
        run_once(command, remove_paths); // warm the page cache
    }
    for (int i = 0; i < runs; i++) {
        // Rotate which goes first, so that none always follows another.
        std::vector<Sample> round(n);
        for (size_t k = 0; k < n; k++) {
            size_t c = (static_cast<size_t>(i) + k) % n;
            round[c] = run_once(commands[c], remove_paths);
        }
        for (size_t c = 0; c < n; c++) {
            seconds[c].push_back(round[c].seconds);
            ratios[c].push_back(round[c].seconds / round[1].seconds);
            rss[c] = std::max(rss[c], round[c].max_rss_kib);
        }
    }
    printf("ratio=%.3f a_s=%.6f b_s=%.6f a_rss=%ld b_rss=%ld", median(ratios[0]),
           median(seconds[0]), median(seconds[1]), rss[0], rss[1]);
    if (n == 3) {
        printf(" c_ratio=%.3f c_s=%.6f c_rss=%ld", median(ratios[2]), median(seconds[2]), rss[2]);
    }
    printf("\n");
    return 0;
}
