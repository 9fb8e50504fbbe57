// SPDX-License-Identifier: MIT
// The paper tape: a whole console cycle against the in-process printer on
// virtual time and what ends up on paper; a few documents built by hand
// through raw frames; the picture of a receipt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "fake_window.h"
#include "fpdriver.h"
#include "frames.h"
#include "memory_attachment.h"
#include "paper_tape.h"
#include "state.h"
#include "printer_check.h"

#ifdef FPEMU_TAPE_PNG
#include <QColor>
#include <QImage>

#include "tape_png.h"
#endif

namespace {

using fpemu::PaperDocument;
using fpemu::PaperTape;
using Lines = std::vector<std::string>;

// Records what a PaperTape makes of the commands an emulator carries out and compares it with the
// expected paper. RunOneCycle plays the console's check against an in-process printer and returns
// a Tape; the CleanCycle tests share one such run and read it without changing it. PaperFrames
// instead attaches a tape to the PrinterTest emulator and sends chosen commands. Both collect
// through the two sinks of Tape, one for the running text with display boxes and cut lines, one
// for finished documents, and the tests look up rows with find and Value.
constexpr int64_t kEpochMs = 1145369109000;  // 18.04.2006 14:05:09 UTC

struct Tape {
    std::string text;
    std::vector<PaperDocument> documents;

    // Both sinks capture this, so a Tape has to stay at its address for as long as a PaperTape may
    // still call them.
    PaperTape::TextSink textSink() {
        return [this](std::string_view t) { text += t; };
    }
    PaperTape::DocumentSink documentSink() {
        return [this](const PaperDocument &d) { documents.push_back(d); };
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto &d : documents) out.push_back(d.kind);
        return out;
    }
    // The <nth> (1-based) document of a kind.
    const PaperDocument &find(const std::string &kind, int nth = 1) const {
        // The count goes down on matching kinds alone, because && skips the decrement otherwise;
        // find("z-report", 2) thus passes the first Z report and returns the second.
        for (const auto &d : documents)
            if (d.kind == kind && --nth == 0) return d;
        // Static, so the returned reference outlives the call. ADD_FAILURE marks the test as
        // failed but lets it run on, and the caller then sees a document without lines.
        static const PaperDocument none;
        ADD_FAILURE() << "no document " << kind;
        return none;
    }
};

// The right-hand side of the first row whose label is <label>.
std::string Value(const PaperDocument &d, const std::string &label) {
    // A row counts if it begins with the label, a blank follows and something stands after the
    // blanks; so a label that is merely the start of a longer word is passed over. The result is
    // the last word of the row, 8.75 for СДАЧА. Sizes are in UTF-8 bytes, which does no harm as a
    // blank is a single byte.
    for (const std::string &line : d.lines) {
        if (line.compare(0, label.size(), label) != 0) continue;
        const size_t blank = line.find_last_of(' ');
        if (blank != std::string::npos && line.find_first_not_of(' ', label.size()) != std::string::npos &&
            line[label.size()] == ' ')
            return line.substr(blank + 1);
    }
    // The label in the answer makes a failed comparison say which row was absent.
    return "<no " + label + ">";
}

// One clean cycle of the console's run with the tape attached.
Tape RunOneCycle(bool noFiscal) {
    Tape out;
    fp::resetDriverState();
    fpemu::InProcessPrinter printer{1};
    printer.emulator.setClockSource([] { return kEpochMs + static_cast<int64_t>(fp::platform::clockNowMs()); });
    PaperTape tape(out.textSink(), out.documentSink());
    tape.attach(printer.emulator);
    fptest::FakeWindow w;
    w.noFiscal = noFiscal;
    fpcore::SelectSession(&w.Session());
    EXPECT_NE(InitFPport(1, 19200), -1);
    EXPECT_EQ(fpcore::RunPrinterCheck(w), fpcore::RunEnd::Completed);
    CloseFPport();
    fpcore::SelectSession(nullptr);
    tape.finish();
    return out;
}

class CleanCycle : public ::testing::Test {
protected:
    // The cycle runs once for the whole suite rather than once per test. As all tests of the suite
    // read the same Tape, one that altered it would make the others depend on their order.
    static void SetUpTestSuite() { tape = new Tape(RunOneCycle(false)); }
    static void TearDownTestSuite() {
        delete tape;
        tape = nullptr;
    }
    static Tape *tape;
};
Tape *CleanCycle::tape = nullptr;

