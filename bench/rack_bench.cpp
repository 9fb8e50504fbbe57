// SPDX-License-Identifier: MIT
// A rack from one fprun: 1, 4, 8 and 16 printers, each a paced fpemu on a
// pseudo-terminal (bytes at 19200 baud), one cycle without the fiscal part,
// no pause, fprun --fast. Per N: the cycle time per printer (each printer's
// testsuite time in the JUnit report; mean and worst), the CPU time of
// fprun per exchange (the exchanges counted by the emulators) and the peak
// memory of fprun with everything it started (the resident sizes summed,
// sampled every 50 ms), each also against the lone printer's. Beside them,
// in the same run: 16 printers checked by 16 separate fprun processes, and,
// when FPRUN_BEFORE names an earlier fprun, the same rack of 16 from it.
// About seventy seconds per case (the timer step waits a real minute); not
// part of the test suite. FPRUN and FPEMU name the programs when they are
// not in the build tree next to this one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/e2e/process_util.h"

namespace {

namespace fs = std::filesystem;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

double Seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int Requests(const fs::path &emulatorLog) {
    std::ifstream in(emulatorLog);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("fpemu request ", 0) == 0;
    return n;
}

std::vector<double> SuiteSeconds(const fs::path &report) {
    std::ifstream in(report);
    std::stringstream s;
    s << in.rdbuf();
    const std::string xml = s.str();
    std::vector<double> times;
    const std::regex suite(R"re(<testsuite name="[^"]*" tests="\d+" failures="\d+" errors="\d+" skipped="\d+" time="([0-9.]+)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), suite); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1]));
    return times;
}

// The resident size (kB) of <roots> and all their descendants, summed.
long TreeRssKb(const std::set<pid_t> &roots) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(it->path() / "status");
        pid_t pid = std::stoi(name), ppid = 0;
        long kb = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
            if (line.rfind("VmRSS:", 0) == 0) kb = std::stol(line.substr(6));
        }
        parent[pid] = ppid;
        rss[pid] = kb;
    }
    long total = 0;
    for (const auto &[pid, kb] : rss) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (roots.count(p)) {
                total += kb;
                break;
            }
    }
    return total;
}

struct Outcome {
    bool ok = true;
    double cpuS = 0;        // of the fprun processes and what they started
    double peakMb = 0;      // the peak of their summed resident sizes
    std::vector<double> cycles;
    int exchanges = 0;
};

