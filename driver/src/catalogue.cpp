// SPDX-License-Identifier: MIT
// The command functions: one per printer operation. Each turns its arguments
// into the command's data text and hands code and text to SendCmd, which runs
// the exchange and delivers the result before returning.
//
// Texts are built in four ways: the caller's text handed on as it is, a
// constant, a flag template (a constant whose '0's become '1's for the flags
// that are on), or printf-style composition. Templates and compositions go
// into the one static CmdDataBuf; nothing is allocated. Composing is always
// bounded: a text that would not fit CmdDataBuf is refused with -1 before any
// exchange, never cut short or written past the buffer.
#include "catalogue.h"

#include <cinttypes>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "state.h"

namespace fp {

int formatAmount(double amount, char *out, std::size_t size) {
    // printf would write "nan" or "inf": no amount text the printer could
    // take, so such an amount is refused like one too long for the buffer.
    if (!std::isfinite(amount) || size == 0) return -1;
    // to_chars ignores the locale; Qt hosts set LC_NUMERIC from the
    // environment, and "%.2f" would then write "10,00".
    const auto [end, ec] = std::to_chars(out, out + size - 1, amount, std::chars_format::fixed, 2);
    if (ec != std::errc()) return -1;
    *end = '\0';
    return static_cast<int>(end - out);
}

bool AppendCmdField(const char *tail) {
    if (*tail == '\0') return true;
    const std::size_t used = std::strlen(ctx().CmdDataBuf);
    const char *format = used == 0 ? "%s" : ",%s";
    const std::size_t room = sizeof ctx().CmdDataBuf - used;
    const int n = std::snprintf(ctx().CmdDataBuf + used, room, format, tail);
    if (n >= 0 && static_cast<std::size_t>(n) < room) return true;
    ctx().CmdDataBuf[used] = '\0';
    return false;
}

namespace {

// The three parameters every command function starts with.
struct Caller {
    FPWindow window;
    ResultCallback callback;
    int32_t userParam;
};

// The caller's text or a constant, handed on without copying.
int send(const Caller &c, int32_t code, const char *data) {
    return SendCmd(c.window, c.callback, c.userParam, code, data);
}

// CmdDataBuf once composing succeeded; -1 and no exchange otherwise.
int sendComposed(const Caller &c, int32_t code, bool composed) {
    return composed ? send(c, code, ctx().CmdDataBuf) : -1;
}

// printf into CmdDataBuf from its first byte; false when the text would not fit.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
bool compose(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(ctx().CmdDataBuf, sizeof ctx().CmdDataBuf, format, args);
    va_end(args);
    return n >= 0 && n < static_cast<int>(sizeof ctx().CmdDataBuf);
}

// Copies <tmpl> into CmdDataBuf; each flag that is on turns one character,
// from <first> on in argument order, into '1'.
int sendFlags(const Caller &c, int32_t code, const char *tmpl, std::size_t first,
              std::initializer_list<int32_t> flags) {
    compose("%s", tmpl);
    for (int32_t flag : flags) {
        if (flag != 0) ctx().CmdDataBuf[first] = '1';
        ++first;
    }
    return send(c, code, ctx().CmdDataBuf);
}

// A character argument counts by its low byte.
int lowByte(int32_t value) { return static_cast<unsigned char>(value); }

// "%s\t%c%-#.2lf": text, TAB, one character, the amount.
bool composeSale(const char *text, int character, double amount) {
    char amountText[kCmdDataBufSize];
    return formatAmount(amount, amountText, sizeof amountText) >= 0 &&
           compose("%s\t%c%s", text, character, amountText);
}

// RegisterItem's group: 0 or a blank mean the default group P.
int groupChar(int32_t group) {
    const int c = lowByte(group);
    return c == 0 || c == ' ' ? 'P' : c;
}

}  // namespace
}  // namespace fp

using fp::Caller;
using fp::compose;
using fp::AppendCmdField;

#define FP_COMMON FPWindow window, ResultCallback callback, int32_t userParam
#define FP_CALLER (Caller{window, callback, userParam})

// ---- Non-fiscal receipt and paper ----------------------------------------

