// SPDX-License-Identifier: MIT
// Receipts and paper: the non-fiscal, fiscal and service receipts, the
// header and footer lines and print options, paper feed, cash in and out.
#include "model_commands.h"

namespace fpemu::model {
namespace {

// Tax group letters: A-D and the Cyrillic А-Г (CP866 80h-83h) name groups
// 1 to 4; any other letter is accepted and booked as "other".
bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0xAF) ||
           (c >= 0xE0 && c <= 0xF7);
}

int groupIndex(uint8_t c) {
    if (c >= 'A' && c <= 'D') return c - 'A';
    if (c >= 0x80 && c <= 0x83) return c - 0x80;
    return 4;
}

// The non-fiscal and the service receipt work alike, each with its own
// flag: opened when no receipt is, lines only inside, closed once open; the
// receipt number answers the opening and the closing. The fiscal text and
// invoice lines are lines of the fiscal receipt.
using ReceiptFlag = bool PrinterState::*;

template <ReceiptFlag Open>
Outcome openPlain(const Request &r) {
    if (anyReceiptOpen(r.s)) return notAllowed();
    r.s.*Open = true;
    r.s.receiptCount += 1;
    return ok(format("%d", r.s.receiptCount));
}

template <ReceiptFlag Open>
Outcome lineInside(const Request &r) {
    if (!(r.s.*Open)) return notAllowed();
    return ok();
}

template <ReceiptFlag Open>
Outcome closePlain(const Request &r) {
    if (!(r.s.*Open)) return notAllowed();
    r.s.*Open = false;
    return ok(format("%d", r.s.receiptCount));
}

// ---- paper ----

Outcome advancePaper(const Request &r) {
    long lines;
    if (!parseInt(r.data, &lines) || lines < 0 || lines > 99) return syntax();
    return ok();
}

// ---- header, footer, print options ----

Outcome headerFooterOptions(const Request &r) {
    PrinterState &s = r.s;
    const std::string &data = r.data;
    if (data.empty()) return syntax();
    char kind = data[0];
    if (kind == 'I') {  // read a line back: I and its digit
        if (data.size() != 2 || !isDigit(data[1])) return syntax();
        return ok(s.headerLines[data[1] - '0']);
    }
    if (anyReceiptOpen(s)) return notAllowed();
    if (isDigit(kind)) {
        std::string text = data.substr(1);
        if (text.size() > kHeaderWidth) return syntax();
        s.headerLines[kind - '0'] = text;
        return ok();
    }
    if (kind == 'P') {
        std::string flags = data.substr(1);
        if (flags.size() != 4 || flags.find_first_not_of("01") != std::string::npos) return syntax();
        s.printOptions = flags;
        return ok();
    }
    if (kind == 'H') {
        if (data.size() != 2 || (data[1] != '0' && data[1] != '1')) return syntax();
        s.forwardHeader = data[1] == '1';
        return ok();
    }
    return syntax();
}

// ---- fiscal receipt ----

void clearOpenReceipt(PrinterState &s) {
    s.receiptTotalCents = 0;
    s.receiptPaidCents = 0;
    s.receiptItems = 0;
    s.receiptGroupCents = {};
}

Outcome openFiscal(const Request &r) {
    PrinterState &s = r.s;
    std::vector<std::string> f = split(r.data, ',');
    if (f.size() < 2 || !allDigits(f[0]) || !allDigits(f[1])) return syntax();
    if (anyReceiptOpen(s) || !fiscalised(s)) return notAllowed();
    s.fiscalOpen = true;
    clearOpenReceipt(s);
    s.receiptCount += 1;
    s.fiscalReceiptCount += 1;
    return ok(format("%d,%d", s.receiptCount, s.fiscalReceiptCount));
}

// text TAB group price [*quantity]; the sale with RegisterAndDisplay also
// goes to the display.
Outcome registerSale(const Request &r) {
    PrinterState &s = r.s;
    const std::string &data = r.data;
    if (!s.fiscalOpen) return notAllowed();
    size_t tab = data.find('\t');
    if (tab == std::string::npos || tab + 2 > data.size()) return syntax();
    uint8_t group = static_cast<uint8_t>(data[tab + 1]);
    if (!isLetter(group)) return syntax();
    Sale sale{data.substr(0, tab), static_cast<char>(group), data.substr(tab + 2)};
    int64_t milli = 1000;
    size_t star = sale.price.find('*');
    if (star != std::string::npos) {
        sale.quantity = sale.price.substr(star + 1);
        if (!parseQuantity(*sale.quantity, &milli) || milli == 0) return syntax();
        sale.price.resize(star);
    }
    int64_t price;
    if (!parseAmount(sale.price, &price)) return syntax();
    if (s.receiptPaidCents > 0) return notAllowed();  // payment has begun
    int64_t cents = (price * milli + (price >= 0 ? 500 : -500)) / 1000;
    int64_t total = s.receiptTotalCents + cents;
    if (total < 0) return notAllowed();               // a correction beyond what was sold
    if (total > kMaxReceiptCents) return refuse(kErrOverflow);
    s.receiptTotalCents = total;
    s.receiptGroupCents[groupIndex(group)] += cents;
    s.receiptItems += 1;
    if (r.cmd == FP_CMD_REGISTER_AND_DISPLAY) {
        s.display[1] = cut(sale.name, kDisplayWidth);
        s.display[0] = formatAmount(cents);
    }
    sale.cents = cents;
    Outcome done = ok();
    done.sale = std::move(sale);
    return done;
}

