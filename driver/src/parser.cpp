// The reply parser: one byte at a time through a ten-state machine. 01h, 03h
// and 15h act in every state (restart, end, NAK); every other byte goes to the
// handler of the current state. "Drop" sends the machine back to waiting for
// 01h without ending the reply.
#include "port.h"
#include "state.h"
#include "trace.h"
#include "wire.h"

namespace fp {

using wire::RxState;

namespace {

ParserState &rx() { return g.Rx; }

void drop() { rx().state = RxState::WaitSoh; }

void RxWaitSoh() {
    rx().runningSum = 0;
    rx().state = rx().current == wire::kSoh ? RxState::Len : RxState::WaitSoh;
}

void RxLen() {
    const uint8_t b = rx().current;
    // A LEN announcing more text than the reply buffer holds cannot be a reply
    // of this printer: drop the frame rather than cut its text.
    if (b < wire::kEmptyReplyLen || b - wire::kEmptyReplyLen > kReplyDataMax) return drop();
    rx().dataLength = static_cast<uint8_t>(b - wire::kEmptyReplyLen);
    rx().runningSum += b;
    rx().state = RxState::Seq;
}

void RxSeq() {
    const uint8_t b = rx().current;
    if (b < wire::kFirstPrintable) return drop();
    rx().runningSum += b;
    rx().state = RxState::Cmd;
}

void RxCmd() {
    rx().runningSum += rx().current;
    rx().position = 0;
    rx().replyData[0] = '\0';
    rx().state = rx().dataLength > 0 ? RxState::Data : RxState::Separator;
}

void RxData() {
    ParserState &p = rx();
    if (p.position < p.dataLength) {
        // Terminated after every byte: a frame that breaks off here still
        // leaves a proper text behind.
        p.replyData[p.position] = static_cast<char>(p.current);
        ++p.position;
        p.replyData[p.position] = '\0';
        p.runningSum += p.current;
    }
    if (p.position == p.dataLength) p.state = RxState::Separator;
}

void RxSeparator() {
    if (rx().current != wire::kSep) return drop();
    rx().position = 0;
    rx().runningSum += wire::kSep;
    rx().state = RxState::Status;
}

void RxStatus() {
    ParserState &p = rx();
    if (p.position < wire::kStatusBytes) {
        p.status[p.position] = p.current;
        ++p.position;
        p.runningSum += p.current;
    }
    if (p.position == wire::kStatusBytes) p.state = RxState::StatusEnd;
}

void RxStatusEnd() {
    if (rx().current != wire::kPst) return drop();
    rx().position = 0;
    rx().receivedChecksum = 0;
    rx().runningSum += wire::kPst;
    rx().state = RxState::Checksum;
}

void RxChecksum() {
    ParserState &p = rx();
    if (p.position < wire::kChecksumDigits) {
        p.receivedChecksum = p.receivedChecksum * 16u + (static_cast<uint32_t>(p.current) - wire::kDigitOffset);
        ++p.position;
    }
    if (p.position == wire::kChecksumDigits) p.state = RxState::Etx;
}

void RxEtx() {
    rx().state = RxState::WaitSoh;
    if (rx().current == wire::kEtx) g.LinkReady = 1;
}

using Handler = void (*)();
// In the order of RxState.
constexpr Handler kHandlers[wire::kRxStateCount] = {RxWaitSoh, RxLen,    RxSeq, RxCmd,   RxData,
                                   RxSeparator, RxStatus, RxStatusEnd, RxChecksum, RxEtx};

void runHandler() {
    // The state is always in range; the check only keeps a corrupted value
    // from indexing past the table.
    const auto i = static_cast<int>(rx().state);
    kHandlers[i < wire::kRxStateCount ? i : 0]();
}

}  // namespace

template <bool Traced>
int receiveByte() {
    uint8_t byte = 0;
    const platform::ReadResult r = device::readByte(&byte);
    if (r != platform::ReadResult::Byte) {
        if (r == platform::ReadResult::Error) {
            device::clearErrors();
            rx().state = RxState::WaitSoh;
        }
        if constexpr (Traced) trace::noByte(r == platform::ReadResult::Error);
        return 0;
    }
    [[maybe_unused]] const auto before = static_cast<uint8_t>(rx().state);
    g.IdleCount = 0;
    rx().current = byte;
    if (byte >= wire::kFirstPrintable) {
        runHandler();
    } else if (byte == wire::kSoh) {
        rx().state = RxState::WaitSoh;
        runHandler();
    } else if (byte == wire::kEtx) {
        if (rx().state != RxState::Etx) rx().fault = LinkFault::EarlyEnd;
        rx().state = RxState::Etx;
        runHandler();
    } else if (byte == wire::kNak) {
        rx().state = RxState::WaitSoh;
        rx().fault = LinkFault::Nak;
        g.LinkReady = 1;
    } else {
        runHandler();
    }
    if constexpr (Traced) trace::byteIn(byte, before, static_cast<uint8_t>(rx().state));
    return 1;
}

int ReceiveByte() { return receiveByte<false>(); }
int ReceiveByteTraced() { return receiveByte<true>(); }

}  // namespace fp