FPEXPORT int FPAPI OpenNonfiscalReceipt(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_OPEN_NONFISCAL, ""); }
FPEXPORT int FPAPI PrintNonfiscalText(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_PRINT_NONFISCAL_TEXT, text); }
FPEXPORT int FPAPI CloseNonfiscalReceipt(FP_COMMON, int32_t flag1, int32_t flag2) {
    return fp::sendFlags(FP_CALLER, FP_CMD_CLOSE_NONFISCAL, "00", 0, {flag1, flag2});
}
FPEXPORT int FPAPI AdvancePaper(FP_COMMON, int32_t lines) {
    return fp::sendComposed(FP_CALLER, FP_CMD_ADVANCE_PAPER, compose("%d", lines));
}

// ---- Header, footer and print options (all one code) ---------------------

FPEXPORT int FPAPI SetHeaderFooter(FP_COMMON, int32_t line, const char *text) {
    // Line 0..9 becomes the digit '0'..'9'; unsigned, so no value overflows.
    const int lineChar = static_cast<unsigned char>(static_cast<uint32_t>(line) + 0x30u);
    return fp::sendComposed(FP_CALLER, FP_CMD_HEADER_FOOTER_OPTIONS, compose("%c%s", lineChar, text));
}
FPEXPORT int FPAPI SetPrintOptions(FP_COMMON, int32_t flag1, int32_t flag2, int32_t flag3, int32_t flag4) {
    return fp::sendFlags(FP_CALLER, FP_CMD_HEADER_FOOTER_OPTIONS, "P0000", 1, {flag1, flag2, flag3, flag4});
}
FPEXPORT int FPAPI SetForwardHeader(FP_COMMON, int32_t flag) {
    return fp::sendFlags(FP_CALLER, FP_CMD_HEADER_FOOTER_OPTIONS, "H0", 1, {flag});
}

// ---- Fiscal receipt --------------------------------------------------------

// The two arguments are accepted and not sent: the request is always the
// same fixed text.
FPEXPORT int FPAPI OpenFiscalReceipt(FP_COMMON, int32_t, int32_t) {
    return fp::send(FP_CALLER, FP_CMD_OPEN_FISCAL, "00001,9173,00000,I");
}
FPEXPORT int FPAPI RegisterItem(FP_COMMON, const char *text, int32_t group, double amount) {
    return fp::sendComposed(FP_CALLER, FP_CMD_REGISTER_ITEM, fp::composeSale(text, fp::groupChar(group), amount));
}
// Same group rule as RegisterItem: a 0 sent as it is would end the text
// after the TAB and the amount would be lost.
FPEXPORT int FPAPI RegisterAndDisplay(FP_COMMON, const char *text, int32_t group, double amount) {
    return fp::sendComposed(FP_CALLER, FP_CMD_REGISTER_AND_DISPLAY, fp::composeSale(text, fp::groupChar(group), amount));
}
FPEXPORT int FPAPI SubTotal(FP_COMMON, int32_t flag1, int32_t flag2) {
    return fp::sendFlags(FP_CALLER, FP_CMD_SUBTOTAL, "00", 0, {flag1, flag2});
}
// Payment 0 means P; any other character, a blank included, goes as it is.
FPEXPORT int FPAPI Total(FP_COMMON, const char *text, int32_t payment, double amount) {
    const int c = fp::lowByte(payment);
    return fp::sendComposed(FP_CALLER, FP_CMD_TOTAL, fp::composeSale(text, c == 0 ? 'P' : c, amount));
}
FPEXPORT int FPAPI PrintFiscalText(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_PRINT_FISCAL_TEXT, text); }
FPEXPORT int FPAPI PrintInvoice(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_PRINT_INVOICE, ""); }
FPEXPORT int FPAPI CloseFiscalReceipt(FP_COMMON, int32_t flag1, int32_t flag2, int32_t flag3) {
    return fp::sendFlags(FP_CALLER, FP_CMD_CLOSE_FISCAL, "000", 0, {flag1, flag2, flag3});
}

// ---- Service receipt and cash movements ----------------------------------

