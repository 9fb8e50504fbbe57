// SPDX-License-Identifier: MIT
// The window's log under a long run: what appending one line costs when the
// log already holds 99 lines and when it holds 99,999, so that a growing log
// shows itself as a growing cost. Offscreen platform; the window is shown,
// so the text layout and the scroll bar work as on a screen.
//
//   Append     AppendLog alone
//   StepLines  AppendLog, ScrollLogToEnd, RepaintLog for every line: an upper
//              bound, as the run scrolls and repaints once per step
//
// The argument is the number of the line appended first; each benchmark
// appends a fixed 500 lines from there, so both sizes measure the same
// number of appends.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <string>

#include "MainForm.h"
#include "offscreen_app.h"
#include "text_cp1251.h"

namespace {

constexpr int kAppends = 500;

const std::string kLine = "Получить диагностическую информацию - успешно";  // UTF-8 here, converted below

std::string Cp1251Line() {
    // The core hands the window Windows-1251 bytes.
    return fpcore::utf8ToCp1251(kLine);
}

// The log control, found by its designer name.
int LogBlocks(const TForm1 &form) {
    return form.findChild<QPlainTextEdit *>(QStringLiteral("RichEdit1"))->document()->blockCount();
}

// A connected-looking window whose log already holds <lines> lines.
void Fill(TForm1 &form, int lines) {
    form.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setEnabled(true);
    form.SelectDefaults();
    const std::string line = Cp1251Line();
    for (int i = 0; i < lines; ++i) form.AppendLog(line);
    form.ScrollLogToEnd();
    QCoreApplication::processEvents();
}

void BM_Append(benchmark::State &state) {
    fpbench::EnsureApplication("log_append_bench");
    TForm1 form;
    Fill(form, static_cast<int>(state.range(0)) - 1);
    const std::string line = Cp1251Line();
    for (auto _ : state) form.AppendLog(line);
    state.counters["lines_at_end"] = static_cast<double>(LogBlocks(form));
}

void BM_StepLines(benchmark::State &state) {
    fpbench::EnsureApplication("log_append_bench");
    TForm1 form;
    Fill(form, static_cast<int>(state.range(0)) - 1);
    const std::string line = Cp1251Line();
    for (auto _ : state) {
        form.AppendLog(line);
        form.ScrollLogToEnd();
        form.RepaintLog();
    }
    state.counters["lines_at_end"] = static_cast<double>(LogBlocks(form));
}

}  // namespace

BENCHMARK(BM_Append)->Arg(100)->Arg(100000)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepLines)->Arg(100)->Arg(100000)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
