// One real-time test cycle: fprun against fpemu on a pseudo-terminal.
// The floor is what the run must wait in any case - the timer step's minute,
// the pauses, and one 130 ms read time-out that ends every exchange - and
// the figure of merit is wall time over floor (goal: at most 1.02).
// Runs for minutes; not part of the test suite. FPRUN and FPEMU name the
// programs when they are not in the build tree next to this one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/e2e/process_util.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTimerWaitS = 60.0;
constexpr double kReadTimeoutS = 0.130;
constexpr int kPausesPerFullCycle = 15;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

int CountRequests(const fs::path &emulatorLog) {
    std::ifstream in(emulatorLog);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("fpemu request ", 0) == 0) ++n;
    return n;
}

void OneCycle(benchmark::State &state) {
    const std::string fprun = fptest::EnvOr("FPRUN", (BuildDir() / "console/cli/fprun").string());
    const std::string fpemu = fptest::EnvOr("FPEMU", (BuildDir() / "emulator/fpemu").string());
    const int pauseMs = static_cast<int>(state.range(0));
    const fs::path dir = fs::temp_directory_path() / ("cycle_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    for (auto _ : state) {
        fptest::EmulatorProcess printer(fpemu, {"--verbose"}, (dir / "fpemu.txt").string());
        const auto start = std::chrono::steady_clock::now();
        const int code = fptest::RunToEnd({fprun, "--port", printer.path(), "--cycles", "1", "--pause",
                                           std::to_string(pauseMs)},
                                          {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printer.Stop();
        state.SetIterationTime(wall);
        if (code != 0) {
            state.SkipWithError(("fprun ended with " + std::to_string(code)).c_str());
            break;
        }
        const int requests = CountRequests(dir / "fpemu.txt");
        const double floor = kTimerWaitS + kPausesPerFullCycle * pauseMs / 1000.0 + requests * kReadTimeoutS;
        state.counters["commands"] = requests;
        state.counters["wall_s"] = wall;
        state.counters["floor_s"] = floor;
        state.counters["ratio"] = wall / floor;
    }
    fs::remove_all(dir);
}

BENCHMARK(OneCycle)->Arg(0)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