FPEXPORT int FPAPI OpenRepReceipt(FP_COMMON, int32_t flag, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_OPEN_SERVICE_RECEIPT, compose("%c", flag ? 'D' : 'P') && AppendCmdField(tail));
}
FPEXPORT int FPAPI PrintRepFreeText(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_PRINT_SERVICE_TEXT, text); }
FPEXPORT int FPAPI CloseRepReceipt(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_CLOSE_SERVICE_RECEIPT, text); }
// A positive amount is a cash-in, a negative one a cash-out.
FPEXPORT int FPAPI ServiceInputOutput(FP_COMMON, double amount) {
    return fp::sendComposed(FP_CALLER, FP_CMD_SERVICE_IN_OUT, fp::formatAmount(amount, fp::ctx().CmdDataBuf, sizeof fp::ctx().CmdDataBuf) >= 0);
}

// ---- Customer display ------------------------------------------------------

FPEXPORT int FPAPI ClearDisplay(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_CLEAR_DISPLAY, ""); }
FPEXPORT int FPAPI DisplayTextLL(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_DISPLAY_LOWER, text); }
FPEXPORT int FPAPI DisplayTextUL(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_DISPLAY_UPPER, text); }
FPEXPORT int FPAPI DisplayDateTime(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_DISPLAY_DATE_TIME, ""); }
FPEXPORT int FPAPI DisplayFreeText(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_DISPLAY_FREE_TEXT, text); }

// ---- Clock -------------------------------------------------------------------

FPEXPORT int FPAPI SetDateTime(FP_COMMON, const char *date, const char *time) {
    return fp::sendComposed(FP_CALLER, FP_CMD_SET_DATE_TIME, compose("%s %s", date, time));
}
FPEXPORT int FPAPI GetDateTime(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_GET_DATE_TIME, ""); }

// ---- Closures and day information ----------------------------------------

// The printer reads the mode character: '2' X report, '0' Z report. A mode
// whose low byte is 0 sends an empty text.
FPEXPORT int FPAPI FiscalClosure(FP_COMMON, int32_t mode) {
    return fp::sendComposed(FP_CALLER, FP_CMD_FISCAL_CLOSURE, compose("%c", fp::lowByte(mode)));
}
FPEXPORT int FPAPI GetFiscalClosureStatus(FP_COMMON, int32_t flag) { return fp::send(FP_CALLER, FP_CMD_FISCAL_CLOSURE_STATUS, flag ? "T" : ""); }
FPEXPORT int FPAPI LastFiscalClosure(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_LAST_FISCAL_CLOSURE, text); }
FPEXPORT int FPAPI GetCurrentTaxes(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_CURRENT_TAXES, text); }
FPEXPORT int FPAPI GetCurrentSums(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_CURRENT_SUMS, text); }
FPEXPORT int FPAPI GetFreeClosures(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_FREE_CLOSURES, text); }
FPEXPORT int FPAPI DayInfo(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_DAY_INFO, ""); }

// ---- Fiscal memory -----------------------------------------------------------

FPEXPORT int FPAPI FiscalMemoryLookup(FP_COMMON, int32_t number, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_FISCAL_MEMORY_LOOKUP, compose("%04d", number) && AppendCmdField(tail));
}
FPEXPORT int FPAPI PrintFiscalMemoryByNum(FP_COMMON, int32_t first, int32_t last, int32_t flag, const char *tail) {
    bool ok = compose("%04d,%04dS", first, last);
    if (ok && !flag) fp::ctx().CmdDataBuf[std::strlen(fp::ctx().CmdDataBuf) - 1] = '\0';  // drop the S
    return fp::sendComposed(FP_CALLER, FP_CMD_PRINT_FM_BY_NUMBER, ok && AppendCmdField(tail));
}
// Without the flag the text ends after 13 characters: with dates of up to six
// characters that removes just the S; longer dates are cut as well.
FPEXPORT int FPAPI PrintFiscalMemoryByDate(FP_COMMON, const char *first, const char *last, int32_t flag,
                                           const char *tail) {
    bool ok = compose("%6s,%6sS", first, last);
    if (ok && !flag) fp::ctx().CmdDataBuf[13] = '\0';  // the text has at least 14
    return fp::sendComposed(FP_CALLER, FP_CMD_PRINT_FM_BY_DATE, ok && AppendCmdField(tail));
}
FPEXPORT int FPAPI PrintReportByNum(FP_COMMON, int32_t first, int32_t last, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_REPORT_BY_NUMBER, compose("%04d,%04d", first, last) && AppendCmdField(tail));
}
FPEXPORT int FPAPI PrintReportByDate(FP_COMMON, const char *first, const char *last, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_REPORT_BY_DATE, compose("%s,%s", first, last) && AppendCmdField(tail));
}
FPEXPORT int FPAPI HexDump(FP_COMMON, uint32_t start, uint32_t end, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_HEX_DUMP,
                            compose("%05" PRIX32 ",%05" PRIX32, start, end) && AppendCmdField(tail));
}
FPEXPORT int FPAPI SetFMNumber(FP_COMMON, const char *number) { return fp::send(FP_CALLER, FP_CMD_SET_FM_NUMBER, number); }

