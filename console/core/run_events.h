/* SPDX-License-Identifier: MIT */
// What a printer check tells its host besides the log: typed events, in the
// order they happen, each delivered next to the log lines the run writes
// (ConsoleWindow::OnRunEvent). Reports (JUnit, fprun's live progress, a rack
// of printers) are built from these, never from the log's texts.
//
// The steps of a cycle are listed here once, with their titles as the log
// shows them; the run and every report take them from this table.
#pragma once

#include <cstdint>
#include <string_view>

#include "printer_check.h"

namespace fpcore {

// One step of a cycle, numbered 1..kCycleSteps in run order.
struct CycleStep {
    int number;
    const char *title;  // Windows-1251, as logged
    bool fiscal;        // left out by the no-fiscal option
};
inline constexpr int kCycleSteps = 17;
// The step numbered <number>; nullptr outside 1..kCycleSteps.
const CycleStep *FindCycleStep(int number);

enum class RunEventKind {
    CycleStarted,   // cycle
    StepStarted,    // cycle, step (its title is the table's)
    CommandSent,    // cycle, step, code, name, data: one exchange came back
    CommandFailed,  // cycle, step, code, name, errorWord, box: the handler reported it
    FailureLogged,  // cycle, step, text: the step's failure line (Windows-1251)
    StepSkipped,    // cycle, step, skip: the step was left out
    StepEnded,      // cycle, step, failures: the failures counted in it
    RunEnded,       // end, failures (the run's total), cycle (cycles begun),
                    // code, name, errorWord: the last exchange
};

enum class SkipReason {
    None,
    NoFiscal,  // the no-fiscal option leaves it out
};

// Texts point into the run's own buffers or static tables: valid during the
// call only (copy what is kept).
struct RunEvent {
    RunEventKind kind = RunEventKind::CycleStarted;
    int64_t cycle = 0;  // 1-based; 0 before the first cycle
    int step = 0;       // 1..kCycleSteps; 0 outside a step
    int32_t code = 0;
    std::string_view name;  // the command's name (Windows-1251)
    std::string_view data;  // the data text sent (Windows-1251)
    uint32_t errorWord = 0;
    std::string_view box;   // the handler's error text (Windows-1251); shown unless the handler is quiet
    std::string_view text;  // FailureLogged: the failure line
    SkipReason skip = SkipReason::None;
    int32_t failures = 0;   // StepEnded: the step's; RunEnded: the run's total
    RunEnd end = RunEnd::Completed;
};

// Stable names for the kinds (for the line protocol and for diagnostics).
const char *RunEventKindName(RunEventKind kind);

}  // namespace fpcore