// The six rows that open the receipts and reports compared here. Titles are centred on 40 columns
// with the padding rounded down: У К Р А I Н А has 13 characters, so (40 - 13) / 2 gives 13
// blanks.
const Lines kHead = {
    "             У К Р А I Н А",
    "               м. К И I В",
    "          АТ \"ВЕКСАН УКРАIНА\"",
    "             Тел. 371-45-08",
    "ЗН KL00012345  ПН 123456789012",
    "----------------------------------------",
};

Lines WithHead(const Lines &body) {
    Lines out = kHead;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST_F(CleanCycle, DocumentsComeInTheOrderOfTheSteps) {
    EXPECT_EQ(tape->kinds(), (std::vector<std::string>{"header", "diagnostic", "x-report", "nonfiscal-receipt",
                                                       "z-report", "cash-in", "cash-out", "fiscal-receipt",
                                                       "z-report"}));
    // Numbers run from 1 across all kinds, which makes the fiscal receipt document 8.
    for (size_t i = 0; i < tape->documents.size(); ++i) EXPECT_EQ(tape->documents[i].number, static_cast<int>(i + 1));

    // The header programming shows the lines as the console set them.
    const PaperDocument &header = tape->find("header");
    // Stops the test before the iterators below could reach past the end; the first two rows are
    // skipped and the next four compared.
    ASSERT_GE(header.lines.size(), 6u);
    EXPECT_EQ(Lines(header.lines.begin() + 2, header.lines.begin() + 6),
              (Lines{"0 У К Р А I Н А", "1 м. К И I В", "2 АТ \"ВЕКСАН УКРАIНА\"", "3 Тел. 371-45-08"}));

    // The non-fiscal receipt holds its five lines, in order, under the header.
    const PaperDocument &nonfiscal = tape->find("nonfiscal-receipt");
    // The heading is cut off by its length, without being compared; the golden tests check its
    // text.
    const Lines body(nonfiscal.lines.begin() + kHead.size(), nonfiscal.lines.end());
    EXPECT_EQ(body, (Lines{"            НЕФИСКАЛЬНЫЙ ЧЕК",
                           "----------------------------------------",
                           "НеФиСкАлЬнЫй  ТекcT",
                           "   НеФиСкАлЬнЫй  ТекcT",
                           "      НеФиСкАлЬнЫй  ТекcT",
                           "        НеФиСкАлЬнЫй  ТекcT",
                           "           НеФиСкАлЬнЫй  ТекcT",
                           "----------------------------------------",
                           "ЧЕК № 0001             18-04-06 14:05:01",
                           "         НЕФИСКАЛЬНЫЙ ДОКУМЕНТ"}));
}

TEST_F(CleanCycle, FiscalReceiptGolden) {
    // Prices contain their tax, so group А at 20% gives 1.25 * 20 / 120 = 0.208, rounded to 0.21.
    // Two counters appear: the title numbers fiscal receipts, here 0001, while the foot also
    // counts the earlier non-fiscal one and so says 0002.
    EXPECT_EQ(tape->find("fiscal-receipt").lines, WithHead({
                                                      "         ФИСКАЛЬНЫЙ ЧЕК № 0001",
                                                      "----------------------------------------",
                                                      "ФиСкАлЬнЫй  ТекcT",
                                                      "КУЛЕБЯКА                          1.25 А",
                                                      "ПОДИТОГ                             1.25",
                                                      "----------------------------------------",
                                                      "ИТОГ                                1.25",
                                                      "НАЛИЧНЫЕ                           10.00",
                                                      "СДАЧА                               8.75",
                                                      "----------------------------------------",
                                                      "НДС А 20.00%                        0.21",
                                                      "СУММА                               1.25",
                                                      "----------------------------------------",
                                                      "ЧЕК № 0002             18-04-06 14:05:34",
                                                      "ФН 1234567890             НФП 0000012345",
                                                      "             ФИСКАЛЬНЫЙ ЧЕК",
                                                  }));
}

TEST_F(CleanCycle, ZReportGolden) {
    // The cash movements came after the first Z report and so belong to this day: 10.00 in, 10.00
    // out and the sale leave 1.25 in the drawer. The day has one receipt, since the non-fiscal one
    // was printed before the first Z report.
    EXPECT_EQ(tape->find("z-report", 2).lines, WithHead({
                                                   "             Z-ОТЧЕТ № 0002",
                                                   "             ЗАКРЫТИЕ СМЕНЫ",
                                                   "----------------------------------------",
                                                   "ЧЕКОВ                                  1",
                                                   "ОБОРОТ А 20.00%                     1.25",
                                                   "  НДС А                             0.21",
                                                   "ОБОРОТ Б 0.00%                      0.00",
                                                   "  НДС Б                             0.00",
                                                   "ОБОРОТ В 7.00%                      0.00",
                                                   "  НДС В                             0.00",
                                                   "ОБОРОТ Г 0.00%                      0.00",
                                                   "  НДС Г                             0.00",
                                                   "----------------------------------------",
                                                   "ИТОГ                                1.25",
                                                   "СЛУЖЕБНЫЙ ВНОС                     10.00",
                                                   "СЛУЖЕБНЫЙ ВЫНОС                    10.00",
                                                   "В КАССЕ                             1.25",
                                                   "----------------------------------------",
                                                   "Z-ОТЧЕТОВ                              2",
                                                   "СВОБОДНО В ФП                       1828",
                                                   "18-04-06 14:05:34          ФН 1234567890",
                                                   "            ФИСКАЛЬНЫЙ ОТЧЕТ",
                                               }));
}

TEST_F(CleanCycle, DayCountersAgreeAcrossTheDocuments) {
    const PaperDocument &x = tape->find("x-report");
    const PaperDocument &z1 = tape->find("z-report", 1);
    const PaperDocument &z2 = tape->find("z-report", 2);
    const PaperDocument &receipt = tape->find("fiscal-receipt");
    // The sale comes after both the X report and the first Z report, so both must show an empty
    // day.
    EXPECT_EQ(Value(x, "ИТОГ"), "0.00");
    EXPECT_EQ(Value(z1, "ИТОГ"), "0.00");
    EXPECT_EQ(Value(z1, "Z-ОТЧЕТОВ"), "1");
    // The second Z report closes the day of the receipt: its sale, its tax.
    EXPECT_EQ(Value(receipt, "СУММА"), "1.25");
    EXPECT_EQ(Value(z2, "ИТОГ"), Value(receipt, "СУММА"));
    EXPECT_EQ(Value(z2, "ОБОРОТ А 20.00%"), "1.25");
    // The leading blanks belong to the label, because Value compares from the first column and
    // this row is indented. Both sides come to 0.21.
    EXPECT_EQ(Value(z2, "  НДС А"), Value(receipt, "НДС А 20.00%"));
    EXPECT_EQ(Value(z2, "ЧЕКОВ"), "1");
    // The slips' drawer follows the cash movements; the receipt's 1.25 stays.
    EXPECT_EQ(Value(tape->find("cash-in"), "В КАССЕ"), "10.00");
    EXPECT_EQ(Value(tape->find("cash-out"), "В КАССЕ"), "0.00");
    EXPECT_EQ(Value(z2, "В КАССЕ"), "1.25");
    EXPECT_EQ(Value(z2, "СЛУЖЕБНЫЙ ВНОС"), "10.00");
    EXPECT_EQ(Value(z2, "СЛУЖЕБНЫЙ ВЫНОС"), "10.00");
}

TEST_F(CleanCycle, TextHoldsEveryDocumentThenItsCutLine) {
    const std::string cut = std::string(PaperTape::cutLine()) + "\n";
    size_t at = 0;
    for (const PaperDocument &d : tape->documents) {
        std::string block;
        for (const std::string &line : d.lines) {
            // Width is counted in characters: a Cyrillic letter takes two bytes in UTF-8, so a
            // byte count would reject rows that fit.
            EXPECT_LE(fpemu::utf8Length(line), static_cast<size_t>(fpemu::kTapeWidth)) << line;
            block += line + "\n";
        }
        block += cut;
        // Searching from the end of the previous block enforces the order of the documents, and
        // finding the block as one piece shows that no display box breaks into a document.
        const size_t found = tape->text.find(block, at);
        ASSERT_NE(found, std::string::npos) << "document " << d.number << " (" << d.kind << ")";
        // Between two documents only display boxes, never paper.
        const std::string between = tape->text.substr(at, found - at);
        // Display boxes are indented by nine blanks, so each line between two documents has to
        // begin with them.
        for (size_t line = 0; line < between.size(); line = between.find('\n', line) + 1)
            ASSERT_EQ(between.compare(line, 9, "         "), 0) << "before " << d.kind << ": " << between.substr(line);
        at = found + block.size();
    }
    EXPECT_EQ(fpemu::utf8Length(PaperTape::cutLine()), static_cast<size_t>(fpemu::kTapeWidth - 1));
}

TEST_F(CleanCycle, DisplayChangesAreBoxesOutsideThePaper) {
    const std::string &t = tape->text;
    // 120 lower windows, 120 upper windows, and the subtotal shown in the receipt.
    size_t boxes = 0;
    // Each box has one upper left corner, so counting corners counts boxes: 120 + 120 + 1 = 241.
    // The corner is several bytes long, but stepping on by one byte cannot find it twice, as no
    // UTF-8 character starts inside another.
    for (size_t at = t.find("┌"); at != std::string::npos; at = t.find("┌", at + 1)) ++boxes;
    EXPECT_EQ(boxes, 241u);
    const std::string lastLower = "         │їABCDEFGHIJKLMNOPQRS│\n";
    EXPECT_NE(t.find("         │                    │\n" + lastLower), std::string::npos);
    // The last box has both lines: the last upper window over the last lower one.
    EXPECT_NE(t.find("         │їABCDEFGHIJKLMNOPQRS│\n" + lastLower), std::string::npos);
    // The subtotal reached the display inside the receipt; its box follows the cut.
    const std::string subtotal = "         │SUBTOTAL            │\n         │1.25                │\n";
    // The newline right after ЧЕК picks the closing row of the receipt, as the title goes on with
    // a number. The 13 blanks before the word keep out НЕФИСКАЛЬНЫЙ ЧЕК.
    const size_t receiptEnd = t.find("             ФИСКАЛЬНЫЙ ЧЕК\n");
    ASSERT_NE(receiptEnd, std::string::npos);
    // Adds up byte positions: the first cut line after the receipt, its length, its newline and
    // the top border of the box. The subtotal must stand exactly there, with nothing printed in
    // between.
    EXPECT_EQ(t.find(subtotal), t.find(PaperTape::cutLine(), receiptEnd) + std::string(PaperTape::cutLine()).size() +
                                    1 + std::string("         ┌────────────────────┐\n").size());
}

TEST(PaperTapeCycle, WithoutTheFiscalPartNothingFiscalIsPrinted) {
    Tape t = RunOneCycle(true);
    // These are the first four kinds of the full cycle; the Z reports, the cash slips and the
    // fiscal receipt are gone.
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"header", "diagnostic", "x-report", "nonfiscal-receipt"}));
}

