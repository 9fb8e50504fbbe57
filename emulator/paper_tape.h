/* SPDX-License-Identifier: MIT */
// The paper the emulated printer would have printed: every document laid out
// as a receipt of kTapeWidth characters and closed by a cut line, plus the
// customer display's two lines as a box whenever they change. It watches the
// emulator (Emulator::setObserver) and shows the model's own state: totals,
// counters and numbers come from PrinterState, never from a second ledger.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"

namespace fpemu {

// Printable characters per line.
inline constexpr int kTapeWidth = 40;

// One finished document (texts in UTF-8).
struct PaperDocument {
    int number = 0;                  // 1-based, in the order they were finished
    std::string kind;                // ASCII, for file names: "fiscal-receipt", "z-report", ...
    std::vector<std::string> lines;  // each at most kTapeWidth characters; no cut line
};

class PaperTape {
public:
    // <text> gets the tape as it is printed: whole lines ending in '\n',
    // UTF-8. <finished> gets every document once it is cut.
    using TextSink = std::function<void(std::string_view text)>;
    using DocumentSink = std::function<void(const PaperDocument &document)>;

    PaperTape(TextSink text, DocumentSink finished = {});

    // Feeds one command the printer carried out.
    void observe(const CarriedOut &c);

    // Ends what is still pending: header programming, whose printout is
    // completed by the next command, and display boxes held back while a
    // document was on the printer. Call it when the printer stops.
    void finish();

    // Attaches the tape to <emulator> (replaces any observer it had).
    void attach(Emulator &emulator);

    static const char *cutLine();

private:
    void begin(const char *kind);
    void line(const std::string &text);     // cut to the width
    void wrapped(const std::string &text);  // wrapped at the width
    void row(const std::string &left, const std::string &right);
    void cut();
    void displayBox(const PrinterState &state);
    void printHeader(const PrinterState &state);
    void printFooter(const PrinterState &state);
    void finishHeaderProgramming();
    // What the commands print, one step each (see kPrinted).
    void openPlainReceipt(const CarriedOut &c);
    void textLine(const CarriedOut &c);
    void closePlainReceipt(const CarriedOut &c);
    void advancePaper(const CarriedOut &c);
    void openFiscalReceipt(const CarriedOut &c);
    void invoice(const CarriedOut &c);
    void sale(const CarriedOut &c);
    void subtotal(const CarriedOut &c);
    void payment(const CarriedOut &c);
    void closeFiscalReceipt(const CarriedOut &c);
    void cashInOut(const CarriedOut &c);
    void closure(const CarriedOut &c);
    void memoryByNumber(const CarriedOut &c);
    void memoryByDate(const CarriedOut &c);
    void memoryDump(const CarriedOut &c);
    void diagnostic(const CarriedOut &c);
    void report(const CarriedOut &c, bool z);
    void memoryReport(const CarriedOut &c, bool byDate);

    struct Printed;
    static const Printed kPrinted[];

    TextSink text_;
    DocumentSink finished_;
    bool open_ = false;            // a document is on the printer
    PaperDocument current_;
    int documents_ = 0;
    std::vector<std::string> heldDisplay_;  // boxes waiting for the cut
    // Header lines programmed since the last other command.
    bool headerPending_ = false;
    PrinterState headerState_;
    int64_t headerClock_ = 0;
};

// Characters in a UTF-8 text.
size_t utf8Length(std::string_view text);

}  // namespace fpemu
