// SPDX-License-Identifier: MIT
// What a program that prints receipts through the driver waits for: open a
// fiscal receipt, thirty sale lines, the total, the close - 33 exchanges with
// fpemu on a pseudo-terminal, its bytes paced at the port's speed, with the
// default end of the wait and the fast one. The floor is the sum of the
// exchanges' floors: their bytes on the wire both ways plus the printer
// model's own time. Runs for a few seconds per mode; not part of the tests.
#include <benchmark/benchmark.h>


#include "fpdriver.h"
#include "line_floor.h"
#include "paced_run.h"

namespace {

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
    failed = 0;
    delivered = 0;
    if (!fpbench::runPaced(state, 18, fast, floor, Receipt)) return;
    if (failed) state.SkipWithError("the printer refused a command");
    // The warm-up receipt is delivered too.
    state.counters["exchanges"] = delivered / (static_cast<double>(state.iterations()) + 1);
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