// ---- Diagnostics and status ------------------------------------------------

FPEXPORT int FPAPI GetStatus(FP_COMMON, int32_t flag) { return fp::send(FP_CALLER, FP_CMD_GET_STATUS, flag ? "X" : "W"); }
FPEXPORT int FPAPI PrintDiagnosticInfo(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_PRINT_DIAGNOSTIC, ""); }
FPEXPORT int FPAPI GetDiagnosticInfo(FP_COMMON, int32_t flag) { return fp::send(FP_CALLER, FP_CMD_GET_DIAGNOSTIC, flag ? "1" : "0"); }
FPEXPORT int FPAPI ProgramTestArea(FP_COMMON, int32_t flag) { return fp::send(FP_CALLER, FP_CMD_PROGRAM_TEST_AREA, flag ? "T" : " "); }

// ---- Settings ------------------------------------------------------------------

// Multiplier, decimal point position, currency, number of tax groups; the
// printer expects the blank after the currency.
FPEXPORT int FPAPI SetMulDecCurRF(FP_COMMON, int32_t multiplier, int32_t decimals, const char *currency,
                                  int32_t taxGroups) {
    return fp::sendComposed(FP_CALLER, FP_CMD_MUL_DEC_CUR_RF, compose("%d,%d,%s ,%d", multiplier, decimals, currency, taxGroups));
}
FPEXPORT int FPAPI GetMulDecCurRF(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_MUL_DEC_CUR_RF, ""); }
FPEXPORT int FPAPI SetTaxRates(FP_COMMON, int32_t rate1, int32_t rate2, int32_t rate3, int32_t rate4) {
    return fp::sendComposed(FP_CALLER, FP_CMD_SET_TAX_RATES, compose("%02d,%02d,%02d,%02d", rate1, rate2, rate3, rate4));
}
FPEXPORT int FPAPI GetCurrentTaxRates(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_GET_CURRENT_TAX_RATES, ""); }
FPEXPORT int FPAPI GetTaxRates(FP_COMMON, const char *first, const char *last, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_TAX_RATES_FOR_PERIOD, compose("%s,%s", first, last) && AppendCmdField(tail));
}
FPEXPORT int FPAPI GetLastTaxRates(FP_COMMON, const char *text) { return fp::send(FP_CALLER, FP_CMD_TAX_RATES_FOR_PERIOD, text); }
FPEXPORT int FPAPI SetTaxNumber(FP_COMMON, const char *number) { return fp::send(FP_CALLER, FP_CMD_SET_TAX_NUMBER, number); }
FPEXPORT int FPAPI GetTaxNumber(FP_COMMON) { return fp::send(FP_CALLER, FP_CMD_GET_TAX_NUMBER, ""); }
FPEXPORT int FPAPI SetCountrySerial(FP_COMMON, int32_t country, const char *serial) {
    return fp::sendComposed(FP_CALLER, FP_CMD_SET_COUNTRY_SERIAL, compose("%d,%s", country, serial));
}
FPEXPORT int FPAPI Fiscalise(FP_COMMON, const char *text, const char *tail) {
    return fp::sendComposed(FP_CALLER, FP_CMD_FISCALISE, compose("%s", text) && AppendCmdField(tail));
}

// ---- Driver setting ------------------------------------------------------------

// Kept for callers that set it; amounts always go out with two decimals.
FPEXPORT int FPAPI SetDecimals(int32_t count) {
    if (count < 0 || count > 3) return -1;
    fp::ctx().Decimals = count;
    return 0;
}
