// SPDX-License-Identifier: MIT
// Opening a printer's port by the name the command line gives, and ending an
// exchange that another thread runs: the two driver calls the gateway needs
// beyond the command functions.
#pragma once

#include <string>
#include <vector>

#include "fpdriver.h"

namespace fpserve {

// Called once, before any worker thread starts, with every port name.
void preparePortNames(const std::vector<std::string> &names);
// Opens <name> on the calling thread's current context; the handle or -1.
int openPortByName(const std::string &name, int speed);
// Ends the exchange running on <ctx> from another thread.
void cancelContext(FPContext ctx);

}  // namespace fpserve
