/* SPDX-License-Identifier: MIT */
// The printer's command interpreter: what each command code does to the
// printer's state and what it answers. Framing, resends and faults are the
// Emulator's business; this is the printer behind them. The handlers live
// by family in commands_*.cpp, the texts in model_text, the calendar in
// model_calendar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "emulator.h"
#include "model_calendar.h"
#include "model_text.h"

namespace fpemu {

// What each code answers (amounts with two decimals; a refusal answers an
// empty text with ErrGeneral and ErrNotAllowed, ErrSyntax or ErrBadCommand):
//   33/35/47/63/100  display: clear, lower, upper, clock on the lower line,
//                    free text over both (upper first); lines cut at 20
//   38/39  open/close non-fiscal: the receipt number; 42 a line inside it
//   43     digit+text header/footer line (38 chars), P+4 flags, H+flag;
//          I+digit reads a line back; not with a receipt open
//   44     0..99 lines
//   48     "op,password,..." opens a fiscal receipt: "receipt,fiscal receipt"
//   49/52  text TAB group price[*qty]: sale (52 shows it too); not after payment
//   51     subtotal: the receipt total
//   53     text TAB [type][amount] payment: D+amount still due or R+change
//   54/55  in a fiscal receipt; 56 closes it once paid: "receipt,fiscal receipt"
//   75/84/77  service receipt (D or P[,tail]): numbers as the non-fiscal one
//   70     cash in (+) or out (-): "drawer,day in,day out"; out beyond the drawer refused
//   61     "dd-mm-yy hh:mm[:ss]" sets the clock; 62 "dd-mm-yy hh:mm:ss"
//   69     0/1 Z report, 2/3 X report (optional N): "number,day total,A,B,C,D"
//   64/66  last / numbered Z: "number,total,dd-mm-yy hh:mm"
//   65/67  day taxes A..D / "total,A,B,C,D"; 68 free Z records; 110
//          "receipts,day total,cash in,cash out,Z count"; 76 "open,items,total,paid"
//   79/95  Z totals by date (ddmmyy) / number range: "count,total"
//   73/94/88/71  prints: empty; 89 T|blank: test records written
//   74 W|X: empty; 90 [0|1]: "KL4470M 3.50 18-04-06 1A2B,options,country,serial,FM number"
//   50 P+rates; 97 rates; 96 sets four rates (closed day); 83 get/set
//   "mul,dec,currency,groups"; 98/99 tax number; 91 country,serial (once);
//   87 FM number, 72 fiscalisation (both before fiscalisation only)
// Fiscal work (48, Z reports) needs serial number, formatted fiscal memory
// and fiscal number. With the paper out, commands that print are refused.

// The printer's identity, as its diagnostics report and print it.
inline constexpr char kModelName[] = "KL4470M";
inline constexpr char kFirmwareVersion[] = "3.50";
inline constexpr char kFirmwareDate[] = "18-04-06";
inline constexpr char kFirmwareChecksum[] = "1A2B";

// The tax contained in a gross amount at a rate in hundredths of a percent
// (prices include the tax), rounded to the nearest cent.
inline int64_t includedTaxCents(int64_t grossCents, int rateHundredths) {
    const int64_t rate = rateHundredths;
    return rate == 0 ? 0 : (grossCents * rate + (10000 + rate) / 2) / (10000 + rate);
}

struct Outcome {
    std::string data;        // reply text (CP866)
    uint32_t errors = 0;     // ErrorWord error bits to report
    bool applied = true;     // false: refused, the state is unchanged
    std::optional<Sale> sale = std::nullopt;        // a sale registered
    std::optional<Payment> payment = std::nullopt;  // a payment taken
};

// Carries out one request. <hostNow> is the host's local time as seconds of
// a calendar counted like UTC (see hostCalendarSeconds); the printer's clock
// is that plus the state's offset.
Outcome executeCommand(PrinterState &state, int64_t hostNow, int cmd, const std::string &data);

// The status bytes for the state plus the given error bits.
std::array<uint8_t, 6> stateStatus(const PrinterState &state, uint32_t errors);

}  // namespace fpemu
