#include "printer_model.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace fpemu {
namespace {

// Longest texts the printer keeps.
constexpr size_t kDisplayWidth = 20;
constexpr size_t kHeaderWidth = 38;
constexpr int64_t kMaxReceiptCents = 999999999;   // 9 999 999.99
constexpr int kLowSpaceMargin = 30;               // Z reports left that trigger the warning


Outcome refuse(uint32_t bits) { return Outcome{std::string(), bits | kErrGeneral, false}; }
Outcome syntax() { return refuse(kErrSyntax); }
Outcome notAllowed() { return refuse(kErrNotAllowed); }
Outcome ok(std::string data = std::string()) { return Outcome{std::move(data), 0, true}; }

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// A whole decimal number with an optional sign, at most 9 digits.
bool parseInt(const std::string &s, long *value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    std::string digits = s.substr(i);
    if (!allDigits(digits) || digits.size() > 9) return false;
    long v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    *value = negative ? -v : v;
    return true;
}

bool parseHex(const std::string &s, long *value) {
    if (s.empty() || s.size() > 7) return false;
    long v = 0;
    for (char c : s) {
        int d;
        if (isDigit(c)) d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + d;
    }
    *value = v;
    return true;
}

std::vector<std::string> split(const std::string &s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string trimBlanks(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string cut(const std::string &s, size_t width) { return s.size() > width ? s.substr(0, width) : s; }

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

bool anyReceiptOpen(const PrinterState &s) { return s.fiscalOpen || s.nonfiscalOpen || s.serviceOpen; }
bool fiscalised(const PrinterState &s) { return s.serialNumberSet && s.fmFormatted && s.fiscalNumberSet; }
int64_t dayTotal(const PrinterState &s) { return s.dayTotalCents; }

// Commands that put something on paper; with the paper out they are refused.
bool prints(int cmd) {
    switch (cmd) {
    case 38: case 39: case 42: case 44: case 48: case 49: case 51: case 52: case 53: case 54:
    case 55: case 56: case 69: case 70: case 71: case 73: case 75: case 77: case 84: case 88:
    case 94:
        return true;
    default:
        return false;
    }
}

// Quantities: digits with up to three decimals, as thousandths.
bool parseQuantity(const std::string &s, int64_t *milli) {
    size_t dot = s.find('.');
    std::string whole = s.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    if (!allDigits(whole) || whole.size() > 6 || frac.size() > 3) return false;
    if (!frac.empty() && !allDigits(frac)) return false;
    int64_t v = 0;
    for (char c : whole) v = v * 10 + (c - '0');
    for (size_t i = 0; i < 3; ++i) v = v * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    *milli = v;
    return true;
}

// "ddmmyy" (blanks around allowed) as calendar seconds at midnight.
bool parseShortDate(const std::string &text, int64_t *seconds) {
    std::string t = trimBlanks(text);
    if (t.size() != 6 || !allDigits(t)) return false;
    std::string probe = t.substr(0, 2) + "-" + t.substr(2, 2) + "-" + t.substr(4, 2) + " 00:00";
    return parseClock(probe, seconds);
}

// The sale rows of 49 and 52: text TAB group price [*quantity].
Outcome registerSale(PrinterState &s, const std::string &data, std::string *itemText, int64_t *amount) {
    if (!s.fiscalOpen) return notAllowed();
    size_t tab = data.find('\t');
    if (tab == std::string::npos || tab + 2 > data.size()) return syntax();
    uint8_t group = static_cast<uint8_t>(data[tab + 1]);
    if (!isLetter(group)) return syntax();
    std::string rest = data.substr(tab + 2);
    int64_t milli = 1000;
    size_t star = rest.find('*');
    if (star != std::string::npos) {
        if (!parseQuantity(rest.substr(star + 1), &milli) || milli == 0) return syntax();
        rest.resize(star);
    }
    int64_t price;
    if (!parseAmount(rest, &price)) return syntax();
    if (s.receiptPaidCents > 0) return notAllowed();  // payment has begun
    int64_t cents = (price * milli + (price >= 0 ? 500 : -500)) / 1000;
    int64_t total = s.receiptTotalCents + cents;
    if (total < 0) return notAllowed();               // a correction beyond what was sold
    if (total > kMaxReceiptCents) return refuse(kErrOverflow);
    s.receiptTotalCents = total;
    s.receiptGroupCents[groupIndex(group)] += cents;
    s.receiptItems += 1;
    *itemText = data.substr(0, tab);
    *amount = cents;
    return ok();
}

std::string taxRatesText(const PrinterState &s) {
    return format("%s,%s,%s,%s", formatAmount(s.taxRates[0]).c_str(), formatAmount(s.taxRates[1]).c_str(),
                  formatAmount(s.taxRates[2]).c_str(), formatAmount(s.taxRates[3]).c_str());
}

// Number, day total and the four group totals: the reply of X and Z reports.
std::string reportText(const PrinterState &s, int number) {
    return format("%04d,%s,%s,%s,%s,%s", number, formatAmount(dayTotal(s)).c_str(),
                  formatAmount(s.dayGroupCents[0]).c_str(), formatAmount(s.dayGroupCents[1]).c_str(),
                  formatAmount(s.dayGroupCents[2]).c_str(), formatAmount(s.dayGroupCents[3]).c_str());
}

std::string zRecordText(const PrinterState::ZRecord &z) {
    return format("%04d,%s,%s", z.number, formatAmount(z.totalCents).c_str(), formatClock(z.time).substr(0, 14).c_str());
}

std::string sumText(const PrinterState &s, bool (*pick)(const PrinterState::ZRecord &, int64_t, int64_t),
                    int64_t from, int64_t to) {
    int count = 0;
    int64_t total = 0;
    for (const auto &z : s.zRecords)
        if (pick(z, from, to)) {
            ++count;
            total += z.totalCents;
        }
    return format("%d,%s", count, formatAmount(total).c_str());
}

bool byNumber(const PrinterState::ZRecord &z, int64_t from, int64_t to) { return z.number >= from && z.number <= to; }
bool byDate(const PrinterState::ZRecord &z, int64_t from, int64_t to) {
    return z.time >= from && z.time < to + 86400;
}

// Two numbers "a,b" (the rest, a tail, ignored); a <= b.
bool parseRange(const std::string &data, long *a, long *b, bool allowS) {
    std::vector<std::string> f = split(data, ',');
    if (f.size() < 2) return false;
    std::string second = f[1];
    if (allowS && !second.empty() && second.back() == 'S') second.pop_back();
    return parseInt(f[0], a) && parseInt(second, b) && *a >= 0 && *a <= *b;
}

bool parseDateRange(const std::string &data, int64_t *from, int64_t *to, bool allowS) {
    std::vector<std::string> f = split(data, ',');
    if (f.size() < 2) return false;
    std::string second = f[1];
    if (allowS && !second.empty() && second.back() == 'S') second.pop_back();
    return parseShortDate(f[0], from) && parseShortDate(second, to) && *from <= *to;
}

Outcome zReport(PrinterState &s, int64_t now) {
    if (!fiscalised(s)) return notAllowed();
    if (static_cast<int>(s.zRecords.size()) >= s.fmCapacity) return refuse(kErrFmFull);
    s.zReportCount += 1;
    std::string reply = reportText(s, s.zReportCount);
    s.zRecords.push_back(PrinterState::ZRecord{s.zReportCount, now, dayTotal(s)});
    s.dayGroupCents = {};
    s.dayTotalCents = 0;
    s.dayFiscalReceipts = 0;
    s.dayCashInCents = 0;
    s.dayCashOutCents = 0;
    return ok(reply);
}

}  // namespace

Outcome executeCommand(PrinterState &s, int64_t hostNow, int cmd, const std::string &data) {
    const int64_t now = hostNow + s.clockOffsetSeconds;
    if (s.noPaper && prints(cmd)) return refuse(0);

    switch (cmd) {
    // --- customer display ---------------------------------------------
    case 33:
        s.display = {};
        return ok();
    case 35:
        s.display[0] = cut(data, kDisplayWidth);
        return ok();
    case 47:
        s.display[1] = cut(data, kDisplayWidth);
        return ok();
    case 63:
        s.display[0] = formatClock(now);
        return ok();
    case 100:  // over both lines: upper first
        s.display[1] = cut(data, kDisplayWidth);
        s.display[0] = data.size() > kDisplayWidth ? cut(data.substr(kDisplayWidth), kDisplayWidth) : std::string();
        return ok();

    // --- non-fiscal receipt and paper ------------------------------------
    case 38:
        if (anyReceiptOpen(s)) return notAllowed();
        s.nonfiscalOpen = true;
        s.receiptCount += 1;
        return ok(format("%d", s.receiptCount));
    case 42:
        if (!s.nonfiscalOpen) return notAllowed();
        return ok();
    case 39:
        if (!s.nonfiscalOpen) return notAllowed();
        s.nonfiscalOpen = false;
        return ok(format("%d", s.receiptCount));
    case 44: {
        long lines;
        if (!parseInt(data, &lines) || lines < 0 || lines > 99) return syntax();
        return ok();
    }

    // --- header, footer, print options -----------------------------------
    case 43: {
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

    // --- fiscal receipt ---------------------------------------------------
    case 48: {
        std::vector<std::string> f = split(data, ',');
        if (f.size() < 2 || !allDigits(f[0]) || !allDigits(f[1])) return syntax();
        if (anyReceiptOpen(s) || !fiscalised(s)) return notAllowed();
        s.fiscalOpen = true;
        s.receiptTotalCents = 0;
        s.receiptPaidCents = 0;
        s.receiptItems = 0;
        s.receiptGroupCents = {};
        s.receiptCount += 1;
        s.fiscalReceiptCount += 1;
        return ok(format("%d,%d", s.receiptCount, s.fiscalReceiptCount));
    }
    case 49:
    case 52: {
        std::string text;
        int64_t amount = 0;
        Outcome o = registerSale(s, data, &text, &amount);
        if (o.applied && cmd == 52) {
            s.display[1] = cut(text, kDisplayWidth);
            s.display[0] = formatAmount(amount);
        }
        return o;
    }
    case 51: {
        if (!data.empty() && (data.size() > 2 || data.find_first_not_of("01") != std::string::npos)) return syntax();
        if (!s.fiscalOpen) return notAllowed();
        if (data.size() == 2 && data[1] == '1') {
            s.display[1] = "SUBTOTAL";
            s.display[0] = formatAmount(s.receiptTotalCents);
        }
        return ok(formatAmount(s.receiptTotalCents));
    }
    case 53: {
        size_t tab = data.find('\t');
        if (tab == std::string::npos) return syntax();
        std::string rest = data.substr(tab + 1);
        if (!rest.empty() && !isDigit(rest[0]) && rest[0] != '.' && rest[0] != '-' && rest[0] != '+') {
            if (static_cast<uint8_t>(rest[0]) < 0x20) return syntax();
            rest.erase(0, 1);  // the payment type: cash, card, credit... all paid alike here
        }
        int64_t due = s.receiptTotalCents - s.receiptPaidCents;
        int64_t paid = due;
        if (!rest.empty() && (!parseAmount(rest, &paid) || paid < 0)) return syntax();
        if (!s.fiscalOpen || s.receiptItems == 0 || due <= 0) return notAllowed();
        if (s.receiptPaidCents + paid > kMaxReceiptCents) return refuse(kErrOverflow);
        s.receiptPaidCents += paid;
        int64_t left = s.receiptTotalCents - s.receiptPaidCents;
        return ok(std::string(1, left > 0 ? 'D' : 'R').append(formatAmount(left > 0 ? left : -left)));
    }
    case 54:
        if (!s.fiscalOpen) return notAllowed();
        return ok();
    case 55:
        if (!s.fiscalOpen) return notAllowed();
        return ok();
    case 56: {
        if (!s.fiscalOpen) return notAllowed();
        if (s.receiptPaidCents < s.receiptTotalCents) return notAllowed();
        for (size_t g = 0; g < s.dayGroupCents.size(); ++g) s.dayGroupCents[g] += s.receiptGroupCents[g];
        s.dayTotalCents += s.receiptTotalCents;
        s.cashCents += s.receiptTotalCents;  // the change went back out of the drawer
        s.dayFiscalReceipts += 1;
        s.fiscalOpen = false;
        s.receiptTotalCents = 0;
        s.receiptPaidCents = 0;
        s.receiptItems = 0;
        s.receiptGroupCents = {};
        return ok(format("%d,%d", s.receiptCount, s.fiscalReceiptCount));
    }

    // --- service receipt and cash -----------------------------------------
    case 75:
        if (data.empty() || (data[0] != 'D' && data[0] != 'P') || (data.size() > 1 && data[1] != ',')) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        s.serviceOpen = true;
        s.receiptCount += 1;
        return ok(format("%d", s.receiptCount));
    case 84:
        if (!s.serviceOpen) return notAllowed();
        return ok();
    case 77:
        if (!s.serviceOpen) return notAllowed();
        s.serviceOpen = false;
        return ok(format("%d", s.receiptCount));
    case 70: {
        int64_t cents;
        if (!parseAmount(data, &cents)) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        if (cents < 0 && -cents > s.cashCents) return notAllowed();
        if (s.cashCents + cents > kMaxReceiptCents) return refuse(kErrOverflow);
        s.cashCents += cents;
        if (cents > 0) s.dayCashInCents += cents;
        else s.dayCashOutCents -= cents;
        return ok(format("%s,%s,%s", formatAmount(s.cashCents).c_str(), formatAmount(s.dayCashInCents).c_str(),
                         formatAmount(s.dayCashOutCents).c_str()));
    }

    // --- clock --------------------------------------------------------------
    case 61: {
        int64_t wanted;
        if (!parseClock(data, &wanted)) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        s.clockOffsetSeconds = wanted - hostNow;
        return ok();
    }
    case 62:
        return ok(formatClock(now));

    // --- closures and day information ---------------------------------------
    case 69: {
        if (data.empty() || data.size() > 2 || (data.size() == 2 && data[1] != 'N')) return syntax();
        char mode = data[0];
        if (mode != '0' && mode != '1' && mode != '2' && mode != '3') return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        if (mode == '0' || mode == '1') return zReport(s, now);
        return ok(reportText(s, s.zReportCount + 1));
    }
    case 76: {
        if (!data.empty() && data != "T") return syntax();
        return ok(format("%d,%d,%s,%s", s.fiscalOpen ? 1 : 0, s.receiptItems, formatAmount(s.receiptTotalCents).c_str(),
                         formatAmount(s.receiptPaidCents).c_str()));
    }
    case 64:
        if (s.zRecords.empty()) return ok(format("%04d,%s,", 0, formatAmount(0).c_str()));
        return ok(zRecordText(s.zRecords.back()));
    case 65: {  // the tax in each group's turnover of the day
        std::string out;
        for (int g = 0; g < 4; ++g) {
            if (g) out += ',';
            out += formatAmount(includedTaxCents(s.dayGroupCents[g], s.taxRates[g]));
        }
        return ok(out);
    }
    case 67:
        return ok(format("%s,%s,%s,%s,%s", formatAmount(dayTotal(s)).c_str(), formatAmount(s.dayGroupCents[0]).c_str(),
                         formatAmount(s.dayGroupCents[1]).c_str(), formatAmount(s.dayGroupCents[2]).c_str(),
                         formatAmount(s.dayGroupCents[3]).c_str()));
    case 68:
        return ok(format("%d", s.fmCapacity - static_cast<int>(s.zRecords.size())));
    case 110:
        return ok(format("%d,%s,%s,%s,%d", s.dayFiscalReceipts, formatAmount(dayTotal(s)).c_str(),
                         formatAmount(s.dayCashInCents).c_str(), formatAmount(s.dayCashOutCents).c_str(), s.zReportCount));

    // --- fiscal memory ----------------------------------------------------------
    case 66: {
        std::string first = split(data, ',')[0];
        long n;
        if (!parseInt(first, &n) || n < 0) return syntax();
        for (const auto &z : s.zRecords)
            if (z.number == n) return ok(zRecordText(z));
        return notAllowed();
    }
    case 73: {
        long a, b;
        if (!parseRange(data, &a, &b, true)) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        return ok();
    }
    case 94: {
        int64_t a, b;
        if (!parseDateRange(data, &a, &b, true)) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        return ok();
    }
    case 95: {
        long a, b;
        if (!parseRange(data, &a, &b, false)) return syntax();
        return ok(sumText(s, byNumber, a, b));
    }
    case 79: {
        int64_t a, b;
        if (!parseDateRange(data, &a, &b, false)) return syntax();
        return ok(sumText(s, byDate, a, b));
    }
    case 88: {
        std::vector<std::string> f = split(data, ',');
        long a, b;
        if (f.size() < 2 || !parseHex(f[0], &a) || !parseHex(f[1], &b) || a > b) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        return ok();
    }
    case 87:
        if (!allDigits(data) || data.size() > 10) return syntax();
        if (s.fiscalNumberSet) return notAllowed();  // fixed by the fiscalisation
        s.fmNumber = data;
        return ok();

    // --- diagnostics and status ---------------------------------------------------
    case 74:
        if (!data.empty() && data != "W" && data != "X") return syntax();
        return ok();
    case 71:
        if (anyReceiptOpen(s)) return notAllowed();
        return ok();
    case 90: {
        if (!data.empty() && data != "0" && data != "1") return syntax();
        // Model, firmware and its date, blank-separated, then the rest by commas.
        return ok(format("%s %s %s %s,%s%d,%d,%s,%s", kModelName, kFirmwareVersion, kFirmwareDate, kFirmwareChecksum,
                         s.printOptions.c_str(), s.forwardHeader ? 1 : 0, s.countryNumber,
                         s.serialNumberSet ? s.serialNumber.c_str() : "",
                         s.fiscalNumberSet ? s.fmNumber.c_str() : ""));
    }
    case 89:
        if (data != "T" && data != " " && !data.empty()) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        if (data == "T") s.testAreaWrites += 1;
        return ok(format("%d", s.testAreaWrites));

    // --- settings -----------------------------------------------------------------
    case 83: {
        if (data.empty())
            return ok(format("%d,%d,%s,%d", s.multiplier, s.decimals, s.currency.c_str(), s.taxGroups));
        std::vector<std::string> f = split(data, ',');
        long mul, dec, groups;
        if (f.size() != 4 || !parseInt(f[0], &mul) || !parseInt(f[1], &dec) || !parseInt(f[3], &groups))
            return syntax();
        std::string currency = trimBlanks(f[2]);
        if (mul < 0 || mul > 3 || dec < 0 || dec > 2 || groups < 1 || groups > 4 || currency.empty() ||
            currency.size() > 4)
            return syntax();
        if (anyReceiptOpen(s) || dayTotal(s) != 0) return notAllowed();
        s.multiplier = static_cast<int>(mul);
        s.decimals = static_cast<int>(dec);
        s.currency = currency;
        s.taxGroups = static_cast<int>(groups);
        return ok();
    }
    case 96: {
        std::vector<std::string> f = split(data, ',');
        if (f.size() != 4) return syntax();
        std::array<int, 4> rates{};
        for (int g = 0; g < 4; ++g) {
            int64_t hundredths;
            if (!parseAmount(f[g], &hundredths) || hundredths < 0 || hundredths > 9999) return syntax();
            rates[g] = static_cast<int>(hundredths);
        }
        if (anyReceiptOpen(s) || dayTotal(s) != 0) return notAllowed();  // only on a closed day
        s.taxRates = rates;
        return ok();
    }
    case 97:
        return ok(taxRatesText(s));
    case 50:  // the letter says the rates were found, then the rates
        return ok(std::string(1, 'P').append(taxRatesText(s)));
    case 98:
        if (!allDigits(data) || data.size() > 15) return syntax();
        if (anyReceiptOpen(s)) return notAllowed();
        s.taxNumber = data;
        return ok();
    case 99:
        return ok(s.taxNumber);
    case 91: {
        size_t comma = data.find(',');
        long country;
        if (comma == std::string::npos || !parseInt(data.substr(0, comma), &country) || country < 0) return syntax();
        std::string serial = data.substr(comma + 1);
        if (serial.empty() || serial.size() > 10) return syntax();
        for (char c : serial)
            if (!isDigit(c) && !(c >= 'A' && c <= 'Z')) return syntax();
        if (s.serialNumberSet) return notAllowed();  // set once, in the factory
        s.countryNumber = static_cast<int>(country);
        s.serialNumber = serial;
        s.serialNumberSet = true;
        return ok();
    }
    case 72: {
        std::string number = split(data, ',')[0];
        if (!allDigits(number) || number.size() > 10) return syntax();
        if (s.fiscalNumberSet || !s.serialNumberSet || !s.fmFormatted || s.taxNumber.empty() || anyReceiptOpen(s))
            return notAllowed();
        s.fiscalNumber = number;
        s.fiscalNumberSet = true;
        return ok();
    }

    default:
        return refuse(kErrBadCommand);
    }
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

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back: plain
// arithmetic, the same on every system.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

int64_t toSeconds(int64_t year, unsigned month, unsigned day, int hour, int minute, int second) {
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

int64_t hostCalendarSeconds(int64_t epochMs) {
    time_t t = static_cast<time_t>(epochMs / 1000);
    struct tm local {};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return toSeconds(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min, local.tm_sec);
}

std::string formatClock(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, &year, &month, &day);
    return format("%02u-%02u-%02d %02d:%02d:%02d", day, month, static_cast<int>(((year % 100) + 100) % 100),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
}

bool parseClock(const std::string &text, int64_t *calendarSeconds) {
    auto two = [&](size_t at, int *v) {
        if (at + 2 > text.size() || !isDigit(text[at]) || !isDigit(text[at + 1])) return false;
        *v = (text[at] - '0') * 10 + (text[at + 1] - '0');
        return true;
    };
    int day, month, year, hour, minute, second = 0;
    if (text.size() < 13 || !two(0, &day) || text[2] != '-' || !two(3, &month) || text[5] != '-' ||
        !two(6, &year) || text[8] != ' ')
        return false;
    size_t at = 9;
    if (at < text.size() && isDigit(text[at]) && at + 1 < text.size() && text[at + 1] == ':') {
        hour = text[at] - '0';
        at += 1;
    } else if (two(at, &hour)) {
        at += 2;
    } else {
        return false;
    }
    if (at >= text.size() || text[at] != ':' || !two(at + 1, &minute)) return false;
    at += 3;
    if (at < text.size()) {
        if (text[at] != ':' || !two(at + 1, &second) || at + 3 != text.size()) return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int fullYear = 2000 + year;
    bool leap = fullYear % 4 == 0;  // 2000-2099
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    *calendarSeconds =
        toSeconds(fullYear, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second);
    return true;
}

bool parseAmount(const std::string &text, int64_t *cents) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    size_t dot = text.find('.', i);
    std::string whole = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    if ((!whole.empty() && !allDigits(whole)) || (!frac.empty() && !allDigits(frac))) return false;
    if (whole.size() > 10 || frac.size() > 6) return false;
    int64_t v = 0;
    for (char c : whole) v = v * 10 + (c - '0');
    int64_t f = 0;
    for (size_t k = 0; k < 3; ++k) f = f * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    v = v * 100 + (f + 5) / 10;  // thousandths, rounded half up
    *cents = negative ? -v : v;
    return true;
}

std::string formatAmount(int64_t cents) {
    uint64_t m = cents < 0 ? static_cast<uint64_t>(-cents) : static_cast<uint64_t>(cents);
    return format("%s%llu.%02llu", cents < 0 ? "-" : "", static_cast<unsigned long long>(m / 100),
                  static_cast<unsigned long long>(m % 100));
}

}  // namespace fpemu