Outcome subtotal(const Request &r) {
    PrinterState &s = r.s;
    const std::string &data = r.data;
    if (!data.empty() && (data.size() > 2 || data.find_first_not_of("01") != std::string::npos)) return syntax();
    if (!s.fiscalOpen) return notAllowed();
    if (data.size() == 2 && data[1] == '1') {
        s.display[1] = "SUBTOTAL";
        s.display[0] = formatAmount(s.receiptTotalCents);
    }
    return ok(formatAmount(s.receiptTotalCents));
}

Outcome total(const Request &r) {
    PrinterState &s = r.s;
    size_t tab = r.data.find('\t');
    if (tab == std::string::npos) return syntax();
    Payment payment{r.data.substr(0, tab)};
    std::string rest = r.data.substr(tab + 1);
    if (!rest.empty() && !isDigit(rest[0]) && rest[0] != '.' && rest[0] != '-' && rest[0] != '+') {
        if (static_cast<uint8_t>(rest[0]) < 0x20) return syntax();
        payment.type = rest[0];
        rest.erase(0, 1);  // the payment type: cash, card, credit... all paid alike here
    }
    int64_t due = s.receiptTotalCents - s.receiptPaidCents;
    int64_t paid = due;
    if (!rest.empty() && (!parseAmount(rest, &paid) || paid < 0)) return syntax();
    if (!s.fiscalOpen || s.receiptItems == 0 || due <= 0) return notAllowed();
    if (s.receiptPaidCents + paid > kMaxReceiptCents) return refuse(kErrOverflow);
    s.receiptPaidCents += paid;
    int64_t left = s.receiptTotalCents - s.receiptPaidCents;
    payment.cents = paid;
    Outcome done = ok(std::string(1, left > 0 ? 'D' : 'R').append(formatAmount(left > 0 ? left : -left)));
    done.payment = std::move(payment);
    return done;
}

Outcome closeFiscal(const Request &r) {
    PrinterState &s = r.s;
    if (!s.fiscalOpen) return notAllowed();
    if (s.receiptPaidCents < s.receiptTotalCents) return notAllowed();
    for (size_t g = 0; g < s.dayGroupCents.size(); ++g) s.dayGroupCents[g] += s.receiptGroupCents[g];
    s.dayTotalCents += s.receiptTotalCents;
    s.cashCents += s.receiptTotalCents;  // the change went back out of the drawer
    s.dayFiscalReceipts += 1;
    s.fiscalOpen = false;
    clearOpenReceipt(s);
    return ok(format("%d,%d", s.receiptCount, s.fiscalReceiptCount));
}

// ---- service receipt and cash ----

// D or P, then an optional tail after a comma.
Outcome openService(const Request &r) {
    const std::string &data = r.data;
    if (data.empty() || (data[0] != 'D' && data[0] != 'P') || (data.size() > 1 && data[1] != ',')) return syntax();
    return openPlain<&PrinterState::serviceOpen>(r);
}

Outcome cashInOut(const Request &r) {
    PrinterState &s = r.s;
    int64_t cents;
    if (!parseAmount(r.data, &cents)) return syntax();
    if (anyReceiptOpen(s)) return notAllowed();
    if (cents < 0 && -cents > s.cashCents) return notAllowed();
    if (s.cashCents + cents > kMaxReceiptCents) return refuse(kErrOverflow);
    s.cashCents += cents;
    if (cents > 0) s.dayCashInCents += cents;
    else s.dayCashOutCents -= cents;
    return ok(joinAmounts({s.cashCents, s.dayCashInCents, s.dayCashOutCents}));
}

constexpr Command kCommands[] = {
    {FP_CMD_OPEN_NONFISCAL, true, openPlain<&PrinterState::nonfiscalOpen>},
    {FP_CMD_PRINT_NONFISCAL_TEXT, true, lineInside<&PrinterState::nonfiscalOpen>},
    {FP_CMD_CLOSE_NONFISCAL, true, closePlain<&PrinterState::nonfiscalOpen>},
    {FP_CMD_ADVANCE_PAPER, true, advancePaper},
    {FP_CMD_HEADER_FOOTER_OPTIONS, false, headerFooterOptions},
    {FP_CMD_OPEN_FISCAL, true, openFiscal},
    {FP_CMD_REGISTER_ITEM, true, registerSale},
    {FP_CMD_REGISTER_AND_DISPLAY, true, registerSale},
    {FP_CMD_SUBTOTAL, true, subtotal},
    {FP_CMD_TOTAL, true, total},
    {FP_CMD_PRINT_FISCAL_TEXT, true, lineInside<&PrinterState::fiscalOpen>},
    {FP_CMD_PRINT_INVOICE, true, lineInside<&PrinterState::fiscalOpen>},
    {FP_CMD_CLOSE_FISCAL, true, closeFiscal},
    {FP_CMD_OPEN_SERVICE_RECEIPT, true, openService},
    {FP_CMD_PRINT_SERVICE_TEXT, true, lineInside<&PrinterState::serviceOpen>},
    {FP_CMD_CLOSE_SERVICE_RECEIPT, true, closePlain<&PrinterState::serviceOpen>},
    {FP_CMD_SERVICE_IN_OUT, true, cashInOut},
};

}  // namespace

std::span<const Command> receiptCommands() { return kCommands; }

}  // namespace fpemu::model
