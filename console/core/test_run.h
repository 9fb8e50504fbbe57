// The test run behind the Start button: checks the printer, programs the
// receipt header, runs the cycles of seventeen steps and writes the log.
#pragma once

#include <cstdint>

#include "console_window.h"

namespace fpcore {

// How a run ended, for callers that care (fprun picks its exit code from it;
// the window ignores it).
enum class RunEnd {
    Completed,         // the closing summary was written
    Stopped,           // a stop check found StopRequested ("Тест остановлен")
    Aborted,           // a receipt could not be paid or closed ("Конец теста")
    Refused,           // wrong cycle count or pause: nothing started
    ApplicationEnded,  // failed pre-check or a refused header line: w.Terminate() was called
};

// Button3Click's work, on the calling (GUI) thread. <w> must be the window
// the reply handlers report to; RunTest makes it Form1. The window's message
// queue runs only inside w.ProcessMessages() at the run's stop checks.
// <failureTotal>, when given, receives the total of the closing summary
// (RunErrorCount just before the summary resets it); it is set for a
// completed run only.
// A run asked for while another one is inside a stop check (a Start click
// processed there) does nothing and returns Refused.
RunEnd RunTest(ConsoleWindow &w, int32_t *failureTotal = nullptr);

}  // namespace fpcore
