// SPDX-License-Identifier: MIT
#include "run_rules.h"

#include "console_window.h"

namespace fpcore {

// Stop swaps the two buttons and raises StopRequested without waiting for the check;
// TForm1::Sleep, for one, returns early on seeing the flag.
void RunRules::Stop(ConsoleWindow &w) {
    w.SetStopEnabled(false);
    w.SetStartEnabled(true);
    w.State().StopRequested = true;
}

const char *const kAboutLines[kAboutLineCount] = {
    "",
    "",
    "",
    "QOLVAN26 ver. 1.0",
    "18.04.2006",
    "",
    "Разработка: группа сервисного программного обеспечения",
    "",
    "",
    "Вексан Украина",
};

}  // namespace fpcore
