/* SPDX-License-Identifier: MIT */
// The printer check that Start runs: it checks that the printer is fit for
// testing, programs the receipt header, runs the cycles of seventeen steps
// and writes the log.
#pragma once

#include <cstdint>
#include <optional>

#include "console_window.h"

namespace fpcore {

// How a check ended, for callers that care (fprun picks its exit code from
// it; the window ignores it).
enum class RunEnd {
    Completed,         // the closing summary was written
    Stopped,           // a stop check found StopRequested ("Тест остановлен")
    Aborted,           // a receipt could not be paid or closed ("Конец теста")
    Refused,           // wrong cycle count or pause: nothing started
    ApplicationEnded,  // failed pre-check or a refused header line: w.Terminate() was called
};

// Runs the check on the calling thread in w.Session(): that session is the
// thread's current one (the handlers report to it) and its driver context
// the thread's selected one while the check runs. The window's message queue
// runs only inside w.ProcessMessages() at the check's stop checks.
// <failureTotal>, when given, receives the total of the closing summary
// (RunErrorCount just before the summary resets it); it is set for a
// completed check only.
// A check asked for in a session whose check is inside a stop check (a
// Start click processed there) does nothing and returns Refused; checks in
// other sessions, on other threads, run side by side.
RunEnd RunPrinterCheck(ConsoleWindow &w, int32_t *failureTotal = nullptr);

// The cycle count and pause as the run reads them from the window's texts;
// nullopt, after the message box the run shows, when either is refused.
// fprun judges them with it before the printer is touched.
struct RunSettingsValues {
    int32_t cycles;
    int32_t pause;
};
std::optional<RunSettingsValues> JudgeRunSettings(ConsoleWindow &w);

}  // namespace fpcore
