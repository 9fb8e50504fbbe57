// SPDX-License-Identifier: MIT
#include "commands.h"

#include <cmath>

#include "text/codepage.h"

namespace fpserve {

// Walks the driver's bit-name table instead of the word, so names come out in table order and a
// set bit that has no table entry is left out. A word with no error bit gives an empty array, not
// null.
json errorNames(uint32_t word) {
    json out = json::array();
    for (const fp::wire::BitName &b : fp::wire::kBitNames)
        if ((word & b.bit) && (b.bit & kErrorMask)) out.push_back(b.name);
    return out;
}

// The complement of errorNames: both split the same table by kErrorMask, so a named bit lands in
// exactly one of the two lists. Moving a bit into or out of the mask moves its name between
// "errors" and "states", and also changes what Record::ok() says.
json stateNames(uint32_t word) {
    json out = json::array();
    for (const fp::wire::BitName &b : fp::wire::kBitNames)
        if ((word & b.bit) && !(b.bit & kErrorMask)) out.push_back(b.name);
    return out;
}

json Record::toJson() const {
    json j;
    j["ok"] = ok();
    // With a nonzero rc no exchange took place, so the reply, status bytes and error word hold
    // nothing to report. The answer then has just "ok", which is false here, and
    // "refusedByDriver".
    if (rc != 0) {
        j["refusedByDriver"] = true;
        return j;
    }
    j["code"] = code;
    j["name"] = name;
    j["sent"] = sent;
    j["reply"] = reply;
    j["fields"] = fields;
    j["errorWord"] = errorWord;
    j["errors"] = errorNames(errorWord);
    j["states"] = stateNames(errorWord);
    j["status"] = json::array();
    for (uint8_t b : status) j["status"].push_back(b);
    // Rounded to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    j["seconds"] = std::round(seconds * 1000) / 1000;
    return j;
}

// The conversion is all or nothing: one character that cannot be sent refuses the whole text, so a
// shortened line never goes on to print. An empty text is valid and gives an empty string, which
// differs from nullopt.
std::optional<std::string> toCp1251(const std::string &utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const fp::text::Utf8Char u = fp::text::decodeUtf8(utf8.data() + i, utf8.size() - i);
        if (!u.valid || u.codePoint < 0x20 || u.codePoint == 0x7F) return std::nullopt;
        const int b = fp::text::cp1251FromCodePoint(u.codePoint);
        if (b < 0) return std::nullopt;
        out += static_cast<char>(b);
        // The step is the length of the decoded character, one byte for "A" and two for a Cyrillic
        // letter, while the output grows by one byte either way.
        i += u.length;
    }
    return out;
}

// A null pointer becomes an empty string, so replies without a text need no check at the caller.
std::string fromCp1251(const char *text) { return text ? fp::text::cp1251ToUtf8(text) : std::string(); }

