/* SPDX-License-Identifier: MIT */
// The printer's calendar: seconds of a proleptic Gregorian calendar counted
// like UTC, so that the same arithmetic holds on every system, and the date
// texts the printer reads and writes.
#pragma once

#include <cstdint>
#include <string>

namespace fpemu {

// Local wall-clock time of <epochMs> as calendar seconds (broken-down local
// time read back as if it were UTC), so that printing it with gmtime gives
// the local date and time.
int64_t hostCalendarSeconds(int64_t epochMs);

// "dd-mm-yy hh:mm:ss" for calendar seconds.
std::string formatClock(int64_t calendarSeconds);

// Parses "dd-mm-yy hh:mm" or "dd-mm-yy hh:mm:ss" (hour may have one digit);
// false for anything else or for a date or time that does not exist.
bool parseClock(const std::string &text, int64_t *calendarSeconds);

// "ddmmyy" (blanks around allowed) as calendar seconds at midnight.
bool parseShortDate(const std::string &text, int64_t *calendarSeconds);

}  // namespace fpemu
