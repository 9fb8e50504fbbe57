// The printer at the other end of the line: a model of the KL4470M as the
// driver and the console rely on it, with fault injection. It takes the raw
// bytes a host writes, and answers each request frame with a reply plan:
// chunks of bytes, each to be sent after a pause. The attachments turn the
// plan into bytes on an in-memory port (virtual time) or a pseudo-terminal.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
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
    int lastSeq = -1;
};

// One request the model took (for tests): code, data as received (CP866).
struct Request {
    int cmd;
    std::string data;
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
};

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

    void addFault(const FaultRule &rule);
    void clearFaults();
    // Each request meets one fault drawn at random with probability <rate>.
    void setRandomFaults(uint32_t seed, double rate);

    // Feeds bytes written by the host; returns the answer to every request
    // frame completed by them (empty when nothing is to be sent).
    std::vector<Chunk> feed(const uint8_t *data, size_t size);

    // True once a PortGone fault has fired.
    bool portGone() const;

    // Builds a reply frame (exposed for tests and tools).
    static std::vector<uint8_t> replyFrame(uint8_t seq, uint8_t cmd, const std::string &data,
                                           const std::array<uint8_t, 6> &status);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace fpemu