namespace {

#define FP_C nullptr, cb, 0
// The pointer belongs to the Arg in the vector and is valid only while that vector lives
// unchanged. Neither this nor the three readers below check the index or the range; they rely on
// convertArgs having matched the list against the entry's kinds.
const char *S(const std::vector<Arg> &a, int i) { return a[i].text.c_str(); }
int32_t I(const std::vector<Arg> &a, int i) { return static_cast<int32_t>(a[i].number); }
uint32_t U(const std::vector<Arg> &a, int i) { return static_cast<uint32_t>(a[i].number); }
double D(const std::vector<Arg> &a, int i) { return a[i].number; }

// Builds one table row from the function's own name, its kinds and the reads of its arguments. The
// entries write an empty macro argument after the kinds so that __VA_ARGS__ starts with a comma:
// PrintNonfiscalText becomes a call with (nullptr, cb, 0, S(a, 0)), while a function without
// arguments gets no stray comma. The kinds string and the reads must agree in number, order and
// type, since the compiler does not compare them.
#define FP_ENTRY(fn, kinds, ...) \
    {#fn, kinds, [](ResultCallback cb, const std::vector<Arg> &a) { (void)a; return fn(FP_C __VA_ARGS__); }}

}  // namespace

// Built on the first call and kept until the program ends, so pointers to its entries stay valid
// and can be captured in a job that runs later.
const std::vector<CommandEntry> &commandTable() {
    static const std::vector<CommandEntry> table = {
        FP_ENTRY(OpenNonfiscalReceipt, ""),
        FP_ENTRY(PrintNonfiscalText, "s", , S(a, 0)),
        FP_ENTRY(CloseNonfiscalReceipt, "ii", , I(a, 0), I(a, 1)),
        FP_ENTRY(AdvancePaper, "i", , I(a, 0)),
        FP_ENTRY(SetHeaderFooter, "is", , I(a, 0), S(a, 1)),
        FP_ENTRY(SetPrintOptions, "iiii", , I(a, 0), I(a, 1), I(a, 2), I(a, 3)),
        FP_ENTRY(SetForwardHeader, "i", , I(a, 0)),
        FP_ENTRY(OpenFiscalReceipt, "ii", , I(a, 0), I(a, 1)),
        FP_ENTRY(RegisterItem, "sid", , S(a, 0), I(a, 1), D(a, 2)),
        FP_ENTRY(RegisterAndDisplay, "sid", , S(a, 0), I(a, 1), D(a, 2)),
        FP_ENTRY(SubTotal, "ii", , I(a, 0), I(a, 1)),
        FP_ENTRY(Total, "sid", , S(a, 0), I(a, 1), D(a, 2)),
        FP_ENTRY(PrintFiscalText, "s", , S(a, 0)),
        FP_ENTRY(PrintInvoice, ""),
        FP_ENTRY(CloseFiscalReceipt, "iii", , I(a, 0), I(a, 1), I(a, 2)),
        FP_ENTRY(OpenRepReceipt, "is", , I(a, 0), S(a, 1)),
        FP_ENTRY(PrintRepFreeText, "s", , S(a, 0)),
        FP_ENTRY(CloseRepReceipt, "s", , S(a, 0)),
        FP_ENTRY(ServiceInputOutput, "d", , D(a, 0)),
        FP_ENTRY(ClearDisplay, ""),
        FP_ENTRY(DisplayTextLL, "s", , S(a, 0)),
        FP_ENTRY(DisplayTextUL, "s", , S(a, 0)),
        FP_ENTRY(DisplayDateTime, ""),
        FP_ENTRY(DisplayFreeText, "s", , S(a, 0)),
        FP_ENTRY(SetDateTime, "ss", , S(a, 0), S(a, 1)),
        FP_ENTRY(GetDateTime, ""),
        FP_ENTRY(FiscalClosure, "i", , I(a, 0)),
        FP_ENTRY(GetFiscalClosureStatus, "i", , I(a, 0)),
        FP_ENTRY(LastFiscalClosure, "s", , S(a, 0)),
        FP_ENTRY(GetCurrentTaxes, "s", , S(a, 0)),
        FP_ENTRY(GetCurrentSums, "s", , S(a, 0)),
        FP_ENTRY(GetFreeClosures, "s", , S(a, 0)),
        FP_ENTRY(DayInfo, ""),
        FP_ENTRY(FiscalMemoryLookup, "is", , I(a, 0), S(a, 1)),
        FP_ENTRY(PrintFiscalMemoryByNum, "iiis", , I(a, 0), I(a, 1), I(a, 2), S(a, 3)),
        FP_ENTRY(PrintFiscalMemoryByDate, "ssis", , S(a, 0), S(a, 1), I(a, 2), S(a, 3)),
        FP_ENTRY(PrintReportByNum, "iis", , I(a, 0), I(a, 1), S(a, 2)),
        FP_ENTRY(PrintReportByDate, "sss", , S(a, 0), S(a, 1), S(a, 2)),
        FP_ENTRY(HexDump, "uus", , U(a, 0), U(a, 1), S(a, 2)),
        FP_ENTRY(SetFMNumber, "s", , S(a, 0)),
        FP_ENTRY(GetStatus, "i", , I(a, 0)),
        FP_ENTRY(PrintDiagnosticInfo, ""),
        FP_ENTRY(GetDiagnosticInfo, "i", , I(a, 0)),
        FP_ENTRY(ProgramTestArea, "i", , I(a, 0)),
        FP_ENTRY(SetMulDecCurRF, "iisi", , I(a, 0), I(a, 1), S(a, 2), I(a, 3)),
        FP_ENTRY(GetMulDecCurRF, ""),
        FP_ENTRY(SetTaxRates, "iiii", , I(a, 0), I(a, 1), I(a, 2), I(a, 3)),
        FP_ENTRY(GetCurrentTaxRates, ""),
        FP_ENTRY(GetTaxRates, "sss", , S(a, 0), S(a, 1), S(a, 2)),
        FP_ENTRY(GetLastTaxRates, "s", , S(a, 0)),
        FP_ENTRY(SetTaxNumber, "s", , S(a, 0)),
        FP_ENTRY(GetTaxNumber, ""),
        FP_ENTRY(SetCountrySerial, "is", , I(a, 0), S(a, 1)),
        FP_ENTRY(Fiscalise, "ss", , S(a, 0), S(a, 1)),
    };
    return table;
}

// The match is exact and case-sensitive, and the scan is linear over a few dozen entries. Null
// means that no such function may be called by name.
const CommandEntry *findCommand(const std::string &name) {
    for (const CommandEntry &e : commandTable())
        if (name == e.name) return &e;
    return nullptr;
}

std::optional<ArgError> convertArgs(const CommandEntry &entry, const json &args, std::vector<Arg> &out) {
    const std::string kinds = entry.kinds;
    if (!args.is_array()) return ArgError{"/args", "args must be an array"};
    // The count is settled before the loop, because indexing a const JSON array past its end is
    // undefined. "sid" needs exactly three values.
    if (args.size() != kinds.size())
        return ArgError{"/args", std::string(entry.name) + " takes " + std::to_string(kinds.size()) + " arguments"};
    out.clear();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const json &v = args[i];
        const std::string ptr = "/args/" + std::to_string(i);
        // Exactly one of the two members gets filled, as the kind letter decides. When a later
        // argument fails, <out> still holds the earlier ones, so it is usable only after nullopt.
        Arg a;
        if (kinds[i] == 's') {
            if (!v.is_string()) return ArgError{ptr, "a text is expected"};
            auto t = toCp1251(v.get<std::string>());
            if (!t) return ArgError{ptr, "the text has a character outside Windows-1251"};
            a.text = *t;
        } else if (v.is_string() && kinds[i] == 'i' && v.get<std::string>().size() == 1) {
            // A one-character text stands for its character code (a tax group, a payment type).
            a.number = static_cast<unsigned char>(v.get<std::string>()[0]);
        } else if (v.is_number()) {
            // Whole numbers are recognised by value and not by JSON type: 2.0 passes for an
            // integer, 2.5 does not. The limits keep the later cast to 32 bits defined; for 'u'
            // the upper limit is 4294967295, and -1 passes the shared lower limit only to be
            // refused by the check after it.
            a.number = v.get<double>();
            if (!std::isfinite(a.number)) return ArgError{ptr, "the number is not finite"};
            if (kinds[i] != 'd' && (a.number != std::floor(a.number) || a.number < -2147483648.0 ||
                                    a.number > (kinds[i] == 'u' ? 4294967295.0 : 2147483647.0)))
                return ArgError{ptr, "an integer is expected"};
            if (kinds[i] == 'u' && a.number < 0) return ArgError{ptr, "an unsigned integer is expected"};
        } else {
            // Also reached by a text for a 'd' or 'u' argument, and by an 'i' text that is not
            // exactly one byte long, such as "10" or a single Cyrillic letter, which takes two
            // bytes in UTF-8.
            return ArgError{ptr, "a number is expected"};
        }
        out.push_back(std::move(a));
    }
    return std::nullopt;
}

}  // namespace fpserve
