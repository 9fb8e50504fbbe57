// SPDX-License-Identifier: MIT
// A rack from one fprun: 1, 4, 8 and 16 printers, each a paced fpemu on a
// pseudo-terminal (bytes at 19200 baud), one cycle without the fiscal part,
// no pause, fprun --fast. Per N: the cycle time per printer (each printer's
// testsuite time in the JUnit report; mean and worst) and the CPU time of
// fprun and its children per exchange (the exchanges counted by the
// emulators), each also against the lone printer's.
// About seventy seconds per N (the timer step waits a real minute); not part
// of the test suite. FPRUN and FPEMU name the programs when they are not in
// the build tree next to this one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/e2e/process_util.h"

namespace {

namespace fs = std::filesystem;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

double CpuSecondsOfChildren() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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

double gLoneCycleS = 0, gLoneCpuMs = 0;

void Rack(benchmark::State &state) {
    const std::string fprun = fptest::EnvOr("FPRUN", (BuildDir() / "console/cli/fprun").string());
    const std::string fpemu = fptest::EnvOr("FPEMU", (BuildDir() / "emulator/fpemu").string());
    const int printers = static_cast<int>(state.range(0));
    const fs::path dir = fs::temp_directory_path() / ("rack_bench_" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::unique_ptr<fptest::EmulatorProcess>> emulators;
        for (int i = 0; i < printers; ++i)
            emulators.push_back(std::make_unique<fptest::EmulatorProcess>(
                fpemu, std::vector<std::string>{"--pace", "--verbose"}, (dir / ("emu" + std::to_string(i))).string()));
        std::vector<std::string> argv{fprun, "--cycles", "1", "--pause", "0", "--no-fiscal", "--fast", "--junit",
                                      (dir / "report.xml").string()};
        for (const auto &e : emulators) argv.insert(argv.end(), {"--port", e->path()});
        // One --port is the lone printer's plain run, the baseline.
        const double cpu0 = CpuSecondsOfChildren();
        const auto t0 = std::chrono::steady_clock::now();
        const int code = fptest::RunToEnd(argv, {"LC_ALL=C"}, (dir / "out").string(), (dir / "err").string());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSecondsOfChildren() - cpu0;
        emulators.clear();  // stopped: their logs are complete
        if (code != 0) {
            state.SkipWithError(("fprun ended with " + std::to_string(code)).c_str());
            break;
        }
        int exchanges = 0;
        for (int i = 0; i < printers; ++i) exchanges += Requests(dir / ("emu" + std::to_string(i)));
        const std::vector<double> cycles = SuiteSeconds(dir / "report.xml");
        double mean = 0, worst = 0;
        for (double t : cycles) mean += t / static_cast<double>(cycles.size());
        for (double t : cycles) worst = std::max(worst, t);
        const double cpuMs = exchanges ? cpu * 1000.0 / exchanges : 0;
        if (printers == 1) gLoneCycleS = mean, gLoneCpuMs = cpuMs;
        state.SetIterationTime(wall);
        state.counters["cycle_s"] = mean;
        state.counters["cycle_s_worst"] = worst;
        state.counters["cycle_vs_lone"] = gLoneCycleS > 0 ? mean / gLoneCycleS : 0;
        state.counters["exchanges"] = exchanges;
        state.counters["cpu_ms_per_exchange"] = cpuMs;
        state.counters["cpu_vs_lone"] = gLoneCpuMs > 0 ? cpuMs / gLoneCpuMs : 0;
    }
    fs::remove_all(dir);
}

BENCHMARK(Rack)->ArgName("printers")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
