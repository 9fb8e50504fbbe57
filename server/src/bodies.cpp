// SPDX-License-Identifier: MIT
#include "bodies.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "jobs.h"

namespace fpserve {

namespace {

constexpr std::size_t kMaxData = 85;  // a request frame's data text

// Two decimals, as in 12.5 giving 12.50. roomBeside measures this text to find what is left of the
// frame.
std::string amountText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// The text and amount checks pass 400 for a value of the wrong JSON type and keep 422 for one of
// the right type that cannot be used.
Problem invalid(const std::string &pointer, const std::string &detail, int status = 422) {
    return {status, "", detail, pointer};
}

// A text for the printer, within <room> bytes once converted.
std::optional<Problem> text(const json &v, const std::string &ptr, std::size_t room, std::string &out,
                            bool required = true) {
    // The output is left untouched here, so the caller's initial value stands for a text that was
    // not given.
    if (v.is_null() && !required) return std::nullopt;
    if (!v.is_string()) return invalid(ptr, "a text is expected", 400);
    // The room is compared after conversion because Windows-1251 takes one byte per character: 20
    // Cyrillic letters are 40 bytes in UTF-8 but 20 here.
    auto t = toCp1251(v.get<std::string>());
    if (!t) return invalid(ptr, "a character has no Windows-1251 form, or is a control character");
    if (t->size() > room) return invalid(ptr, "the text is longer than " + std::to_string(room) + " characters");
    out = *t;
    return std::nullopt;
}

// Finiteness is tested before size, since a NaN would pass the comparisons. The bound of 1e10 also
// keeps the formatted amount to 15 characters at most, so roomBeside never falls below 85 - 2 - 15
// = 68 and its unsigned subtraction cannot wrap. The output is set before the range checks, so it
// means nothing when a problem is returned.
std::optional<Problem> amount(const json &v, const std::string &ptr, double &out, bool allowNegative) {
    if (!v.is_number()) return invalid(ptr, "an amount is expected", 400);
    out = v.get<double>();
    if (!std::isfinite(out)) return invalid(ptr, "the amount is not a finite number");
    if (std::fabs(out) >= 1e10) return invalid(ptr, "the amount is too large");
    if (!allowNegative && out < 0) return invalid(ptr, "the amount is negative");
    return std::nullopt;
}

// Yields a character code, with the fallback for a value that is absent or null. An empty string
// fits the room of 1, so the length is tested again.
std::optional<Problem> letter(const json &v, const std::string &ptr, int &out, char fallback) {
    if (v.is_null()) {
        out = static_cast<unsigned char>(fallback);
        return std::nullopt;
    }
    std::string t;
    if (auto bad = text(v, ptr, 1, t)) return bad;
    if (t.size() != 1) return invalid(ptr, "one character is expected");
    // Going through unsigned char keeps codes above 127 positive: byte C0h becomes 192, not -64.
    out = static_cast<unsigned char>(t[0]);
    return std::nullopt;
}

// An absent field and an explicit null look the same to callers. The result refers into the object
// or to the static null, so it must not outlive the object.
const json &field(const json &obj, const char *name) {
    static const json null;
    const auto it = obj.find(name);
    return it == obj.end() ? null : *it;
}

// The room a sale's or a payment's text has beside its amount in one frame.
std::size_t roomBeside(double amount) { return kMaxData - 2 - amountText(amount).size(); }

// Stops at the first bad item, with a pointer such as /items/0/amount. The amount is read before
// the text because both share a frame: 12.5 prints as 5 characters and leaves 85 - 2 - 5 = 78 for
// the text. Sales may be negative, unlike payments.
std::optional<Problem> readSales(const json &items, std::vector<Sale> &sales) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string ptr = "/items/" + std::to_string(i);
        if (!items[i].is_object()) return invalid(ptr, "an item is an object", 400);
        Sale sale;
        if (auto bad = amount(field(items[i], "amount"), ptr + "/amount", sale.amount, true)) return bad;
        if (auto bad = letter(field(items[i], "group"), ptr + "/group", sale.group, 'A')) return bad;
        if (auto bad = text(field(items[i], "text"), ptr + "/text", roomBeside(sale.amount), sale.text)) return bad;
        sales.push_back(sale);
    }
    return std::nullopt;
}

std::optional<Problem> readPayments(const json &payments, std::vector<Payment> &pays) {
    for (std::size_t i = 0; i < payments.size(); ++i) {
        const std::string ptr = "/payments/" + std::to_string(i);
        if (!payments[i].is_object()) return invalid(ptr, "a payment is an object", 400);
        // Value-initialised because the text is optional and may never be written.
        Payment pay{};
        if (auto bad = amount(field(payments[i], "amount"), ptr + "/amount", pay.amount, false)) return bad;
        if (auto bad = letter(field(payments[i], "type"), ptr + "/type", pay.type, 'P')) return bad;
        if (auto bad = text(field(payments[i], "text"), ptr + "/text", roomBeside(pay.amount), pay.text, false))
            return bad;
        pays.push_back(pay);
    }
    return std::nullopt;
}

