/* SPDX-License-Identifier: MIT */
// Timing commands against fpemu on a pseudo-terminal with its bytes paced at
// the port's speed, and reporting them against their line floor.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fpdriver.h"
#include "line_floor.h"
#include "state.h"

#include "../tests/e2e/process_util.h"

namespace fpbench {

constexpr uint32_t kPacedBaud = 19200;

// Opens COM<com> at kPacedBaud on a fresh `fpemu --pace`, in the fast or the
// default end mode, runs <commands> once per iteration and reports the mean
// wall time with the floor and the ratio. False when the port did not open.
inline bool runPaced(benchmark::State &state, int com, bool fast, const LineFloor &floor,
                     const std::function<void()> &commands) {
    const std::string fpemu =
        fptest::EnvOr("FPEMU", (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                "emulator/fpemu")
                                   .string());
    double wallMs = 0;
    fptest::EmulatorProcess printer(fpemu, {"--pace"});
    ::setenv(("FPDRIVER_COM" + std::to_string(com)).c_str(), printer.path().c_str(), 1);
    fp::resetDriverState();
    if (InitFPport(com, static_cast<int>(kPacedBaud)) < 0) {
        state.SkipWithError("cannot open the port");
        return false;
    }
    SetFastEnd(fast);
    commands();  // warm up
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        commands();
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    CloseFPport();
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / n;
    state.counters["line_ms"] = floor.lineMs(kPacedBaud);
    state.counters["floor_ms"] = floor.floorMs(kPacedBaud);
    state.counters["ratio"] = wallMs / n / floor.floorMs(kPacedBaud);
    state.SetLabel(fast ? "paced fpemu, fast end" : "paced fpemu, default end");
    return true;
}

}  // namespace fpbench
