// SPDX-License-Identifier: MIT
#include "win_console.h"

// Elsewhere the terminal takes UTF-8 as it is and Ctrl+C is a signal.
namespace fprun {
void UseConsoleText() {}
int ConsoleColumns(int) { return 0; }
void InstallConsoleStopHandler(void (*)(ConsoleStop), int (*)()) {}
}  // namespace fprun
