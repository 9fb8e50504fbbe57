/* SPDX-License-Identifier: MIT */
// The printer at the other end of the line: a model of the KL4470M as the
// driver and the console rely on it, with fault injection. It takes the raw
// bytes a host writes, and answers each request frame with a reply plan:
// chunks of bytes, each to be sent after a pause. The attachments turn the
// plan into bytes on an in-memory port (virtual time) or a pseudo-terminal.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fpemu {

// What the model keeps. Texts are stored as they came over the wire (CP866).
struct PrinterState {
    bool serialNumberSet = true;
    bool fmFormatted = true;
    bool fiscalNumberSet = true;
    bool fiscalOpen = false;
    bool nonfiscalOpen = false;
    bool serviceOpen = false;   // a service (rep) receipt
    bool noPaper = false;
    std::string serialNumber = "KL00012345";
    std::string fiscalNumber = "1234567890";
    std::string taxNumber = "123456789012";
    std::array<std::string, 10> headerLines{};
    std::array<std::string, 2> display{};  // lower, upper line
    // The printer's clock: an offset against the host's clock, set by code 61.
    int64_t clockOffsetSeconds = 0;
    int64_t receiptTotalCents = 0;   // open fiscal receipt: registered so far
    int64_t receiptPaidCents = 0;
    int64_t dayTotalCents = 0;       // since the last Z report
    int64_t cashCents = 0;           // in the drawer
    int zReportCount = 0;
    int receiptCount = 0;
    // SEQ of the last request carried out. A request with this SEQ and the
    // same code and data as that one is a resend: it is answered again with
    // the stored reply and not carried out twice. -1 forgets it.
    int lastSeq = -1;

    // Further state; texts as received (CP866).
    int countryNumber = 804;
    std::string fmNumber = "0000012345";
    std::string printOptions = "0000";     // 43 "P...."
    bool forwardHeader = false;            // 43 "H."
    std::array<int, 4> taxRates{2000, 0, 700, 0};  // hundredths of a percent, groups A..D
    int multiplier = 0;
    int decimals = 2;
    std::string currency = "UAH";
    int taxGroups = 4;
    // The open receipt.
    int receiptItems = 0;
    std::array<int64_t, 5> receiptGroupCents{};    // groups A, B, C, D, other
    // The day since the last Z report.
    std::array<int64_t, 5> dayGroupCents{};
    int dayFiscalReceipts = 0;
    int64_t dayCashInCents = 0;
    int64_t dayCashOutCents = 0;
    int fiscalReceiptCount = 0;      // ever
    int testAreaWrites = 0;
    // Fiscal memory: one record per Z report.
    struct ZRecord {
        int number;
        int64_t time;                // printer's clock, seconds of a calendar (as UTC)
        int64_t totalCents;
    };
    std::vector<ZRecord> zRecords;
    int fmCapacity = 1830;           // Z reports the fiscal memory holds
};

// One well-formed request frame that reached the printer (for tests): code,
// data as received (CP866). Frames that a fault kept from taking effect, and
// resends answered from the stored reply, are listed too, with applied false.
struct Request {
    int cmd;
    std::string data;
    bool applied = true;
};

// A sale the printer registered, as the model read it from the request:
// texts as they were written (CP866).
struct Sale {
    std::string name;
    char group = 0;                       // the tax group's letter
    std::string price;                    // per unit
    std::optional<std::string> quantity = std::nullopt;  // none: one unit
    int64_t cents = 0;                    // what the line adds to the receipt
};

// A payment the printer took, as the model read it from the request.
struct Payment {
    std::string text;  // printed above the payment (CP866); may be empty
    char type = 'P';   // P cash, N credit, C cheque, D card; others as written
    int64_t cents = 0;
};

// A command the printer carried out, for what watches the printer from the
// outside (the paper tape): its code and data as received (CP866), the reply
// text, the state just before and just after, and the printer's clock then
// (calendar seconds, see hostCalendarSeconds); for a sale or a payment,
// what the model read from the request (null otherwise). Refused commands, commands a fault kept from the printer and
// answered resends are not reported.
struct CarriedOut {
    int cmd;
    const std::string &data;
    const std::string &reply;
    const PrinterState &before;
    const PrinterState &after;
    int64_t printerClock;
    const Sale *sale = nullptr;
    const Payment *payment = nullptr;
};

