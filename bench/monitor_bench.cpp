// SPDX-License-Identifier: MIT
// What the exchange monitor costs: one cycle through the Qt window against
// fpemu on a pseudo-terminal, its exchanges timed with the monitor taking
// the trace (its page shown, so that the lines are laid out and painted)
// and with the trace off, side by side in one run; the figure is the ratio
// of the two (goal: at most 1.01). The pauses and the timer's minute are
// left out (they would only dilute the figure), and the wait ends at the
// reply (FPDRIVER_FAST), so that the exchanges are as short as they get;
// fpemu paces its bytes at the line's 19200 baud, as a printer does.
//
// Cycles20 runs twenty cycles with the monitor shown and reports the
// process's resident memory after the first and after the twentieth: the
// monitor keeps a bounded number of lines, so the two stay close.
//
// Runs for a minute or two; not part of the test suite. FPEMU names the
// emulator when it is not in the build tree next to this one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTabWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/e2e/process_util.h"
#include "MainForm.h"
#include "offscreen_app.h"
#include "fpdriver.h"

namespace {

namespace fs = std::filesystem;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }


long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A window connected to a fresh fpemu, ready to run: pause 0, no fiscal
// receipts, no waiting in the pauses.
struct Bench {
    explicit Bench(bool monitorShown)
        : printer(fptest::EnvOr("FPEMU", (BuildDir() / "emulator/fpemu").string()), {"--pace"}) {
        qputenv("FPDRIVER_COM1", QByteArray::fromStdString(printer.path()));
        qputenv("FPDRIVER_FAST", "1");
        form.MessageHook = [](const QString &) {};
        form.SleepHook = [](uint32_t) {};
        form.SelectDefaults();
        form.ToggleConnection();
        if (!monitorShown) FPSetTraceHandler(nullptr, nullptr);
        form.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(monitorShown ? 2 : 0);
        form.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("0"));
        form.findChild<QCheckBox *>(QStringLiteral("CheckBox1"))->setChecked(true);
        QCoreApplication::processEvents();
    }
    ~Bench() {
        if (form.IsConnected()) form.ToggleConnection();
    }
    double Cycle() {
        const auto start = std::chrono::steady_clock::now();
        form.StartRun();
        form.DrainMonitor();
        QCoreApplication::processEvents();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    fptest::EmulatorProcess printer;
    TForm1 form;
};

void BM_CycleExchanges(benchmark::State &state) {
    fpbench::EnsureApplication("monitor_bench");
    const bool monitor = state.range(0) != 0;
    Bench bench(monitor);
    if (!bench.form.IsConnected()) {
        state.SkipWithError("the port did not open");
        return;
    }
    for (auto _ : state) state.SetIterationTime(bench.Cycle());
    state.counters["monitor_lines"] = static_cast<double>(bench.form.MonitorLines().Lines().size());
}
BENCHMARK(BM_CycleExchanges)->ArgName("monitor")->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_Cycles20(benchmark::State &state) {
    fpbench::EnsureApplication("monitor_bench");
    Bench bench(true);
    long afterFirst = 0;
    for (auto _ : state) {
        for (int cycle = 1; cycle <= 20; ++cycle) {
            bench.Cycle();
            if (cycle == 1) afterFirst = ResidentKb();
        }
    }
    state.counters["rss_kb_after_1"] = static_cast<double>(afterFirst);
    state.counters["rss_kb_after_20"] = static_cast<double>(ResidentKb());
    state.counters["monitor_lines"] = static_cast<double>(bench.form.MonitorLines().Lines().size());
}
BENCHMARK(BM_Cycles20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
