// The printer's command interpreter: what each command code does to the
// printer's state and what it answers. Framing, resends and faults are the
// Emulator's business; this is the printer behind them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emulator.h"

namespace fpemu {

struct Outcome {
    std::string data;        // reply text (CP866)
    uint32_t errors = 0;     // ErrorWord error bits to report
    bool applied = true;     // false: refused, the state is unchanged
};

// Carries out one request. <hostNow> is the host's local time as seconds of
// a calendar counted like UTC (see hostCalendarSeconds); the printer's clock
// is that plus the state's offset.
Outcome executeCommand(PrinterState &state, int64_t hostNow, int cmd, const std::string &data);

// The status bytes for the state plus the given error bits.
std::array<uint8_t, 6> stateStatus(const PrinterState &state, uint32_t errors);

// Local wall-clock time of <epochMs> as calendar seconds (broken-down local
// time read back as if it were UTC), so that printing it with gmtime gives
// the local date and time.
int64_t hostCalendarSeconds(int64_t epochMs);

// "dd-mm-yy hh:mm:ss" for calendar seconds.
std::string formatClock(int64_t calendarSeconds);

// Parses "dd-mm-yy hh:mm" or "dd-mm-yy hh:mm:ss" (hour may have one digit);
// false for anything else or for a date or time that does not exist.
bool parseClock(const std::string &text, int64_t *calendarSeconds);

// Amounts: [+-]digits[.digits], rounded to cents; false for anything else.
bool parseAmount(const std::string &text, int64_t *cents);
std::string formatAmount(int64_t cents);

}  // namespace fpemu
