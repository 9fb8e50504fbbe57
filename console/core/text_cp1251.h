/* SPDX-License-Identifier: MIT */
// Windows-1251 <-> UTF-8 for the edges of the console: the Qt window shows
// Unicode, fprun writes UTF-8 to the terminal, and the log file and the
// driver take Windows-1251. The shared code-page module converts.
#pragma once

#include "text/codepage.h"

namespace fpcore {

// The unassigned byte 98h becomes U+FFFD.
using fp::text::cp1251ToUtf8;
// Characters without a Windows-1251 form become '?'.
using fp::text::utf8ToCp1251;

}  // namespace fpcore
