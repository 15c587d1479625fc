// Start-up: Tarvo started offscreen until its first screen (sign-in, no stored session) is
// painted, against a bare Qt Widgets program that shows one label, built beside it. Both are
// run as child processes, alternately, so machine noise hits both alike; the figures are
// ratios of medians, and of peak resident memory. The CPU time (user + system) of each child is
// reported beside the wall time: on a busy machine (a build on every core) the wall time also
// holds the time spent waiting for a core, which swings from run to run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Run {
    double seconds;
    double cpuSeconds;
    long peakKiB;
};

std::string besideMe(const char* name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

Run runOnce(const std::string& program) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TARVO_EXIT_AFTER_FIRST_FRAME", "1", 1);
        unsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), status);
        std::exit(1);
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {seconds, cpu, usage.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    std::vector<double> tarvoTime, bareTime, tarvoCpu, bareCpu, tarvoMem, bareMem;
};

// The ratio of each pair run one after the other, lowest and highest: how much it swings.
std::pair<double, double> pairSpread(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {*low, *high};
}

Figures& figures() {
    static Figures f;
    return f;
}

void BM_Startup(benchmark::State& state) {
    const std::string tarvo = besideMe("Tarvo");
    const std::string bare = besideMe("bench_bare_label");
    runOnce(tarvo); // warm the file cache for both
    runOnce(bare);
    for (auto _ : state) {
        const Run t = runOnce(tarvo);
        const Run b = runOnce(bare);
        figures().tarvoTime.push_back(t.seconds);
        figures().bareTime.push_back(b.seconds);
        figures().tarvoCpu.push_back(t.cpuSeconds);
        figures().bareCpu.push_back(b.cpuSeconds);
        figures().tarvoMem.push_back(double(t.peakKiB));
        figures().bareMem.push_back(double(b.peakKiB));
    }
    state.counters["tarvo_ms"] = median(figures().tarvoTime) * 1000;
    state.counters["bare_ms"] = median(figures().bareTime) * 1000;
}
BENCHMARK(BM_Startup)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const Figures& f = figures();
    if (f.tarvoTime.empty())
        return 0;
    std::printf("Tarvo to first frame: %.1f ms, bare label: %.1f ms\n", median(f.tarvoTime) * 1000,
                median(f.bareTime) * 1000);
    std::printf("CPU time: Tarvo %.1f ms, bare label: %.1f ms\n", median(f.tarvoCpu) * 1000,
                median(f.bareCpu) * 1000);
    const auto [wallLow, wallHigh] = pairSpread(f.tarvoTime, f.bareTime);
    const auto [cpuLow, cpuHigh] = pairSpread(f.tarvoCpu, f.bareCpu);
    std::printf("Ratios of the pairs: wall %.2f-%.2f, CPU %.2f-%.2f\n", wallLow, wallHigh, cpuLow,
                cpuHigh);
    std::printf("Peak memory: Tarvo %.1f MiB, bare label %.1f MiB\n", median(f.tarvoMem) / 1024,
                median(f.bareMem) / 1024);
    std::printf(
        "RESULT start to first painted frame vs the bare label program: %.2f (goal <= 1.4)\n",
        median(f.tarvoTime) / median(f.bareTime));
    std::printf("RESULT CPU time to first painted frame vs the bare label program: %.2f "
                "(goal <= 1.4)\n",
                median(f.tarvoCpu) / median(f.bareCpu));
    std::printf("RESULT peak memory at start vs the bare label program: %.2f (goal <= 1.3)\n",
                median(f.tarvoMem) / median(f.bareMem));
    return 0;
}
