/* SPDX-License-Identifier: MIT */
// Windows-1251 <-> UTF-8 for the edges of the console: the Qt window shows
// Unicode, fprun writes UTF-8 to the terminal, and the log file and the
// driver take Windows-1251.
#pragma once

#include <string>
#include <string_view>

namespace fpcore {

std::string cp1251ToUtf8(std::string_view text);
// Characters without a Windows-1251 form become '?'.
std::string utf8ToCp1251(std::string_view text);

}  // namespace fpcore
