/* SPDX-License-Identifier: MIT */
// Inside the printer model: the command handlers by family, and what they
// share. Each family lists its codes in a table; executeCommand looks the
// code up in them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fpdriver.h"
#include "model_calendar.h"
#include "model_text.h"
#include "printer_model.h"

namespace fpemu::model {

// One request as a handler sees it.
struct Request {
    PrinterState &s;
    int64_t hostNow;  // the host's clock, calendar seconds
    int64_t now;      // the printer's clock: hostNow plus the state's offset
    int cmd;
    const std::string &data;
};

using Handler = Outcome (*)(const Request &);

struct Command {
    int code;
    bool prints;  // puts something on paper: refused with the paper out
    Handler run;
};

// The families, each in its own file.
std::span<const Command> displayCommands();   // customer display
std::span<const Command> receiptCommands();   // receipts, paper, header, cash
std::span<const Command> reportCommands();    // clock, closures, fiscal memory
std::span<const Command> settingsCommands();  // diagnostics, status, settings

// Longest texts the printer keeps.
inline constexpr size_t kDisplayWidth = 20;
inline constexpr size_t kHeaderWidth = 38;
inline constexpr int64_t kMaxReceiptCents = 999999999;  // 9 999 999.99

inline Outcome refuse(uint32_t bits) { return Outcome{std::string(), bits | kErrGeneral, false}; }
inline Outcome syntax() { return refuse(kErrSyntax); }
inline Outcome notAllowed() { return refuse(kErrNotAllowed); }
inline Outcome ok(std::string data = std::string()) { return Outcome{std::move(data), 0, true}; }

inline bool anyReceiptOpen(const PrinterState &s) { return s.fiscalOpen || s.nonfiscalOpen || s.serviceOpen; }
inline bool fiscalised(const PrinterState &s) { return s.serialNumberSet && s.fmFormatted && s.fiscalNumberSet; }

}  // namespace fpemu::model