// dd-mm-yy, or hh:mm:ss (hh:mm too).
bool shaped(const std::string &t, char sep) {
    // Both forms have the separator at indexes 2 and 5 and digits elsewhere; the 5-character form
    // is allowed only with a colon, as in 09:30. Only the shape is tested, not whether the day or
    // hour exists.
    if (t.size() != 8 && !(sep == ':' && t.size() == 5)) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if ((i % 3 == 2) ? t[i] != sep : !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// The mode is captured by value because the job runs after this function has returned.
std::optional<Problem> prepareReport(int mode, Job &job) {
    job = [mode](Printer &p) {
        return single(p, [mode](ResultCallback cb) { return FiscalClosure(nullptr, cb, 0, mode); });
    };
    return std::nullopt;
}

}  // namespace

std::optional<Problem> prepareFreshStatus(const json &, Job &job) {
    job = freshStatusJob;
    return std::nullopt;
}

// The whole body is checked before the job is assigned, so a bad payment is reported before
// anything reaches the printer, and the job stays as it was on failure. The lists are copied into
// the job, since the locals are gone when it runs.
std::optional<Problem> prepareReceipt(const json &b, Job &job) {
    const json &items = field(b, "items");
    const json &payments = field(b, "payments");
    if (!items.is_array() || items.empty()) return invalid("/items", "at least one item is needed");
    if (!payments.is_array() || payments.empty()) return invalid("/payments", "at least one payment is needed");
    std::vector<Sale> sales;
    if (auto bad = readSales(items, sales)) return bad;
    std::vector<Payment> pays;
    if (auto bad = readPayments(payments, pays)) return bad;
    const json &display = field(b, "display");
    if (!display.is_null() && !display.is_boolean()) return invalid("/display", "display is true or false", 400);
    // A missing or null display counts as false.
    const bool show = display.is_boolean() && display.get<bool>();
    job = [sales, pays, show](Printer &p) { return receiptJob(p, sales, pays, show); };
    return std::nullopt;
}

std::optional<Problem> prepareFinish(const json &b, Job &job) {
    int type;
    if (auto bad = letter(field(b, "type"), "/type", type, 'P')) return bad;
    job = [type](Printer &p) { return finishJob(p, type); };
    return std::nullopt;
}

std::optional<Problem> prepareReset(const json &, Job &job) {
    job = resetJob;
    return std::nullopt;
}

std::optional<Problem> prepareNonfiscal(const json &b, Job &job) {
    const json &lines = field(b, "lines");
    if (!lines.is_array() || lines.empty()) return invalid("/lines", "at least one line is needed");
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string t;
        // A line has a frame to itself, so it may use all 85 bytes.
        if (auto bad = text(lines[i], "/lines/" + std::to_string(i), kMaxData, t)) return bad;
        texts.push_back(t);
    }
    job = [texts](Printer &p) { return nonfiscalJob(p, texts); };
    return std::nullopt;
}

// The modes are the characters '2' and '0', passed as the codes 50 and 48, not as the numbers 2
// and 0.
std::optional<Problem> prepareXReport(const json &, Job &job) { return prepareReport('2', job); }
std::optional<Problem> prepareZReport(const json &, Job &job) { return prepareReport('0', job); }

std::optional<Problem> prepareCash(const json &b, Job &job) {
    double a;
    // Both signs are accepted, and the amount reaches ServiceInputOutput with its sign.
    if (auto bad = amount(field(b, "amount"), "/amount", a, true)) return bad;
    job = [a](Printer &p) { return single(p, [a](ResultCallback cb) { return ServiceInputOutput(nullptr, cb, 0, a); }); };
    return std::nullopt;
}

std::optional<Problem> prepareGetDateTime(const json &, Job &job) {
    job = dateTimeJob;
    return std::nullopt;
}

std::optional<Problem> prepareSetDateTime(const json &b, Job &job) {
    std::string date, time;
    if (auto bad = text(field(b, "date"), "/date", 8, date)) return bad;
    if (auto bad = text(field(b, "time"), "/time", 8, time)) return bad;
    // The shape is tested on the converted text, which is the one sent to the printer.
    if (!shaped(date, '-')) return invalid("/date", "the date is dd-mm-yy");
    if (!shaped(time, ':')) return invalid("/time", "the time is hh:mm[:ss]");
    job = [date, time](Printer &p) {
        // The inner lambda refers to the job's own copies of the strings, so it has to be called
        // before the job returns.
        return single(p, [&](ResultCallback cb) { return SetDateTime(nullptr, cb, 0, date.c_str(), time.c_str()); });
    };
    return std::nullopt;
}

std::optional<Problem> prepareDisplay(const json &b, Job &job) {
    std::string upper, lower;
    // Either line may be left out and is then passed on as an empty string; 20 is the limit for
    // each.
    if (auto bad = text(field(b, "upper"), "/upper", 20, upper, false)) return bad;
    if (auto bad = text(field(b, "lower"), "/lower", 20, lower, false)) return bad;
    job = [upper, lower](Printer &p) { return displayJob(p, upper, lower); };
    return std::nullopt;
}

std::optional<Problem> prepareCommand(const CommandEntry &entry, const json &b, Job &job) {
    // Without args the command gets an empty list. The conditional makes a temporary, which the
    // reference keeps alive to the end of the function.
    const json &args = b.contains("args") ? b["args"] : json::array();
    std::vector<Arg> converted;
    // Only the pointer and detail of a conversion problem are kept; the status becomes 422.
    if (auto bad = convertArgs(entry, args, converted)) return invalid(bad->pointer, bad->detail);
    for (std::size_t i = 0; i < converted.size(); ++i)
        if (converted[i].text.size() > kMaxData)
            return invalid("/args/" + std::to_string(i), "the text is longer than a request carries");
    // The job keeps a pointer to the entry, not a copy, so the entry must outlive every job made
    // from it. The converted arguments are copied.
    const CommandEntry *e = &entry;
    job = [e, converted](Printer &p) { return single(p, [&](ResultCallback cb) { return e->call(cb, converted); }); };
    return std::nullopt;
}

}  // namespace fpserve
