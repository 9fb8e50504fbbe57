// SPDX-License-Identifier: MIT
// Diagnostics and status, and the printer's settings: tax rates and number,
// currency and decimals, country and serial number, fiscalisation.
#include "model_commands.h"

namespace fpemu::model {
namespace {

std::string taxRatesText(const PrinterState &s) {
    // Gives the four rates even when taxGroups is lower.
    return joinAmounts({s.taxRates[0], s.taxRates[1], s.taxRates[2], s.taxRates[3]});
}

// ---- diagnostics and status ----

Outcome status(const Request &r) {
    // W and X are accepted and answered like empty data. The reply has no data of its own: the
    // status bytes that Emulator::replyFrame puts into the frame are the answer.
    if (!r.data.empty() && r.data != "W" && r.data != "X") return syntax();
    return ok();
}

Outcome printDiagnostic(const Request &r) {
    if (anyReceiptOpen(r.s)) return notAllowed();
    return ok();
}

// The serial number and fmNumber stay empty fields until their flags are set, so a number stored
// by setFmNumber shows up here only after fiscalise. The forwardHeader digit follows the print
// options without a comma.
Outcome diagnostic(const Request &r) {
    const PrinterState &s = r.s;
    if (!r.data.empty() && r.data != "0" && r.data != "1") return syntax();
    // Model, firmware and its date, blank-separated, then the rest by commas.
    return ok(format("%s %s %s %s,%s%d,%d,%s,%s", kModelName, kFirmwareVersion, kFirmwareDate, kFirmwareChecksum,
                     s.printOptions.c_str(), s.forwardHeader ? 1 : 0, s.countryNumber,
                     s.serialNumberSet ? s.serialNumber.c_str() : "", s.fiscalNumberSet ? s.fmNumber.c_str() : ""));
}

Outcome testArea(const Request &r) {
    if (r.data != "T" && r.data != " " && !r.data.empty()) return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    // Only T counts as a write; a blank or empty data just reads the counter. Starting from 0, the
    // first T is answered with "1".
    if (r.data == "T") r.s.testAreaWrites += 1;
    return ok(format("%d", r.s.testAreaWrites));
}

// ---- settings ----

Outcome mulDecCur(const Request &r) {
    PrinterState &s = r.s;
    // Empty data is a query and is answered even with a receipt open or turnover on the day.
    if (r.data.empty()) return ok(format("%d,%d,%s,%d", s.multiplier, s.decimals, s.currency.c_str(), s.taxGroups));
    std::vector<std::string> f = split(r.data, ',');
    long mul, dec, groups;
    if (f.size() != 4 || !parseInt(f[0], &mul) || !parseInt(f[1], &dec) || !parseInt(f[3], &groups)) return syntax();
    std::string currency = trimBlanks(f[2]);
    // The currency is measured after trimming, so blanks around it do not use up its four
    // characters.
    if (mul < 0 || mul > 3 || dec < 0 || dec > 2 || groups < 1 || groups > 4 || currency.empty() ||
        currency.size() > 4)
        return syntax();
    // The day's amounts were gathered under the present decimals and currency, so these may change
    // only while the day total is zero. Nothing is stored until this last test has passed.
    if (anyReceiptOpen(s) || s.dayTotalCents != 0) return notAllowed();
    s.multiplier = static_cast<int>(mul);
    s.decimals = static_cast<int>(dec);
    s.currency = currency;
    s.taxGroups = static_cast<int>(groups);
    return ok();
}

Outcome setTaxRates(const Request &r) {
    std::vector<std::string> f = split(r.data, ',');
    if (f.size() != 4) return syntax();
    // The rates are gathered in a local array, so a bad fourth field leaves the printer's four
    // rates untouched instead of half replaced.
    std::array<int, 4> rates{};
    for (int g = 0; g < 4; ++g) {
        int64_t hundredths;
        // The upper bound of 9999 hundredths is a rate of 99.99.
        if (!parseAmount(f[g], &hundredths) || hundredths < 0 || hundredths > 9999) return syntax();
        rates[g] = static_cast<int>(hundredths);
    }
    if (anyReceiptOpen(r.s) || r.s.dayTotalCents != 0) return notAllowed();  // only on a closed day
    r.s.taxRates = rates;
    return ok();
}

Outcome currentTaxRates(const Request &r) { return ok(taxRatesText(r.s)); }

// The letter says the rates were found, then the rates.
Outcome ratesForPeriod(const Request &r) { return ok(std::string(1, 'P').append(taxRatesText(r.s))); }

Outcome setTaxNumber(const Request &r) {
    if (!allDigits(r.data) || r.data.size() > 15) return syntax();
    if (anyReceiptOpen(r.s)) return notAllowed();
    // A number stored here is one of the conditions fiscalise tests.
    r.s.taxNumber = r.data;
    return ok();
}

Outcome getTaxNumber(const Request &r) { return ok(r.s.taxNumber); }

Outcome countrySerial(const Request &r) {
    PrinterState &s = r.s;
    // Cuts at the first comma only: "12,AB34" gives country 12 and serial AB34, while a second
    // comma would land in the serial and fail the character test below.
    size_t comma = r.data.find(',');
    long country;
    if (comma == std::string::npos || !parseInt(r.data.substr(0, comma), &country) || country < 0) return syntax();
    std::string serial = r.data.substr(comma + 1);
    if (serial.empty() || serial.size() > 10) return syntax();
    for (char c : serial)
        if (!isDigit(c) && !(c >= 'A' && c <= 'Z')) return syntax();
    if (s.serialNumberSet) return notAllowed();  // set once, in the factory
    s.countryNumber = static_cast<int>(country);
    s.serialNumber = serial;
    // The flag closes this command for good measure against a second serial, lets diagnostic show
    // the number and meets a condition of fiscalise.
    s.serialNumberSet = true;
    return ok();
}

Outcome fiscalise(const Request &r) {
    PrinterState &s = r.s;
    // Only the first field is used; anything after a comma is ignored.
    std::string number = split(r.data, ',')[0];
    if (!allDigits(number) || number.size() > 10) return syntax();
    // The order of setup follows from this test: serial number, formatted fiscal memory and tax
    // number come first, and no receipt may be open. Once fiscalNumberSet is true a second attempt
    // is refused.
    if (s.fiscalNumberSet || !s.serialNumberSet || !s.fmFormatted || s.taxNumber.empty() || anyReceiptOpen(s))
        return notAllowed();
    s.fiscalNumber = number;
    // From here on setFmNumber refuses and diagnostic shows fmNumber.
    s.fiscalNumberSet = true;
    return ok();
}

constexpr Command kCommands[] = {
    {FP_CMD_GET_STATUS, false, status},
    {FP_CMD_PRINT_DIAGNOSTIC, true, printDiagnostic},
    {FP_CMD_GET_DIAGNOSTIC, false, diagnostic},
    {FP_CMD_PROGRAM_TEST_AREA, false, testArea},
    {FP_CMD_MUL_DEC_CUR_RF, false, mulDecCur},
    {FP_CMD_SET_TAX_RATES, false, setTaxRates},
    {FP_CMD_GET_CURRENT_TAX_RATES, false, currentTaxRates},
    {FP_CMD_TAX_RATES_FOR_PERIOD, false, ratesForPeriod},
    {FP_CMD_SET_TAX_NUMBER, false, setTaxNumber},
    {FP_CMD_GET_TAX_NUMBER, false, getTaxNumber},
    {FP_CMD_SET_COUNTRY_SERIAL, false, countrySerial},
    {FP_CMD_FISCALISE, false, fiscalise},
};

}  // namespace

// Both command files call their table kCommands; the unnamed namespaces keep the two apart, and
// this function is the way to this one from outside.
std::span<const Command> settingsCommands() { return kCommands; }

}  // namespace fpemu::model