enum class FaultKind {
    Nak,          // answer 15h instead of a frame
    Silence,      // answer nothing
    BadChecksum,  // a frame whose checksum digits are wrong
    EarlyEtx,     // a frame cut short by 03h after two checksum digits
    Busy,         // <param> 16h bytes, one every 60 ms, before the frame
    Split,        // the frame in three pieces, <param> ms apart
    Late,         // the frame after <param> ms
    ErrorBits,    // the frame with the ErrorWord bits <param> set in its status bytes
    Garbage,      // <param> bytes of noise (no 01h, 03h or 15h) instead of a frame
    PortGone,     // the line goes dead: no answer, and the port fails from now on
    Flood,        // 16h every <param> ms and never a reply, until the host writes again
};

// The largest parameter each kind takes: beyond it a rule would tie up the
// line for hours or the memory for a reply plan (0: the kind takes any value).
uint32_t faultParamLimit(FaultKind kind);

struct FaultRule {
    FaultKind kind;
    int cmd = -1;         // command code it applies to; -1: any
    int occurrence = 0;   // 1-based occurrence of that code; 0: every time
    uint32_t param = 0;
};

// A piece of the answer: <bytes> sent <delayMs> after the previous piece
// (the first one after the request).
struct Chunk {
    uint64_t delayMs = 0;
    std::vector<uint8_t> bytes;
};

class Emulator {
public:
    Emulator();

    PrinterState &state();
    const std::vector<Request> &history() const;
    void clearHistory();
    // A long-running emulator keeps no history (it would grow with every
    // request); <observer>, when set, still sees each request as it is taken.
    void setKeepHistory(bool keep);
    void setRequestObserver(std::function<void(const Request &)> observer);

    void addFault(const FaultRule &rule);
    void clearFaults();
    // Each request meets one fault drawn at random with probability <rate>.
    void setRandomFaults(uint32_t seed, double rate);

    // Feeds bytes written by the host; returns the answer to every request
    // frame completed by them (empty when nothing is to be sent).
    std::vector<Chunk> feed(const uint8_t *data, size_t size);

    // Forgets a request frame begun but not finished, as the printer does
    // when the line stays quiet in the middle of a frame.
    void discardPartialInput();
    bool hasPartialInput() const;

    // True once a PortGone fault has fired.
    bool portGone() const;

    // While a Flood fault holds the line: the interval of its 16h bytes in
    // ms; 0 otherwise. The flood ends when the host writes anything.
    uint32_t floodIntervalMs() const;

    // Where the printer's clock comes from: milliseconds since 1970 (UTC) on
    // the host. Default: the system clock. The in-process attachment ties it
    // to virtual time, so a test that waits a virtual minute sees one pass.
    void setClockSource(std::function<int64_t()> epochMs);

    // Called after every command carried out (one observer; empty: none).
    void setObserver(std::function<void(const CarriedOut &)> observer);

    // Builds a reply frame (exposed for tests and tools).
    static std::vector<uint8_t> replyFrame(uint8_t seq, uint8_t cmd, const std::string &data,
                                           const std::array<uint8_t, 6> &status);

    // The six status bytes (bit 7 set in each) that carry <errorWord>'s
    // printer bits; link bits and bits no status byte carries are left out.
    static std::array<uint8_t, 6> statusBytes(uint32_t errorWord);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// ErrorWord bits as the status bytes carry them (the driver's header has
// the same values under its own names).
inline constexpr uint32_t kErrSyntax = 0x00000001;
inline constexpr uint32_t kErrBadCommand = 0x00000002;
inline constexpr uint32_t kErrDateTime = 0x00000004;
inline constexpr uint32_t kErrPrinting = 0x00000008;
inline constexpr uint32_t kErrOverflow = 0x00000010;
inline constexpr uint32_t kErrNotAllowed = 0x00000020;
inline constexpr uint32_t kErrNoPaper = 0x00000200;
inline constexpr uint32_t kStFiscalOpen = 0x00000400;
inline constexpr uint32_t kStNonfiscalOpen = 0x00000800;
inline constexpr uint32_t kStFiscalNumberSet = 0x00004000;
inline constexpr uint32_t kErrFmFull = 0x00020000;
inline constexpr uint32_t kErrFmLowSpace = 0x00100000;
inline constexpr uint32_t kStFmFormatted = 0x00200000;
inline constexpr uint32_t kStSerialNumberSet = 0x00800000;
inline constexpr uint32_t kErrGeneral = 0x08000000;
// The bits that report an error rather than a state.
inline constexpr uint32_t kErrorBitsMask = 0x1F1F237F;

const char *faultKindName(FaultKind kind);

}  // namespace fpemu
