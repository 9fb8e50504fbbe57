// SPDX-License-Identifier: MIT
// The check's frame: the checks before anything is printed, the run
// settings, the receipt header, the log frame, the cycles and the closing
// summary.
#include "printer_check.h"

#include <string>

#include "text/cp1251.h"
#include "fpdriver.h"
#include "number_text.h"
#include "check_run.h"
#include "handlers.h"
#include "run_events.h"

namespace fpcore {

class RunningScope {
public:
    explicit RunningScope(RunSession &session) : session_(session) { session_.running_ = true; }
    ~RunningScope() { session_.running_ = false; }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;

private:
    RunSession &session_;
};

namespace detail {

using fp::operator""_cp1251;

const char *const kShortRule = "******************************";
const char *const kLongRule = "***********************************";
const char *const kGapLine = " ";

Run::Run(ConsoleWindow &window, ConsoleState &shared, int32_t pauseMs)
    : w(window), state(shared), pause(pauseMs), displayText(MakeDisplayText()) {}

void Run::ReplyLine() {
    const char *text = state.LastResult.ReplyText;
    Log(text ? std::string_view(text) : std::string_view());
}

void Run::Begin(int number) {
    EndStep();
    Log(kShortRule);
    Log(FindCycleStep(number)->title);
    step = number;
    errorsAtStepStart_ = state.RunErrorCount;
    RunEvent e;
    e.kind = RunEventKind::StepStarted;
    Emit(e);
}

void Run::EndStep() {
    if (step == 0) return;
    RunEvent e;
    e.kind = RunEventKind::StepEnded;
    e.failures = state.RunErrorCount - errorsAtStepStart_;
    Emit(e);
    step = 0;
}

void Run::Skip(int number, SkipReason why) {
    RunEvent e;
    e.kind = RunEventKind::StepSkipped;
    e.step = number;
    e.skip = why;
    Emit(e);
}

void Run::Emit(RunEvent event) {
    event.cycle = cycle;
    if (event.step == 0) event.step = step;
    w.OnRunEvent(event);
}

RunEvent Run::FailureEvent(const char *line) {
    RunEvent e;
    e.kind = RunEventKind::FailureLogged;
    e.text = line;
    return e;
}

// The handler has copied the exchange's record into LastResult.
void Run::CommandDone(bool failed) {
    const RetData &result = state.LastResult;
    RunEvent e;
    e.kind = RunEventKind::CommandSent;
    e.code = result.CmdCode;
    e.name = result.CmdName ? std::string_view(result.CmdName) : std::string_view();
    e.data = result.SentData ? std::string_view(result.SentData) : std::string_view();
    e.errorWord = result.ErrorWord;
    Emit(e);
    if (!failed) return;
    e.kind = RunEventKind::CommandFailed;
    const char *box = FirstErrorMessage(result.ErrorWord);
    e.box = box ? std::string_view(box) : std::string_view();
    Emit(e);
}

void Run::CountFailure() {
    // A run of many cycles against a dead display line adds 2400 a cycle;
    // saturate rather than wrap into a negative total.
    if (state.RunErrorCount < INT32_MAX) ++state.RunErrorCount;
}

void Run::Pause() { w.Sleep(static_cast<uint32_t>(pause)); }

void Run::Refresh() {
    w.RepaintLog();
    w.ScrollLogToEnd();
}

bool Run::StopCheck() {
    w.ProcessMessages();
    if (!state.StopRequested) return true;
    Log("Тест остановлен"_cp1251);
    state.StopRequested = false;
    end = RunEnd::Stopped;
    return false;
}

bool Run::Finish(Ending ending) {
    if (ending != Ending::GapWithoutPause) Pause();
    if (ending == Ending::PauseAndGap || ending == Ending::GapWithoutPause) Log(kGapLine);
    if (ending != Ending::PauseOnly) Refresh();
    return StopCheck();
}

bool Run::Abort(const char *failureLine) {
    Log(failureLine);
    Emit(FailureEvent(failureLine));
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

void QueryDiagnostics(ConsoleWindow &w, ConsoleState &state) {
    if (SendFailed(state, [] { GetDiagnosticInfo(nullptr, PrinterResults, 0, 1); }))
        w.ShowMessage("Ошибка получения информации"_cp1251);
}

bool FitForTesting(uint32_t errorWord) {
    constexpr uint32_t kMustBeSet = StSerialNumberSet | StFmFormatted | StFiscalNumberSet;
    constexpr uint32_t kMustBeClear = StFiscalOpen | StNonfiscalOpen;
    return (errorWord & kMustBeSet) == kMustBeSet && (errorWord & kMustBeClear) == 0;
}

// The host hears how the run ended, with the run's failure total, the
// number of cycles begun and the last exchange (what a refused start
// stumbled on), and gets <end> back.
RunEnd Ended(ConsoleWindow &w, RunEnd end, int32_t failures, int64_t cycles) {
    const RetData &last = w.State().LastResult;
    RunEvent e;
    e.kind = RunEventKind::RunEnded;
    e.end = end;
    e.failures = failures;
    e.cycle = cycles;
    e.code = last.CmdCode;
    e.name = last.CmdName ? std::string_view(last.CmdName) : std::string_view();
    e.errorWord = last.ErrorWord;
    w.OnRunEvent(e);
    return end;
}

void LogTitledDateTime(ConsoleWindow &w, const char *title) {
    w.AppendLog(title);
    w.AppendLog("Дата тестирования:"_cp1251);
    w.AppendLog(w.DateTimeLine());
}

}  // namespace

std::optional<RunSettingsValues> JudgeRunSettings(ConsoleWindow &w) {
    const std::optional<int32_t> cycles = ParseWholeNumber(w.CycleText());
    if (!cycles || *cycles < 1) {
        w.ShowMessage("Неверное количество циклов теста"_cp1251);
        return std::nullopt;
    }
    const std::optional<int32_t> pause = ParseWholeNumber(w.PauseText());
    if (!pause || *pause < 0) {
        w.ShowMessage("Неверная величина задержки \n   между командами"_cp1251);
        return std::nullopt;
    }
    return RunSettingsValues{*cycles, *pause};
}

namespace {

// The receipt header, programmed at every start; false when the printer
// refused a line (the handler has shown its error).
bool SendHeaderLines(ConsoleState &state) {
    for (int32_t line = 0; line < 8; ++line)
        if (SendFailed(state, [line] { SetHeaderFooter(nullptr, PrinterResults, 0, line, kHeaderLines[line]); }))
            return false;
    return true;
}

// One cycle's banner and steps; false when the run ends in it (run.end says how).
bool RunCycle(Run &run, int64_t cycle) {
    ConsoleWindow &w = run.w;
    w.AppendLog(detail::kGapLine);
    w.AppendLog(detail::kLongRule);
    w.AppendLog(detail::kLongRule);
    w.AppendLog("Номер прохода теста - "_cp1251 + std::to_string(cycle));
    w.AppendLog(detail::kLongRule);
    run.cycle = cycle;
    RunEvent started;
    started.kind = RunEventKind::CycleStarted;
    run.Emit(started);

    // Its outcome is neither judged nor counted: only the handler reports.
    GetStatus(nullptr, PrinterResults, 0, 0);

    run.dateText = w.ClockDateText();
    run.timeText = w.ClockTimeText();

    const bool goOn = run.StopCheck() && detail::RunCycleSteps(run);
    run.EndStep();
    return goOn;
}

// The closing summary of a run that went through every cycle.
RunEnd Completed(ConsoleWindow &w, int64_t cycles, int32_t *failureTotal) {
    ConsoleState &state = w.State();
    LogTitledDateTime(w, "Конец теста Vexano KL4470M"_cp1251);
    const int32_t total = state.RunErrorCount;
    w.AppendLog("Общее количество ошибок: "_cp1251 + std::to_string(total));
    state.RunErrorCount = 0;
    w.AppendLog(detail::kShortRule);
    w.SetStartEnabled(true);
    w.SetStopEnabled(false);
    if (failureTotal) *failureTotal = total;
    return Ended(w, RunEnd::Completed, total, cycles);
}

}  // namespace

RunEnd RunPrinterCheck(ConsoleWindow &w, int32_t *failureTotal) {
    RunSession &session = w.Session();
    // A Start click processed inside this session's own stop check.
    if (session.Running()) return RunEnd::Refused;
    RunningScope running(session);
    SessionScope current(session);
    ConsoleState &state = w.State();

    // Pre-query and pre-check, before the settings are even read.
    QueryDiagnostics(w, state);
    if (!FitForTesting(state.LastResult.ErrorWord)) {
        w.ShowMessage("Фатальная ошибка!"_cp1251);
        w.Terminate();
        return Ended(w, RunEnd::ApplicationEnded, 0, 0);
    }

    const std::optional<RunSettingsValues> settings = JudgeRunSettings(w);
    if (!settings) return Ended(w, RunEnd::Refused, 0, 0);

    w.SetStartEnabled(false);
    w.SetStopEnabled(true);
    state.StopRequested = false;

    QueryDiagnostics(w, state);  // no second pre-check: the run goes on regardless

    if (!SendHeaderLines(state)) {
        w.Terminate();
        return Ended(w, RunEnd::ApplicationEnded, 0, 0);
    }

    state.RunErrorCount = 0;
    LogTitledDateTime(w, "Тест Vexano KL4470M"_cp1251);
    w.AppendLog(detail::kShortRule);

    Run run(w, state, settings->pause);
    // 64-bit so that a count of INT32_MAX still ends.
    for (int64_t cycle = 1; cycle <= settings->cycles; ++cycle)
        if (!RunCycle(run, cycle)) return Ended(w, run.end, state.RunErrorCount, cycle);
    return Completed(w, settings->cycles, failureTotal);
}

}  // namespace fpcore