// ---- Documents built through raw frames ------------------------------------

class PaperFrames : public fpemu::test::PrinterTest {
protected:
    // The sinks handed to tape point into paper, so paper is declared first: members are built in
    // that order and destroyed in reverse, and tape goes before what it writes to. The emulator
    // belongs to the base class and outlives both.
    PaperFrames() : tape(paper.textSink(), paper.documentSink()) { tape.attach(emu); }
    Tape paper;
    PaperTape tape;
};

// The literal is split so that the 1 of the price does not become part of the hex escape before
// it.
const std::string kSale = "\x8A\x93\x8B\x85\x81\x9F\x8A\x80\t\x80" "1.25";  // КУЛЕБЯКА, group А

TEST_F(PaperFrames, PartPaymentShowsWhatIsDueThenTheChange) {
    send(48, "00001,9173,00000,I");
    // Twice 1.25 is 2.50. After 1.00 by type C, 1.50 is due; the plain 5 is read as 5.00 and
    // leaves 3.50 change.
    send(49, kSale + "*2");
    send(53, "\tC1.00");
    send(53, "\tP5");
    send(56, "000");
    // The document is there as soon as 56 closes the receipt, without a call to finish. The check
    // also guards the access to documents[0] below.
    ASSERT_EQ(paper.kinds(), std::vector<std::string>{"fiscal-receipt"});
    const PaperDocument &d = paper.documents[0];
    // Value takes the last word of a row, and on a sale row that is the group letter and not the
    // amount.
    EXPECT_EQ(Value(d, "КУЛЕБЯКА"), "А");
    const Lines expected = {
        "  2 x 1.25",
        "КУЛЕБЯКА                          2.50 А",
        "----------------------------------------",
        "ИТОГ                                2.50",
        "ЧЕК                                 1.00",
        "К ОПЛАТЕ                            1.50",
        "НАЛИЧНЫЕ                            5.00",
        "СДАЧА                               3.50",
    };
    // The rows must follow each other directly, but the heading and the foot around them are left
    // to the golden tests.
    auto first = std::search(d.lines.begin(), d.lines.end(), expected.begin(), expected.end());
    EXPECT_NE(first, d.lines.end()) << paper.text;
}

