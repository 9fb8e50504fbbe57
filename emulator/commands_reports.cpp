// SPDX-License-Identifier: MIT
// The clock, the day's closures and figures, and the fiscal memory.
#include "model_commands.h"

namespace fpemu::model {
namespace {

int64_t dayTotal(const PrinterState &s) { return s.dayTotalCents; }

std::string zRecordText(const PrinterState::ZRecord &z) {
    // The record number is padded to at least four digits, and the time text is cut to its first
    // 14 characters.
    return format("%04d,%s,%s", z.number, formatAmount(z.totalCents).c_str(), formatClock(z.time).substr(0, 14).c_str());
}

// "day total,A,B,C,D".
std::string daySums(const PrinterState &s) {
    // Reads the figures as they stand, so a caller that closes the day has to take this text
    // before it clears them.
    return joinAmounts({dayTotal(s), s.dayGroupCents[0], s.dayGroupCents[1], s.dayGroupCents[2], s.dayGroupCents[3]});
}

// "number,day total,A,B,C,D": the reply of X and Z reports.
std::string reportText(const PrinterState &s, int number) { return format("%04d,", number) + daySums(s); }

// Both ends count, so a range of 5 to 5 picks record 5.
bool byNumber(const PrinterState::ZRecord &z, int64_t from, int64_t to) { return z.number >= from && z.number <= to; }
// With <to> as the first second of the last day, 86400 more seconds bring that whole day in: from
// = to = D accepts D to D+86399 and leaves out D+86400.
bool byDate(const PrinterState::ZRecord &z, int64_t from, int64_t to) { return z.time >= from && z.time < to + 86400; }

// "count,total" of the Z records <pick> selects.
std::string sumText(const PrinterState &s, bool (*pick)(const PrinterState::ZRecord &, int64_t, int64_t),
                    int64_t from, int64_t to) {
    // When no record matches, the result is a count of 0 and a zero amount, not a refusal.
    int count = 0;
    int64_t total = 0;
    for (const auto &z : s.zRecords)
        if (pick(z, from, to)) {
            ++count;
            total += z.totalCents;
        }
    return format("%d,%s", count, formatAmount(total).c_str());
}

// The second of two fields "a,b", without the S that asks for a detailed
// print where that is allowed; false when there are fewer fields.
bool rangeFields(const std::string &data, bool allowS, std::string *first, std::string *second) {
    std::vector<std::string> f = split(data, ',');
    // Fields after the second are dropped without an error.
    if (f.size() < 2) return false;
    *first = f[0];
    *second = f[1];
    // One S is taken off, so "1,5S" yields "1" and "5". Where it is not allowed it stays in the
    // field, for the number or date parser to judge.
    if (allowS && !second->empty() && second->back() == 'S') second->pop_back();
    return true;
}

// Two numbers "a,b" (the rest, a tail, ignored); a <= b.
bool parseRange(const std::string &data, long *a, long *b, bool allowS) {
    std::string first, second;
    // The order of the tests matters: the values are compared only after both have been parsed.
    // Testing a >= 0 and a <= b also rules out a negative b. The outputs may have been written
    // even when this returns false.
    return rangeFields(data, allowS, &first, &second) && parseInt(first, a) && parseInt(second, b) && *a >= 0 &&
           *a <= *b;
}

bool parseDateRange(const std::string &data, int64_t *from, int64_t *to, bool allowS) {
    std::string first, second;
    // The same date twice is a valid range, which byDate then takes as one whole day.
    return rangeFields(data, allowS, &first, &second) && parseShortDate(first, from) &&
           parseShortDate(second, to) && *from <= *to;
}

// ---- clock ----

Outcome setDateTime(const Request &r) {
    int64_t wanted;
    if (!parseClock(r.data, &wanted)) return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    // Only the distance from the host's clock is kept, so the printer's clock runs on by itself.
    // With the host at 1000 and 4600 wanted the offset is 3600; when the host reaches 1010 the
    // printer is at 4610.
    r.s.clockOffsetSeconds = wanted - r.hostNow;
    return ok();
}

Outcome getDateTime(const Request &r) { return ok(formatClock(r.now)); }

// ---- closures and day information ----

Outcome zReport(PrinterState &s, int64_t now) {
    if (!fiscalised(s)) return notAllowed();
    // Capacity is measured in stored records, and this test comes before the first change, so a
    // refused report leaves the day and the counter as they were.
    if (static_cast<int>(s.zRecords.size()) >= s.fmCapacity) return refuse(kErrFmFull);
    s.zReportCount += 1;
    // The reply and the record are both made from the day's figures, so they have to come before
    // the resets below; after them the closure would report and store zeros.
    std::string reply = reportText(s, s.zReportCount);
    s.zRecords.push_back(PrinterState::ZRecord{s.zReportCount, now, dayTotal(s)});
    // Only the day's figures start again; zReportCount and zRecords go on growing. A zero day
    // total is also what mulDecCur and setTaxRates wait for.
    s.dayGroupCents = {};
    s.dayTotalCents = 0;
    s.dayFiscalReceipts = 0;
    s.dayCashInCents = 0;
    s.dayCashOutCents = 0;
    return ok(reply);
}

Outcome closure(const Request &r) {
    const std::string &data = r.data;
    // One mode character, optionally followed by N, which is accepted without changing the result.
    // The test for empty data comes first because data[0] is read next.
    if (data.empty() || data.size() > 2 || (data.size() == 2 && data[1] != 'N')) return syntax();
    char mode = data[0];
    if (mode != '0' && mode != '1' && mode != '2' && mode != '3') return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    // Modes 0 and 1 close the day; 2 and 3 only read it and show the number the next closure will
    // get. With zReportCount at 7 such a report starts with "0008", and so does the closure that
    // follows it.
    if (mode == '0' || mode == '1') return zReport(r.s, r.now);
    return ok(reportText(r.s, r.s.zReportCount + 1));
}

Outcome closureStatus(const Request &r) {
    const PrinterState &s = r.s;
    // T is accepted and gets the same reply as empty data.
    if (!r.data.empty() && r.data != "T") return syntax();
    return ok(format("%d,%d,%s,%s", s.fiscalOpen ? 1 : 0, s.receiptItems, formatAmount(s.receiptTotalCents).c_str(),
                     formatAmount(s.receiptPaidCents).c_str()));
}

Outcome lastClosure(const Request &r) {
    // Before the first closure the reply keeps its three fields: number 0000, a zero amount and an
    // empty time.
    if (r.s.zRecords.empty()) return ok(format("%04d,%s,", 0, formatAmount(0).c_str()));
    return ok(zRecordText(r.s.zRecords.back()));
}

// The tax in each group's turnover of the day.
Outcome currentTaxes(const Request &r) {
    std::string out;
    // Goes through the four groups whatever taxGroups is set to, pairing turnover and rate by
    // index.
    for (int g = 0; g < 4; ++g) {
        if (g) out += ',';
        out += formatAmount(includedTaxCents(r.s.dayGroupCents[g], r.s.taxRates[g]));
    }
    return ok(out);
}

Outcome currentSums(const Request &r) { return ok(daySums(r.s)); }

Outcome freeClosures(const Request &r) {
    // Counts down to 0, the point at which zReport starts to refuse.
    return ok(format("%d", r.s.fmCapacity - static_cast<int>(r.s.zRecords.size())));
}

Outcome dayInfo(const Request &r) {
    const PrinterState &s = r.s;
    // The last field is the number of the latest closure, not of the next one.
    return ok(format("%d,%s,%s,%s,%d", s.dayFiscalReceipts, formatAmount(dayTotal(s)).c_str(),
                     formatAmount(s.dayCashInCents).c_str(), formatAmount(s.dayCashOutCents).c_str(), s.zReportCount));
}

// ---- fiscal memory ----

Outcome lookup(const Request &r) {
    // Only the first field counts; what follows a comma is ignored.
    std::string first = split(r.data, ',')[0];
    long n;
    if (!parseInt(first, &n) || n < 0) return syntax();
    for (const auto &z : r.s.zRecords)
        if (z.number == n) return ok(zRecordText(z));
    // A well-formed number without a record is refused as not allowed, not as a syntax error.
    return notAllowed();
}

Outcome printByNumber(const Request &r) {
    long a, b;
    // The range is parsed only to validate it: nothing is looked up, so a range that holds no
    // records is accepted too.
    if (!parseRange(r.data, &a, &b, true)) return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    return ok();
}

Outcome printByDate(const Request &r) {
    int64_t a, b;
    if (!parseDateRange(r.data, &a, &b, true)) return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    return ok();
}

Outcome reportByNumber(const Request &r) {
    long a, b;
    if (!parseRange(r.data, &a, &b, false)) return syntax();
    // Only reads the records, so an open receipt does not stand in the way as it does for
    // printByNumber.
    return ok(sumText(r.s, byNumber, a, b));
}

Outcome reportByDate(const Request &r) {
    int64_t a, b;
    if (!parseDateRange(r.data, &a, &b, false)) return syntax();
    return ok(sumText(r.s, byDate, a, b));
}

Outcome hexDump(const Request &r) {
    std::vector<std::string> f = split(r.data, ',');
    long a, b;
    // The size is tested before f[1] is touched. Equal ends are accepted and further fields
    // ignored.
    if (f.size() < 2 || !parseHex(f[0], &a) || !parseHex(f[1], &b) || a > b) return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    return ok();
}

Outcome setFmNumber(const Request &r) {
    // The format is judged before the state, so a malformed number is a syntax error even after
    // fiscalisation.
    if (!allDigits(r.data) || r.data.size() > 10) return syntax();
    if (r.s.fiscalNumberSet) return notAllowed();  // fixed by the fiscalisation
    r.s.fmNumber = r.data;
    return ok();
}

constexpr Command kCommands[] = {
    {FP_CMD_SET_DATE_TIME, false, setDateTime},
    {FP_CMD_GET_DATE_TIME, false, getDateTime},
    {FP_CMD_FISCAL_CLOSURE, true, closure},
    {FP_CMD_FISCAL_CLOSURE_STATUS, false, closureStatus},
    {FP_CMD_LAST_FISCAL_CLOSURE, false, lastClosure},
    {FP_CMD_CURRENT_TAXES, false, currentTaxes},
    {FP_CMD_CURRENT_SUMS, false, currentSums},
    {FP_CMD_FREE_CLOSURES, false, freeClosures},
    {FP_CMD_DAY_INFO, false, dayInfo},
    {FP_CMD_FISCAL_MEMORY_LOOKUP, false, lookup},
    {FP_CMD_PRINT_FM_BY_NUMBER, true, printByNumber},
    {FP_CMD_PRINT_FM_BY_DATE, true, printByDate},
    {FP_CMD_REPORT_BY_NUMBER, false, reportByNumber},
    {FP_CMD_REPORT_BY_DATE, false, reportByDate},
    {FP_CMD_HEX_DUMP, true, hexDump},
    {FP_CMD_SET_FM_NUMBER, false, setFmNumber},
};

}  // namespace

// The table has static storage, so the span stays valid while the program runs, and its length
// follows the rows.
std::span<const Command> reportCommands() { return kCommands; }

}  // namespace fpemu::model
