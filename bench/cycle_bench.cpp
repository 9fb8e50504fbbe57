// SPDX-License-Identifier: MIT
// One real-time test cycle: fprun against fpemu on a pseudo-terminal, with
// the default end of the wait or fprun --fast, and fpemu unpaced or --pace
// (bytes at the line's 19200 baud). The floor is what the run must wait in
// any case - the timer step's minute, the pauses, with the default wait one
// 130 ms read time-out that ends every exchange, and paced, every byte's
// time on the wire - and the figure of merit is wall time over floor (goal:
// at most 1.02).
// Runs for minutes; not part of the test suite. FPRUN and FPEMU name the
// programs when they are not in the build tree next to this one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/e2e/process_util.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTimerWaitS = 60.0;
constexpr double kReadTimeoutS = 0.130;
constexpr int kPausesPerFullCycle = 15;
constexpr double kBaud = 19200;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

struct LineCount {
    int requests = 0;
    long bytes = 0;  // both ways
};

// From fpemu --verbose: one "request" line per command, and the bytes of
// each direction as hex pairs after "->" or "<-".
LineCount CountLine(const fs::path &emulatorLog) {
    std::ifstream in(emulatorLog);
    LineCount c;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fpemu request ", 0) == 0) ++c.requests;
        if (line.rfind("fpemu -> ", 0) == 0 || line.rfind("fpemu <- ", 0) == 0)
            c.bytes += static_cast<long>((line.size() - 9 + 1) / 3);
    }
    return c;
}

void OneCycle(benchmark::State &state) {
    const std::string fprun = fptest::EnvOr("FPRUN", (BuildDir() / "console/cli/fprun").string());
    const std::string fpemu = fptest::EnvOr("FPEMU", (BuildDir() / "emulator/fpemu").string());
    const int pauseMs = static_cast<int>(state.range(0));
    const bool fast = state.range(1) != 0;
    const bool paced = state.range(2) != 0;
    const fs::path dir = fs::temp_directory_path() / ("cycle_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    for (auto _ : state) {
        std::vector<std::string> emuArgs = {"--verbose"};
        if (paced) emuArgs.push_back("--pace");
        fptest::EmulatorProcess printer(fpemu, emuArgs, (dir / "fpemu.txt").string());
        std::vector<std::string> args = {fprun, "--port", printer.path(), "--cycles", "1", "--pause",
                                         std::to_string(pauseMs)};
        if (fast) args.push_back("--fast");
        const auto start = std::chrono::steady_clock::now();
        const int code =
            fptest::RunToEnd(args, {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printer.Stop();
        state.SetIterationTime(wall);
        if (code != 0) {
            // Keep the logs of a failed run for a look.
            state.SkipWithError(("fprun ended with " + std::to_string(code) + "; logs in " + dir.string()).c_str());
            return;
        }
        const LineCount line = CountLine(dir / "fpemu.txt");
        const double lineS = paced ? line.bytes * 10.0 / kBaud : 0.0;
        const double floor = kTimerWaitS + kPausesPerFullCycle * pauseMs / 1000.0 +
                             (fast ? 0.0 : line.requests * kReadTimeoutS) + lineS;
        state.counters["commands"] = line.requests;
        state.counters["line_s"] = lineS;
        state.counters["wall_s"] = wall;
        state.counters["floor_s"] = floor;
        state.counters["ratio"] = wall / floor;
    }
    fs::remove_all(dir);
}

BENCHMARK(OneCycle)
    ->ArgNames({"pause", "fast", "paced"})
    ->Args({0, 0, 0})
    ->Args({100, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