TEST_F(PaperFrames, RefusedCommandsPrintNothing) {
    send(49, kSale);        // no receipt open
    send(56, "000");        // nothing to close
    send(69, "0");          // fine: a Z report
    send(48, "00001,9173,00000,I");
    send(49, kSale);
    send(56, "000");        // not paid: refused, the receipt stays open
    send(69, "0");          // refused with the receipt open
    // The receipt is still open, so it is no document yet; the accepted Z report is the one entry,
    // and the refused one left nothing.
    EXPECT_EQ(paper.kinds(), std::vector<std::string>{"z-report"});
    // This row closes a finished receipt. With its newline it does not match the title, which
    // continues with the receipt's number.
    EXPECT_EQ(paper.text.find("ФИСКАЛЬНЫЙ ЧЕК\n"), std::string::npos);
}

TEST_F(PaperFrames, FiscalMemoryReportListsTheZReportsInRange) {
    for (int i = 0; i < 3; ++i) {
        send(48, "00001,9173,00000,I");
        send(49, kSale);
        send(53, "\tP");
        send(56, "000");
        send(69, "0");
        clockMs += 86400000;  // one Z report a day
    }
    send(73, "0002,0003");
    send(73, "0001,0003S");
    send(94, "180406,190406");
    const PaperDocument &full = paper.find("memory-report-by-number", 1);
    EXPECT_EQ(Value(full, "Z-ОТЧЕТОВ"), "2");
    EXPECT_EQ(Value(full, "ИТОГ"), "2.50");
    // Number, the printer's date and time, total; the host's time zone sets the hour.
    std::vector<std::string> listed;
    for (const std::string &line : full.lines)
        if (line.rfind("Z 0", 0) == 0) listed.push_back(line.substr(0, 16) + line.substr(22));
    EXPECT_EQ(listed, (Lines{"Z 0002  19-04-06              1.25", "Z 0003  20-04-06              1.25"}));
    const PaperDocument &brief = paper.find("memory-report-by-number", 2);
    EXPECT_EQ(Value(brief, "Z-ОТЧЕТОВ"), "3");
    EXPECT_EQ(Value(brief, "ИТОГ"), "3.75");
    for (const std::string &line : brief.lines) EXPECT_NE(line.rfind("Z 0", 0), 0u) << line;
    const PaperDocument &byDate = paper.find("memory-report-by-date");
    EXPECT_EQ(Value(byDate, "Z-ОТЧЕТОВ"), "2");
}

