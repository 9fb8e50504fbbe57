// SPDX-License-Identifier: MIT
// The C library's locale, as far as the clock's texts need it.
#pragma once

namespace fprun {

// Whether strftime writes UTF-8 in the current locale (month names, say),
// so that its text is converted before it joins the Windows-1251 log.
// Always false on Windows, whose C library writes the ANSI code page.
bool LocaleIsUtf8();

}  // namespace fprun
