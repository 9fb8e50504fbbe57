// What a program that prints receipts through the driver waits for: open a
// fiscal receipt, thirty sale lines, the total, the close - 33 exchanges with
// fpemu on a pseudo-terminal, its bytes paced at the port's speed, with the
// default end of the wait and the fast one. The floor is the sum of the
// exchanges' floors: their bytes on the wire both ways plus the printer
// model's own time. Runs for a few seconds per mode; not part of the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fpdriver.h"
#include "line_floor.h"
#include "state.h"

#include "../tests/e2e/process_util.h"

namespace {

constexpr uint32_t kBaud = 19200;
constexpr int kSales = 30;
constexpr uint32_t kErrorBits = ErrSyntax | ErrBadCommand | ErrDateTime | ErrPrinting | ErrOverflow | ErrNotAllowed |
                                ErrRamCleared | ErrNoPaper | ErrNoFiscalMemory | ErrFmWrite | ErrFmFull |
                                ErrFmWriteLocked | ErrLastZReport | ErrFmLowSpace | ErrChecksum | ErrNak |
                                ErrTimeout | ErrGeneral | ErrFmGeneral;

int failed = 0;
int delivered = 0;
void onResult(RetData *r) {
    ++delivered;
    if (r->ErrorWord & kErrorBits) ++failed;
}

void Receipt() {
    OpenFiscalReceipt(nullptr, onResult, 0, 1, 1);
    for (int i = 0; i < kSales; ++i) RegisterItem(nullptr, onResult, 0, "ITEM", 0xC0, 1.25);
    Total(nullptr, onResult, 0, "", 'P', 50.0);
    CloseFiscalReceipt(nullptr, onResult, 0, 1, 1, 1);
}

void BM_ReceiptPaced(benchmark::State &state) {
    const bool fast = state.range(0) != 0;
    failed = 0;
    const fpbench::LineFloor floor = fpbench::measureFloor(Receipt);
    if (failed) {
        state.SkipWithError("the printer model refused the receipt");
        return;
    }
    const std::string fpemu =
        fptest::EnvOr("FPEMU", (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                "emulator/fpemu")
                                   .string());
    double wallMs = 0;
    fptest::EmulatorProcess printer(fpemu, {"--pace"});
    ::setenv("FPDRIVER_COM18", printer.path().c_str(), 1);
    fp::resetDriverState();
    if (InitFPport(18, static_cast<int>(kBaud)) < 0) {
        state.SkipWithError("cannot open the port");
        return;
    }
    SetFastEnd(fast);
    failed = 0;
    delivered = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Receipt();
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    CloseFPport();
    const double n = static_cast<double>(state.iterations());
    if (failed) state.SkipWithError("the printer refused a command");
    state.counters["exchanges"] = delivered / n;
    state.counters["wall_ms"] = wallMs / n;
    state.counters["line_ms"] = floor.lineMs(kBaud);
    state.counters["floor_ms"] = floor.floorMs(kBaud);
    state.counters["ratio"] = wallMs / n / floor.floorMs(kBaud);
    state.SetLabel(fast ? "paced fpemu, fast end" : "paced fpemu, default end");
}
BENCHMARK(BM_ReceiptPaced)
    ->ArgName("fast")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
