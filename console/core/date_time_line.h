/* SPDX-License-Identifier: MIT */
// The log's date-and-time line, one way for every host: the short date, a
// blank and the long time of the user's settings (the date alone at exactly
// midnight), in Windows-1251. On Windows the settings are the user's
// regional format (GetDateFormatEx / GetTimeFormatEx); elsewhere the C
// library's locale (strftime's %x and %X), which QCoreApplication and fprun
// both take from the environment.
#pragma once

#include <ctime>
#include <string>

namespace fpcore {

std::string DateTimeLine(const std::tm &local);
// The same for now.
std::string DateTimeLineNow();

// <t> in the local time zone (thread-safe, unlike std::localtime).
std::tm LocalTime(std::time_t t);

}  // namespace fpcore
