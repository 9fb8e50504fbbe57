/* SPDX-License-Identifier: MIT */
// The reply handlers' error table. The handlers themselves are declared in
// console_window.h, next to the window they report to.
#pragma once

#include <cstdint>

namespace fpcore {

// The message of the first error bit of <errorWord> in the handlers' order
// (Windows-1251), or nullptr when none of the twenty error bits is set.
// Printer-state bits never produce a message.
const char *FirstErrorMessage(uint32_t errorWord);

}  // namespace fpcore
