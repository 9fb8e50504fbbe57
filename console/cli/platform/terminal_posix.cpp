// SPDX-License-Identifier: MIT
// Whether an output is a terminal, which decides the progress line and how
// control characters are shown.
#include <unistd.h>

#include "cli_window.h"
#include "rack.h"

namespace fprun {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool OutputIsTerminal() { return ::isatty(1) == 1; }

}  // namespace fprun
