// SPDX-License-Identifier: MIT
#include "own_console.h"

namespace fpemu {

bool OwnConsole() { return false; }

void WaitForKey() {}

}  // namespace fpemu