// Runs every argv at once and waits for all, sampling their memory.
Outcome RunAll(const std::vector<std::vector<std::string>> &argvs, const fs::path &dir) {
    Outcome o;
    std::set<pid_t> pids;
    for (size_t i = 0; i < argvs.size(); ++i) {
        const int outFd = fptest::OpenForWriting((dir / ("out" + std::to_string(i))).string());
        const int errFd = fptest::OpenForWriting((dir / ("err" + std::to_string(i))).string());
        pids.insert(fptest::Spawn(argvs[i], {"LC_ALL=C"}, outFd, errFd));
        ::close(outFd);
        ::close(errFd);
    }
    std::atomic<bool> running{true};
    long peakKb = 0;
    std::thread sampler([&] {
        while (running) {
            peakKb = std::max(peakKb, TreeRssKb(pids));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (pid_t pid : pids) {
        int status = 0;
        rusage u{};
        // Bounded by fprun's own: one cycle of one minute and its exchanges.
        while (::wait4(pid, &status, 0, &u) < 0 && errno == EINTR) {
        }
        o.cpuS += Seconds(u.ru_utime) + Seconds(u.ru_stime);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) o.ok = false;
    }
    running = false;
    sampler.join();
    o.peakMb = static_cast<double>(peakKb) / 1024.0;
    return o;
}

double gLoneCycleS = 0, gLoneCpuMs = 0, gLonePeakMb = 0;

enum class Shape { OneRack, SeparateRuns, EarlierRack };

void Measure(benchmark::State &state, Shape shape) {
    const std::string fprun = shape == Shape::EarlierRack
                                  ? fptest::EnvOr("FPRUN_BEFORE", "")
                                  : fptest::EnvOr("FPRUN", (BuildDir() / "console/cli/fprun").string());
    const std::string fpemu = fptest::EnvOr("FPEMU", (BuildDir() / "emulator/fpemu").string());
    if (fprun.empty()) {
        state.SkipWithError("FPRUN_BEFORE names no earlier fprun");
        return;
    }
    const int printers = static_cast<int>(state.range(0));
    const fs::path dir = fs::temp_directory_path() / ("rack_bench_" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::unique_ptr<fptest::EmulatorProcess>> emulators;
        for (int i = 0; i < printers; ++i)
            emulators.push_back(std::make_unique<fptest::EmulatorProcess>(
                fpemu, std::vector<std::string>{"--pace", "--verbose"}, (dir / ("emu" + std::to_string(i))).string()));
        const std::vector<std::string> run{fprun, "--cycles", "1", "--pause", "0", "--no-fiscal", "--fast"};
        std::vector<std::vector<std::string>> argvs;
        if (shape == Shape::SeparateRuns) {
            for (int i = 0; i < printers; ++i) {
                argvs.push_back(run);
                argvs.back().insert(argvs.back().end(), {"--port", emulators[i]->path(), "--junit",
                                                         (dir / ("report" + std::to_string(i) + ".xml")).string()});
            }
        } else {
            argvs.push_back(run);
            argvs.back().insert(argvs.back().end(), {"--junit", (dir / "report0.xml").string()});
            for (const auto &e : emulators) argvs.back().insert(argvs.back().end(), {"--port", e->path()});
        }
        const auto t0 = std::chrono::steady_clock::now();
        Outcome o = RunAll(argvs, dir);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        emulators.clear();  // stopped: their logs are complete
        if (!o.ok) {
            state.SkipWithError("an fprun did not end with 0");
            break;
        }
        for (int i = 0; i < printers; ++i) o.exchanges += Requests(dir / ("emu" + std::to_string(i)));
        for (size_t i = 0; i < argvs.size(); ++i) {
            const std::vector<double> t = SuiteSeconds(dir / ("report" + std::to_string(i) + ".xml"));
            o.cycles.insert(o.cycles.end(), t.begin(), t.end());
        }
        double mean = 0, worst = 0;
        for (double t : o.cycles) mean += t / static_cast<double>(o.cycles.size());
        for (double t : o.cycles) worst = std::max(worst, t);
        const double cpuMs = o.exchanges ? o.cpuS * 1000.0 / o.exchanges : 0;
        if (shape == Shape::OneRack && printers == 1) gLoneCycleS = mean, gLoneCpuMs = cpuMs, gLonePeakMb = o.peakMb;
        state.SetIterationTime(wall);
        state.counters["cycle_s"] = mean;
        state.counters["cycle_s_worst"] = worst;
        state.counters["cycle_vs_lone"] = gLoneCycleS > 0 ? mean / gLoneCycleS : 0;
        state.counters["exchanges"] = o.exchanges;
        state.counters["cpu_ms_per_exchange"] = cpuMs;
        state.counters["cpu_vs_lone"] = gLoneCpuMs > 0 ? cpuMs / gLoneCpuMs : 0;
        state.counters["peak_mb"] = o.peakMb;
        state.counters["peak_vs_lone"] = gLonePeakMb > 0 ? o.peakMb / gLonePeakMb : 0;
    }
    fs::remove_all(dir);
}

void Rack(benchmark::State &state) { Measure(state, Shape::OneRack); }
void SeparateRuns(benchmark::State &state) { Measure(state, Shape::SeparateRuns); }
void EarlierRack(benchmark::State &state) { Measure(state, Shape::EarlierRack); }

BENCHMARK(Rack)->ArgName("printers")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);
BENCHMARK(SeparateRuns)->ArgName("printers")->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(EarlierRack)->ArgName("printers")->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
