// SPDX-License-Identifier: MIT
#include "output_target.h"

namespace fprun {

// The path is not looked at, so even a missing file gets no refusal.
std::optional<std::string> WriteRefusal(const std::string &) { return std::nullopt; }

std::optional<std::string> HoldFifoReader(const std::string &) { return std::nullopt; }

}  // namespace fprun
