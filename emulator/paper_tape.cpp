// SPDX-License-Identifier: MIT
#include "paper_tape.h"

#include <cstdlib>
#include <string>

#include "fpdriver.h"
#include "printer_model.h"
#include "text/codepage.h"

namespace fpemu {
namespace {

// Header lines 0-7 head every document; 8 and 9 are the footer.
constexpr int kHeaderLines = 8;
constexpr int kDisplayWidth = 20;

// Indexed by tax group 0 to 3. The fifth group, index 4, has no letter and is printed as turnover
// without tax.
const char *const kGroupLetters[] = {"А", "Б", "В", "Г"};

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The first <count> characters of a UTF-8 text, and the rest.
size_t utf8Prefix(std::string_view text, size_t count) {
    // Returns a byte offset. Bytes of the form 10xxxxxx continue a character and are not counted,
    // and the loop stops only at a byte that starts one, so a cut never splits a character: for
    // "АБ" and a count of 1 the result is 2. A shorter text gives its whole size.
    size_t at = 0;
    for (size_t chars = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (chars == count) break;
            ++chars;
        }
    }
    return at;
}

std::string cutTo(std::string_view text, size_t width) { return std::string(text.substr(0, utf8Prefix(text, width))); }

// Pads by characters, not bytes; a Cyrillic letter takes two bytes in UTF-8, so padding by size()
// would come out too short.
std::string padRight(std::string text, size_t width) {
    size_t n = utf8Length(text);
    if (n < width) text.append(width - n, ' ');
    return text;
}

std::string centred(const std::string &text) {
    // Cutting first keeps the subtraction below from going under zero. When the blanks do not
    // divide evenly, the odd one is left on the right.
    std::string t = cutTo(text, kTapeWidth);
    size_t n = utf8Length(t);
    return std::string((kTapeWidth - n) / 2, ' ') + t;
}

std::string rightAligned(const std::string &text) {
    std::string t = cutTo(text, kTapeWidth);
    return std::string(kTapeWidth - utf8Length(t), ' ') + t;
}

std::string rule() { return std::string(kTapeWidth, '-'); }

// Control characters (TAB and the like) print as blanks.
std::string printable(std::string_view oem) {
    std::string out(oem);
    // Done while the text is still in its one-byte code page, before the conversion to UTF-8.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return fp::text::cp866ToUtf8(out);
}

std::string amount(int64_t cents) { return formatAmount(cents); }

// A rate in hundredths of a percent has the same two decimals as an amount in cents: 2000 prints
// as "20.00%".
std::string rateText(int hundredths) { return formatAmount(hundredths) + "%"; }

// Pads to at least four digits: 7 becomes "0007", while 12345 stays as it is.
std::string number4(int n) {
    std::string s = std::to_string(n);
    return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}

int64_t sumGroups(const std::array<int64_t, 5> &groups) {
    int64_t total = 0;
    for (int64_t g : groups) total += g;
    return total;
}

const char *paymentName(char type) {
    switch (type) {
    case 'P': return "НАЛИЧНЫЕ";
    case 'N': return "КРЕДИТ";
    case 'C': return "ЧЕК";
    case 'D': return "КАРТА";
    default: return "ОПЛАТА";
    }
}

// The two fields of a range command ("a,b[S][,tail]"): the texts and whether
// the S (a short report: totals only) was there.
bool rangeFields(const std::string &data, std::string *from, std::string *to, bool *shortForm) {
    // For "1,5S,x" the result is from "1", to "5" and the short form; what follows a second comma
    // is ignored. Without a first comma nothing is written to the outputs.
    size_t comma = data.find(',');
    if (comma == std::string::npos) return false;
    *from = data.substr(0, comma);
    size_t next = data.find(',', comma + 1);
    *to = data.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    *shortForm = !to->empty() && to->back() == 'S';
    // The S is taken off so that the callers can read the rest as a number or a date.
    if (*shortForm) to->pop_back();
    return true;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

size_t utf8Length(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Either sink may be empty, so both are tested before they are called.
PaperTape::PaperTape(TextSink text, DocumentSink finished) : text_(std::move(text)), finished_(std::move(finished)) {}

const char *PaperTape::cutLine() {
    // Built once and kept for the life of the program, so the returned pointer stays valid.
    static const std::string line = "✂" + repeat(" -", (kTapeWidth - 1) / 2);
    return line.c_str();
}

void PaperTape::attach(Emulator &emulator) {
    // The observer holds a bare pointer to this tape, so the tape must still exist whenever the
    // emulator reports a command.
    emulator.setObserver([this](const CarriedOut &c) { observe(c); });
}

void PaperTape::begin(const char *kind) {
    // This also has to come before the number is taken, because cut() is what raises documents_.
    if (open_) cut();  // a printer never leaves two documents on one piece of paper
    open_ = true;
    current_ = PaperDocument{};
    current_.number = documents_ + 1;
    current_.kind = kind;
}

void PaperTape::line(const std::string &text) {
    // Text beyond the tape width is lost here; wrapped() is the way to print long text. Outside a
    // document the line still goes to the text sink but is recorded nowhere.
    std::string t = cutTo(text, kTapeWidth);
    if (open_) current_.lines.push_back(t);
    if (text_) text_(t + "\n");
}

void PaperTape::wrapped(const std::string &text) {
    std::string_view rest = text;
    // The test is at the end so that an empty text still prints one empty line.
    do {
        size_t at = utf8Prefix(rest, kTapeWidth);
        line(std::string(rest.substr(0, at)));
        rest.remove_prefix(at);
    } while (!rest.empty());
}

void PaperTape::cut() {
    // Makes a second cut harmless, so begin() and finish() can call this without counting a
    // document twice.
    if (!open_) return;
    if (text_) text_(std::string(cutLine()) + "\n");
    open_ = false;
    documents_ += 1;
    // The document is handed over before current_ is reset, and by then it is already counted and
    // closed.
    if (finished_) finished_(current_);
    current_ = PaperDocument{};
    std::vector<std::string> held;
    // Boxes held back during the document follow its cut line. Without a text sink they are simply
    // dropped.
    held.swap(heldDisplay_);
    if (text_)
        for (const std::string &box : held) text_(box);
}

// The customer display is no paper: a box beside the tape's flow, shown
// after the document when it changed while one was being printed.
void PaperTape::displayBox(const PrinterState &s) {
    // The 2 stands for the left and right borders of the box.
    const std::string indent((kTapeWidth - kDisplayWidth - 2) / 2, ' ');
    std::string box = indent + "┌" + repeat("─", kDisplayWidth) + "┐\n";
    for (int row : {1, 0})  // upper line first
        box += indent + "│" + padRight(cutTo(printable(s.display[row]), kDisplayWidth), kDisplayWidth) + "│\n";
    box += indent + "└" + repeat("─", kDisplayWidth) + "┘\n";
    // A pending header counts as a document being printed, although it has not begun yet. Its
    // cut() releases the box later.
    if (open_ || headerPending_) heldDisplay_.push_back(box);
    else if (text_) text_(box);
}

void PaperTape::printHeader(const PrinterState &s) {
    for (int i = 0; i < kHeaderLines; ++i)
        if (!s.headerLines[i].empty()) line(centred(printable(s.headerLines[i])));
    line("ЗН " + printable(s.serialNumber) + "  ПН " + printable(s.taxNumber));
}

void PaperTape::printFooter(const PrinterState &s) {
    for (int i = kHeaderLines; i < static_cast<int>(s.headerLines.size()); ++i)
        if (!s.headerLines[i].empty()) line(centred(printable(s.headerLines[i])));
}

// Left and right on one line; on two when they do not fit together.
void PaperTape::row(const std::string &left, const std::string &right) {
    // At least one blank must separate the two sides, hence l + 1 + r. Lengths are in characters,
    // as the tape width is.
    size_t l = utf8Length(left), r = utf8Length(right);
    if (l + 1 + r <= static_cast<size_t>(kTapeWidth)) {
        line(left + std::string(kTapeWidth - l - r, ' ') + right);
    } else {
        line(left);
        line(rightAligned(right));
    }
}

// Prints the header document from the snapshot observe() kept, not from the state after the
// command that ended the programming. Calling it with nothing pending does nothing.
void PaperTape::finishHeaderProgramming() {
    if (!headerPending_) return;
    headerPending_ = false;
    begin("header");
    line(centred("ПРОГРАММИРОВАНИЕ ЗАГОЛОВКА"));
    line(rule());
    for (int i = 0; i < static_cast<int>(headerState_.headerLines.size()); ++i) {
        std::string text = printable(headerState_.headerLines[i]);
        // The star marks the lines from index 8 on, which printFooter() puts at the end of a
        // document; the legend below explains it.
        line(std::to_string(i) + (i < kHeaderLines ? " " : "*") + text);
    }
    line(rule());
    line("* - строки окончания чека");
    line(formatClock(headerClock_));
    cut();
}

void PaperTape::finish() {
    // Comes first because its begin() cuts a document still open. Without finish(), a header whose
    // programming was the last thing to happen would never be printed.
    finishHeaderProgramming();
    cut();
    std::vector<std::string> held;
    held.swap(heldDisplay_);
    if (text_)
        for (const std::string &box : held) text_(box);
}

void PaperTape::report(const CarriedOut &c, bool z) {
    // The day as it stood when the report was asked for; a Z report then
    // closes it, and the model has booked the record.
    const PrinterState &day = c.before;
    const PrinterState &now = c.after;
    begin(z ? "z-report" : "x-report");
    printHeader(day);
    line(rule());
    // The number comes from the state after the command, where the new record is the last one. A Z
    // report therefore needs at least one record there.
    line(centred(z ? "Z-ОТЧЕТ № " + number4(now.zRecords.back().number) : std::string("X-ОТЧЕТ")));
    line(centred(z ? "ЗАКРЫТИЕ СМЕНЫ" : "БЕЗ ГАШЕНИЯ"));
    line(rule());
    row("ЧЕКОВ", std::to_string(day.dayFiscalReceipts));
    for (int g = 0; g < 4; ++g) {
        row(std::string("ОБОРОТ ") + kGroupLetters[g] + " " + rateText(day.taxRates[g]), amount(day.dayGroupCents[g]));
        row(std::string("  НДС ") + kGroupLetters[g], amount(includedTaxCents(day.dayGroupCents[g], day.taxRates[g])));
    }
    // Turnover without tax has no rate or letter, and gets a row only when there was some.
    if (day.dayGroupCents[4] != 0) row("ОБОРОТ БЕЗ НДС", amount(day.dayGroupCents[4]));
    line(rule());
    row("ИТОГ", amount(day.dayTotalCents));
    row("СЛУЖЕБНЫЙ ВНОС", amount(day.dayCashInCents));
    row("СЛУЖЕБНЫЙ ВЫНОС", amount(day.dayCashOutCents));
    row("В КАССЕ", amount(day.cashCents));
    line(rule());
    row("Z-ОТЧЕТОВ", std::to_string(now.zReportCount));
    row("СВОБОДНО В ФП", std::to_string(now.fmCapacity - static_cast<int>(now.zRecords.size())));
    row(formatClock(c.printerClock), "ФН " + printable(now.fiscalNumber));
    printFooter(day);
    line(centred(z ? "ФИСКАЛЬНЫЙ ОТЧЕТ" : "СЛУЖЕБНЫЙ ОТЧЕТ"));
    cut();
}

void PaperTape::memoryReport(const CarriedOut &c, bool byDate) {
    const PrinterState &s = c.after;
    std::string from, to;
    bool shortForm = false;
    // Fields that cannot be read end the report before begin(), so no half-printed document is
    // left open.
    if (!rangeFields(c.data, &from, &to, &shortForm)) return;
    int64_t lo = 0, hi = -1;
    std::string fromText = trim(from), toText = trim(to);
    if (byDate) {
        auto day = [](const std::string &ddmmyy, int64_t *seconds) {
            // The length is checked first because the pieces are cut at fixed places: "010324"
            // becomes "01-03-24 00:00", which parseClock() then checks as a real date.
            return ddmmyy.size() == 6 && parseClock(ddmmyy.substr(0, 2) + "-" + ddmmyy.substr(2, 2) + "-" +
                                                        ddmmyy.substr(4, 2) + " 00:00",
                                                    seconds);
        };
        if (!day(fromText, &lo) || !day(toText, &hi)) return;
        // Records are compared by the second, so without this a report made at noon on the last
        // day would be left out.
        hi += 86399;  // the whole last day
        // The first eight characters of a clock text are the date, "dd-mm-yy".
        fromText = formatClock(lo).substr(0, 8);
        toText = formatClock(hi).substr(0, 8);
    } else {
        lo = std::atol(fromText.c_str());
        hi = std::atol(toText.c_str());
        fromText = number4(static_cast<int>(lo));
        toText = number4(static_cast<int>(hi));
    }
    begin(byDate ? "memory-report-by-date" : "memory-report-by-number");
    printHeader(s);
    line(rule());
    line(centred("ОТЧЕТ ФИСКАЛЬНОЙ ПАМЯТИ"));
    line(centred(shortForm ? "СОКРАЩЕННЫЙ" : "ПОЛНЫЙ"));
    line(centred("С " + fromText + " ПО " + toText));
    line(rule());
    int count = 0;
    int64_t total = 0;
    for (const PrinterState::ZRecord &z : s.zRecords) {
        int64_t key = byDate ? z.time : z.number;
        // Both ends belong to the range, for numbers and for times alike.
        if (key < lo || key > hi) continue;
        ++count;
        total += z.totalCents;
        // The short form leaves out only the rows; count and total above include the record in
        // both forms.
        if (!shortForm) {
            // Fourteen characters keep "dd-mm-yy hh:mm" and drop the seconds.
            std::string left = "Z " + number4(z.number) + "  " + formatClock(z.time).substr(0, 14);
            row(left, amount(z.totalCents));
        }
    }
    if (!shortForm) line(rule());
    row("Z-ОТЧЕТОВ", std::to_string(count));
    row("ИТОГ", amount(total));
    row(formatClock(c.printerClock), "ФН " + printable(s.fiscalNumber));
    cut();
}

// ---- non-fiscal and service receipts ----

void PaperTape::openPlainReceipt(const CarriedOut &c) {
    const bool nonfiscal = c.cmd == FP_CMD_OPEN_NONFISCAL;
    begin(nonfiscal ? "nonfiscal-receipt" : "service-receipt");
    printHeader(c.after);
    line(rule());
    line(centred(nonfiscal ? "НЕФИСКАЛЬНЫЙ ЧЕК" : "СЛУЖЕБНЫЙ ЧЕК"));
    // The printed text starts at the third byte of the data; with two bytes or fewer there is no
    // such line.
    if (!nonfiscal && c.data.size() > 2) wrapped(printable(c.data.substr(2)));
    line(rule());
}

void PaperTape::textLine(const CarriedOut &c) { wrapped(printable(c.data)); }

void PaperTape::closePlainReceipt(const CarriedOut &c) {
    const bool nonfiscal = c.cmd == FP_CMD_CLOSE_NONFISCAL;
    // Only a service receipt takes a closing text from its data.
    if (!nonfiscal && !c.data.empty()) wrapped(printable(c.data));
    line(rule());
    row("ЧЕК № " + number4(c.after.receiptCount), formatClock(c.printerClock));
    printFooter(c.after);
    line(centred(nonfiscal ? "НЕФИСКАЛЬНЫЙ ДОКУМЕНТ" : "СЛУЖЕБНЫЙ ДОКУМЕНТ"));
    cut();
}

void PaperTape::advancePaper(const CarriedOut &c) {
    // atoi gives 0 for an empty text, so the loop then prints nothing. Blank lines become part of
    // the document when one is open.
    int lines = std::atoi(c.data.c_str());
    for (int i = 0; i < lines; ++i) line(std::string());
}

// ---- fiscal receipt ----

void PaperTape::openFiscalReceipt(const CarriedOut &c) {
    begin("fiscal-receipt");
    printHeader(c.after);
    line(rule());
    line(centred("ФИСКАЛЬНЫЙ ЧЕК № " + number4(c.after.fiscalReceiptCount)));
    line(rule());
}

void PaperTape::invoice(const CarriedOut &) { line(centred("* НАКЛАДНАЯ *")); }

void PaperTape::sale(const CarriedOut &c) {
    // A command that carried no sale prints nothing.
    if (!c.sale) return;
    const Sale &sale = *c.sale;
    // The quantity and price get their own line above the item, as texts and not recomputed;
    // without a quantity only the item row appears.
    if (sale.quantity) line("  " + *sale.quantity + " x " + sale.price);
    row(printable(sale.name), amount(sale.cents) + " " + printable(std::string(1, sale.group)));
}

void PaperTape::subtotal(const CarriedOut &c) { row("ПОДИТОГ", amount(c.after.receiptTotalCents)); }

void PaperTape::payment(const CarriedOut &c) {
    if (!c.payment) return;
    const PrinterState &a = c.after;
    // Nothing was paid before this command, so this is the first payment and the total is printed
    // ahead of it. Later parts of a split payment skip it.
    if (c.before.receiptPaidCents == 0) {
        line(rule());
        row("ИТОГ", amount(a.receiptTotalCents));
    }
    if (!c.payment->text.empty()) wrapped(printable(c.payment->text));
    row(paymentName(c.payment->type), amount(c.payment->cents));
    // With a total of 1000 cents and 400 paid, 600 is left and prints as 6.00 still to pay. Once
    // 1100 is paid, the result is -100 and prints as change of 1.00. An exact payment shows change
    // of 0.00.
    const int64_t left = a.receiptTotalCents - a.receiptPaidCents;
    if (left > 0) row("К ОПЛАТЕ", amount(left));
    else row("СДАЧА", amount(-left));
}

void PaperTape::closeFiscalReceipt(const CarriedOut &c) {
    // The receipt's groups as they stood before the close cleared them.
    const PrinterState &b = c.before;
    const PrinterState &a = c.after;
    line(rule());
    for (int g = 0; g < 4; ++g) {
        if (b.receiptGroupCents[g] == 0) continue;
        row(std::string("НДС ") + kGroupLetters[g] + " " + rateText(b.taxRates[g]),
            amount(includedTaxCents(b.receiptGroupCents[g], b.taxRates[g])));
    }
    if (b.receiptGroupCents[4] != 0) row("БЕЗ НДС", amount(b.receiptGroupCents[4]));
    // Added up from the five receipt groups before the close, including the one without tax.
    row("СУММА", amount(sumGroups(b.receiptGroupCents)));
    line(rule());
    row("ЧЕК № " + number4(a.receiptCount), formatClock(c.printerClock));
    row("ФН " + printable(a.fiscalNumber), "НФП " + printable(a.fmNumber));
    printFooter(a);
    line(centred("ФИСКАЛЬНЫЙ ЧЕК"));
    cut();
}

// ---- cash in and out ----

void PaperTape::cashInOut(const CarriedOut &c) {
    const PrinterState &a = c.after;
    // The direction is read from the change in the cash held, not from the command's data. From
    // 5000 to 3000 gives -2000, a cash-out printed as 20.00; no change at all counts as cash-in.
    const int64_t cents = a.cashCents - c.before.cashCents;
    begin(cents >= 0 ? "cash-in" : "cash-out");
    printHeader(a);
    line(rule());
    line(centred(cents >= 0 ? "СЛУЖЕБНЫЙ ВНОС" : "СЛУЖЕБНЫЙ ВЫНОС"));
    line(rule());
    row("СУММА", amount(cents >= 0 ? cents : -cents));
    row("ВНЕСЕНО ЗА СМЕНУ", amount(a.dayCashInCents));
    row("ВЫНЕСЕНО ЗА СМЕНУ", amount(a.dayCashOutCents));
    row("В КАССЕ", amount(a.cashCents));
    line(rule());
    row(formatClock(c.printerClock), "ФН " + printable(a.fiscalNumber));
    line(centred("СЛУЖЕБНЫЙ ДОКУМЕНТ"));
    cut();
}

// ---- reports ----

void PaperTape::closure(const CarriedOut &c) { report(c, c.data[0] == '0' || c.data[0] == '1'); }
void PaperTape::memoryByNumber(const CarriedOut &c) { memoryReport(c, false); }
void PaperTape::memoryByDate(const CarriedOut &c) { memoryReport(c, true); }

void PaperTape::memoryDump(const CarriedOut &c) {
    const PrinterState &a = c.after;
    std::string from, to;
    bool unused;
    // Returns before begin(), as memoryReport() does, so unreadable data leaves no open document.
    if (!rangeFields(c.data, &from, &to, &unused)) return;
    const long lo = std::strtol(from.c_str(), nullptr, 16), hi = std::strtol(to.c_str(), nullptr, 16);
    begin("memory-dump");
    printHeader(a);
    line(rule());
    line(centred("ДАМП ФИСКАЛЬНОЙ ПАМЯТИ"));
    line(centred("С " + from + " ПО " + to));
    line(rule());
    // Both addresses are hexadecimal and belong to the range, so 0 to FF makes 256 bytes. Only
    // this count is printed, not the bytes themselves.
    row("БАЙТ", std::to_string(hi - lo + 1));
    row("ЗАПИСЕЙ Z-ОТЧЕТОВ", std::to_string(a.zRecords.size()));
    row(formatClock(c.printerClock), "НФП " + printable(a.fmNumber));
    cut();
}

void PaperTape::diagnostic(const CarriedOut &c) {
    const PrinterState &a = c.after;
    begin("diagnostic");
    printHeader(a);
    line(rule());
    line(centred("ДИАГНОСТИКА"));
    line(rule());
    row("МОДЕЛЬ", kModelName);
    row("ПРОГРАММА", std::string(kFirmwareVersion) + " " + kFirmwareDate);
    row("КОНТРОЛЬНАЯ СУММА", kFirmwareChecksum);
    // A number that has not been set prints as "НЕТ" instead of the stored text.
    row("ЗАВОДСКОЙ НОМЕР", a.serialNumberSet ? printable(a.serialNumber) : "НЕТ");
    row("ФИСКАЛЬНЫЙ НОМЕР", a.fiscalNumberSet ? printable(a.fiscalNumber) : "НЕТ");
    row("НОМЕР ФП", printable(a.fmNumber));
    row("НАЛОГОВЫЙ НОМЕР", printable(a.taxNumber));
    row("СТРАНА", std::to_string(a.countryNumber));
    row("ВАЛЮТА", printable(a.currency));
    row("ЗНАКОВ ПОСЛЕ ЗАПЯТОЙ", std::to_string(a.decimals));
    for (int g = 0; g < 4; ++g) row(std::string("СТАВКА ") + kGroupLetters[g], rateText(a.taxRates[g]));
    row("ОПЦИИ ПЕЧАТИ", printable(a.printOptions));
    row("Z-ОТЧЕТОВ", std::to_string(a.zReportCount));
    row("СВОБОДНО В ФП", std::to_string(a.fmCapacity - static_cast<int>(a.zRecords.size())));
    line(rule());
    line(formatClock(c.printerClock));
    cut();
}

// What each command puts on the paper; a command not listed prints nothing.
struct PaperTape::Printed {
    int cmd;
    void (PaperTape::*print)(const CarriedOut &c);
};

// observe() runs through the whole table without stopping at a match, so a command listed twice
// would print twice. Some handlers serve two commands and tell them apart by c.cmd where the
// output differs.
const PaperTape::Printed PaperTape::kPrinted[] = {
    {FP_CMD_OPEN_NONFISCAL, &PaperTape::openPlainReceipt},
    {FP_CMD_OPEN_SERVICE_RECEIPT, &PaperTape::openPlainReceipt},
    {FP_CMD_PRINT_NONFISCAL_TEXT, &PaperTape::textLine},
    {FP_CMD_PRINT_SERVICE_TEXT, &PaperTape::textLine},
    {FP_CMD_CLOSE_NONFISCAL, &PaperTape::closePlainReceipt},
    {FP_CMD_CLOSE_SERVICE_RECEIPT, &PaperTape::closePlainReceipt},
    {FP_CMD_ADVANCE_PAPER, &PaperTape::advancePaper},
    {FP_CMD_OPEN_FISCAL, &PaperTape::openFiscalReceipt},
    {FP_CMD_PRINT_FISCAL_TEXT, &PaperTape::textLine},
    {FP_CMD_PRINT_INVOICE, &PaperTape::invoice},
    {FP_CMD_REGISTER_ITEM, &PaperTape::sale},
    {FP_CMD_REGISTER_AND_DISPLAY, &PaperTape::sale},
    {FP_CMD_SUBTOTAL, &PaperTape::subtotal},
    {FP_CMD_TOTAL, &PaperTape::payment},
    {FP_CMD_CLOSE_FISCAL, &PaperTape::closeFiscalReceipt},
    {FP_CMD_SERVICE_IN_OUT, &PaperTape::cashInOut},
    {FP_CMD_FISCAL_CLOSURE, &PaperTape::closure},
    {FP_CMD_PRINT_FM_BY_NUMBER, &PaperTape::memoryByNumber},
    {FP_CMD_PRINT_FM_BY_DATE, &PaperTape::memoryByDate},
    {FP_CMD_HEX_DUMP, &PaperTape::memoryDump},
    {FP_CMD_PRINT_DIAGNOSTIC, &PaperTape::diagnostic},
};

void PaperTape::observe(const CarriedOut &c) {
    // Header lines are printed together once their programming ends: with
    // the first command of another kind.
    const bool headerLine = c.cmd == FP_CMD_HEADER_FOOTER_OPTIONS && !c.data.empty() && c.data[0] >= '0' &&
                            c.data[0] <= '9';
    if (headerLine) {
        headerPending_ = true;
        // Each header line replaces the snapshot, so the last one holds the result of all of them.
        headerState_ = c.after;
        headerClock_ = c.printerClock;
    } else {
        // Must run before the table below, so that the header document is cut before this command
        // begins its own.
        finishHeaderProgramming();
    }
    for (const Printed &p : kPrinted)
        if (p.cmd == c.cmd) (this->*p.print)(c);
    // Checked after printing, when open_ is up to date: a change made by a command that opens a
    // document is held back, one made by a command that closes it is shown at once.
    if (c.after.display != c.before.display) displayBox(c.after);
}

}  // namespace fpemu
