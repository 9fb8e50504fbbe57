// SPDX-License-Identifier: MIT
#include "trace_relay.h"

// Windows has no FIFOs to relay to: the driver writes the target itself.
namespace fprun {
std::string RelayTrace(const std::string &path, std::string *) { return path; }
void FinishTraceRelay() {}
}  // namespace fprun
