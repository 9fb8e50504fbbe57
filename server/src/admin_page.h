// SPDX-License-Identifier: MIT
#pragma once
#include <string>
namespace fpserve {
// The admin page: plain HTML and script, no build step.
const std::string &adminPage();
}  // namespace fpserve