#ifdef FPEMU_TAPE_PNG
TEST_F(CleanCycle, ReceiptPictureIsAStripOfText) {
    const fptest::TempFolder scratch("paper_png");
    const auto dir = scratch / "png";
    fpemu::TapePngWriter writer(dir.string());
    std::string receiptPath, slipPath, error;
    const PaperDocument &receipt = tape->find("fiscal-receipt");
    ASSERT_TRUE(writer.write(receipt, &receiptPath, &error)) << error;
    ASSERT_TRUE(writer.write(tape->find("cash-in"), &slipPath, &error)) << error;
    EXPECT_EQ(std::filesystem::path(receiptPath).filename(), "0008-fiscal-receipt.png");

    QImage image(QString::fromStdString(receiptPath));
    ASSERT_FALSE(image.isNull());
    QImage slip(QString::fromStdString(slipPath));
    // A strip: 40 characters wide, one text line per printed line.
    EXPECT_GE(image.width(), 40 * 6);
    EXPECT_LE(image.width(), 40 * 20);
    EXPECT_GT(image.height(), image.width());
    EXPECT_EQ(image.width(), slip.width());
    const double perLine = static_cast<double>(image.height() - slip.height()) /
                           static_cast<double>(receipt.lines.size() - tape->find("cash-in").lines.size());
    EXPECT_GE(perLine, 8.0);
    EXPECT_LE(perLine, 40.0);

    // Mostly white paper with dark text; the corners are paper.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100) ++dark;
    const double share = static_cast<double>(dark) / (image.width() * image.height());
    EXPECT_GT(share, 0.01);
    EXPECT_LT(share, 0.40);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
}
#endif

}  // namespace
