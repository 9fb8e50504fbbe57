// Button3Click: the checks before anything is printed, the run settings, the
// receipt header, the log frame, the cycles and the closing summary.
#include "test_run.h"

#include <string>

#include "text/cp1251.h"
#include "fpdriver.h"
#include "number_text.h"
#include "run_internal.h"

namespace fpcore {

namespace detail {

using fp::operator""_cp1251;

const char *const kShortRule = "******************************";
const char *const kLongRule = "***********************************";
const char *const kGapLine = " ";

Run::Run(ConsoleWindow &window, int32_t pauseMs)
    : w(window), pause(pauseMs), displayText(MakeDisplayText()) {}

void Run::ReplyLine() {
    const char *text = w.LastResult.ReplyText;
    Log(text ? std::string_view(text) : std::string_view());
}

void Run::Begin(const char *title) {
    w.ErrorCount = 0;
    Log(kShortRule);
    Log(title);
}

void Run::CountFailure() {
    // A run of many cycles against a dead display line adds 2400 a cycle;
    // saturate rather than wrap into a negative total.
    if (w.RunErrorCount < INT32_MAX) ++w.RunErrorCount;
}

void Run::Pause() { w.Sleep(static_cast<uint32_t>(pause)); }

bool Run::StopCheck() {
    w.ProcessMessages();
    if (!w.StopRequested) return true;
    Log("Тест остановлен"_cp1251);
    w.StopRequested = false;
    end = RunEnd::Stopped;
    return false;
}

bool Run::Finish(Ending ending) {
    if (ending != Ending::D) Pause();
    if (ending == Ending::B || ending == Ending::D) Log(kGapLine);
    if (ending != Ending::C) {
        w.RepaintLog();
        w.ScrollLogToEnd();
    }
    return StopCheck();
}

bool Run::Abort(const char *failureLine) {
    Log(failureLine);
    Log("Конец теста"_cp1251);
    CountFailure();
    end = RunEnd::Aborted;
    return false;
}

}  // namespace detail

namespace {

using fp::operator""_cp1251;
using detail::Run;

// Programmed at every start; the I in the first three lines is the Latin I.
const char *const kHeaderLines[8] = {
    "У К Р А I Н А"_cp1251,
    "м. К И I В"_cp1251,
    "АТ \"ВЕКСАН УКРАIНА\""_cp1251,
    "Тел. 371-45-08"_cp1251,
    "", "", "", "",
};

// Guards against a Start click processed inside a running test's stop check.
bool gRunning = false;

struct RunningFlag {
    RunningFlag() { gRunning = true; }
    ~RunningFlag() { gRunning = false; }
};

void QueryDiagnostics(ConsoleWindow &w) {
    w.ErrorCount = 0;
    GetDiagnosticInfo(nullptr, PrinterResults, 0, 1);
    if (w.ErrorCount > 0) w.ShowMessage("Ошибка получения информации"_cp1251);
}

bool FitForTesting(uint32_t errorWord) {
    constexpr uint32_t kMustBeSet = StSerialNumberSet | StFmFormatted | StFiscalNumberSet;
    constexpr uint32_t kMustBeClear = StFiscalOpen | StNonfiscalOpen;
    return (errorWord & kMustBeSet) == kMustBeSet && (errorWord & kMustBeClear) == 0;
}

void LogTitledDateTime(ConsoleWindow &w, const char *title) {
    w.AppendLog(title);
    w.AppendLog("Дата тестирования:"_cp1251);
    w.AppendLog(w.DateTimeLine());
}

}  // namespace

RunEnd RunTest(ConsoleWindow &w, int32_t *failureTotal) {
    if (gRunning) return RunEnd::Refused;
    RunningFlag running;
    Form1 = &w;

    // Pre-query and pre-check, before the settings are even read.
    QueryDiagnostics(w);
    if (!FitForTesting(w.LastResult.ErrorWord)) {
        w.ShowMessage("Фатальная ошибка!"_cp1251);
        w.Terminate();
        return RunEnd::ApplicationEnded;
    }

    const std::optional<int32_t> cycles = ParseWholeNumber(w.CycleText());
    if (!cycles || *cycles < 1) {
        w.ShowMessage("Неверное количество циклов теста"_cp1251);
        return RunEnd::Refused;
    }
    const std::optional<int32_t> pause = ParseWholeNumber(w.PauseText());
    if (!pause || *pause < 0) {
        w.ShowMessage("Неверная величина задержки \n   между командами"_cp1251);
        return RunEnd::Refused;
    }

    w.SetStartEnabled(false);
    w.SetStopEnabled(true);
    w.StopRequested = false;

    QueryDiagnostics(w);  // no second pre-check: the run goes on regardless

    for (int32_t line = 0; line < 8; ++line) {
        w.ErrorCount = 0;
        SetHeaderFooter(nullptr, PrinterResults, 0, line, kHeaderLines[line]);
        if (w.ErrorCount > 0) {  // the handler has shown the printer's error
            w.Terminate();
            return RunEnd::ApplicationEnded;
        }
    }

    w.RunErrorCount = 0;
    LogTitledDateTime(w, "Тест Vexano KL4470M"_cp1251);
    w.AppendLog(detail::kShortRule);

    Run run(w, *pause);
    // 64-bit so that a count of INT32_MAX still ends.
    for (int64_t cycle = 1; cycle <= *cycles; ++cycle) {
        w.AppendLog(detail::kGapLine);
        w.AppendLog(detail::kLongRule);
        w.AppendLog(detail::kLongRule);
        w.AppendLog("Номер прохода теста - "_cp1251 + std::to_string(cycle));
        w.AppendLog(detail::kLongRule);

        // Its outcome is neither judged nor counted: only the handler reports.
        GetStatus(nullptr, PrinterResults, 0, 0);

        run.dateText = w.ClockDateText();
        run.timeText = w.ClockTimeText();

        if (!run.StopCheck() || !detail::RunCycleSteps(run)) return run.end;
    }

    LogTitledDateTime(w, "Конец теста Vexano KL4470M"_cp1251);
    const int32_t total = w.RunErrorCount;
    w.AppendLog("Общее количество ошибок: "_cp1251 + std::to_string(total));
    w.RunErrorCount = 0;
    w.AppendLog(detail::kShortRule);
    w.SetStartEnabled(true);
    w.SetStopEnabled(false);
    if (failureTotal) *failureTotal = total;
    return RunEnd::Completed;
}

}  // namespace fpcore
