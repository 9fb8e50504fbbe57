// SPDX-License-Identifier: MIT
// executeCommand: finds the code in the families' tables and runs its
// handler; the status bytes of a state.
#include "printer_model.h"

#include <array>

#include "model_commands.h"

namespace fpemu {
namespace {

constexpr int kLowSpaceMargin = 30;  // Z reports left that trigger the warning

// Every code's entry, by code; null for a code the printer does not know.
const std::array<const model::Command *, 256> &commandTable() {
    static const std::array<const model::Command *, 256> table = [] {
        std::array<const model::Command *, 256> t{};
        for (auto family : {model::displayCommands, model::receiptCommands, model::reportCommands,
                            model::settingsCommands})
            for (const model::Command &c : family()) t[static_cast<uint8_t>(c.code)] = &c;
        return t;
    }();
    return table;
}

}  // namespace

Outcome executeCommand(PrinterState &s, int64_t hostNow, int cmd, const std::string &data) {
    const model::Command *c = cmd >= 0 && cmd < 256 ? commandTable()[static_cast<size_t>(cmd)] : nullptr;
    if (s.noPaper && c && c->prints) return model::refuse(0);
    if (!c) return model::refuse(kErrBadCommand);
    return c->run(model::Request{s, hostNow, hostNow + s.clockOffsetSeconds, cmd, data});
}

std::array<uint8_t, 6> stateStatus(const PrinterState &s, uint32_t errors) {
    uint32_t bits = errors;
    if (s.noPaper) bits |= kErrNoPaper;
    if (s.fiscalOpen) bits |= kStFiscalOpen;
    if (s.nonfiscalOpen || s.serviceOpen) bits |= kStNonfiscalOpen;
    if (s.fiscalNumberSet) bits |= kStFiscalNumberSet;
    if (s.fmFormatted) bits |= kStFmFormatted;
    if (s.serialNumberSet) bits |= kStSerialNumberSet;
    int left = s.fmCapacity - static_cast<int>(s.zRecords.size());
    if (left <= 0) bits |= kErrFmFull;
    else if (left <= kLowSpaceMargin) bits |= kErrFmLowSpace;
    return Emulator::statusBytes(bits);
}

}  // namespace fpemu
