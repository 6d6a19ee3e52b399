// Times two commands in alternation and prints, as one line of key=value pairs, the median of
// the per-pair ratios of wall time (first over second), each command's median wall time in
// seconds and each one's largest peak resident set in KiB.
//   pairtime RUNS REMOVE_PATH -- command A ... -- command B ...
// REMOVE_PATH is deleted before every run, so that each one writes a new output.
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

Sample run_once(char **argv, const char *remove_path) {
    unlink(remove_path);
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
    if (argc < 6 || strcmp(argv[3], "--") != 0) {
        fprintf(stderr, "usage: pairtime RUNS REMOVE_PATH -- A... -- B...\n");
        return 1;
    }
    int runs = atoi(argv[1]);
    const char *remove_path = argv[2];
    char **a = argv + 4;
    char **b = nullptr;
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            b = argv + i + 1;
        }
    }
    if (a[0] == nullptr || b == nullptr || b[0] == nullptr) {
        fprintf(stderr, "pairtime: two commands are needed\n");
        return 1;
    }
    std::vector<double> ratios;
    std::vector<double> ta;
    std::vector<double> tb;
    long rss_a = 0;
    long rss_b = 0;
    run_once(a, remove_path); // warm the page cache
    run_once(b, remove_path);
    for (int i = 0; i < runs; i++) {
        // Alternate which goes first, so that neither always follows the other.
        Sample sa{};
        Sample sb{};
        if (i % 2 == 0) {
            sa = run_once(a, remove_path);
            sb = run_once(b, remove_path);
        } else {
            sb = run_once(b, remove_path);
            sa = run_once(a, remove_path);
        }
        ratios.push_back(sa.seconds / sb.seconds);
        ta.push_back(sa.seconds);
        tb.push_back(sb.seconds);
        rss_a = std::max(rss_a, sa.max_rss_kib);
        rss_b = std::max(rss_b, sb.max_rss_kib);
    }
    printf("ratio=%.3f a_s=%.6f b_s=%.6f a_rss=%ld b_rss=%ld\n", median(ratios), median(ta),
           median(tb), rss_a, rss_b);
    return 0;
}
