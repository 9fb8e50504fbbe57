// SPDX-License-Identifier: MIT
// Whether an output is a terminal, which decides the progress line and how
// control characters are shown.
#include <io.h>

#include "cli_window.h"
#include "rack.h"

namespace fprun {

bool IsTerminal(int fd) { return ::_isatty(fd) != 0; }

// The progress line is drawn over a Windows console with blanks, to its
// width (ConsoleColumns), not with the terminal's erase sequence.
bool OutputIsTerminal() { return false; }

}  // namespace fprun
