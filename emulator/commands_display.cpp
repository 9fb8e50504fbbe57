// SPDX-License-Identifier: MIT
// The customer display: two lines of 20 characters.
#include "model_commands.h"

namespace fpemu::model {
namespace {

Outcome clear(const Request &r) {
    r.s.display = {};
    return ok();
}

// Index 0 is the lower line and index 1 the upper, throughout this file.
Outcome lower(const Request &r) {
    r.s.display[0] = cut(r.data, kDisplayWidth);
    return ok();
}

Outcome upper(const Request &r) {
    r.s.display[1] = cut(r.data, kDisplayWidth);
    return ok();
}

// Takes the time from the request and leaves the upper line as it was.
Outcome dateTime(const Request &r) {
    r.s.display[0] = formatClock(r.now);
    return ok();
}

// Over both lines: upper first.
Outcome freeText(const Request &r) {
    r.s.display[1] = cut(r.data, kDisplayWidth);
    // Of 25 characters the last 5 land here; with 20 or fewer the line is emptied. The size test
    // also keeps substr() from throwing on text shorter than the width.
    r.s.display[0] = r.data.size() > kDisplayWidth ? cut(r.data.substr(kDisplayWidth), kDisplayWidth) : std::string();
    return ok();
}

constexpr Command kCommands[] = {
    {FP_CMD_CLEAR_DISPLAY, false, clear},
    {FP_CMD_DISPLAY_LOWER, false, lower},
    {FP_CMD_DISPLAY_UPPER, false, upper},
    {FP_CMD_DISPLAY_DATE_TIME, false, dateTime},
    {FP_CMD_DISPLAY_FREE_TEXT, false, freeText},
};

}  // namespace

std::span<const Command> displayCommands() { return kCommands; }

}  // namespace fpemu::model
