// The reply parser: one byte at a time through a ten-state machine. 01h, 03h
// and 15h act in every state (restart, end, NAK); every other byte goes to the
// handler of the current state. "Drop" sends the machine back to waiting for
// 01h without ending the reply.
#include "platform/serial.h"
#include "state.h"
#include "trace.h"

namespace fp {

namespace {

ParserState &rx() { return g.Rx; }

void drop() { rx().state = 0; }

void RxWaitSoh() {
    rx().runningSum = 0;
    rx().state = rx().current == 0x01 ? 1 : 0;
}

void RxLen() {
    const uint8_t b = rx().current;
    // A LEN announcing more text than the reply buffer holds cannot be a reply
    // of this printer: drop the frame rather than cut its text.
    if (b < 0x2B || b - 0x2B > kReplyDataMax) return drop();
    rx().dataLength = static_cast<uint8_t>(b - 0x2B);
    rx().runningSum += b;
    rx().state = 2;
}

void RxSeq() {
    const uint8_t b = rx().current;
    if (b < 0x20) return drop();
    rx().runningSum += b;
    rx().state = 3;
}

void RxCmd() {
    rx().runningSum += rx().current;
    rx().position = 0;
    rx().replyData[0] = '\0';
    rx().state = rx().dataLength > 0 ? 4 : 5;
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
    if (p.position == p.dataLength) p.state = 5;
}

void RxSeparator() {
    if (rx().current != 0x04) return drop();
    rx().position = 0;
    rx().runningSum += 4;
    rx().state = 6;
}

void RxStatus() {
    ParserState &p = rx();
    if (p.position < 6) {
        p.status[p.position] = p.current;
        ++p.position;
        p.runningSum += p.current;
    }
    if (p.position == 6) p.state = 7;
}

void RxStatusEnd() {
    if (rx().current != 0x05) return drop();
    rx().position = 0;
    rx().receivedChecksum = 0;
    rx().runningSum += 5;
    rx().state = 8;
}

void RxChecksum() {
    ParserState &p = rx();
    if (p.position < 4) {
        p.receivedChecksum = p.receivedChecksum * 16u + (static_cast<uint32_t>(p.current) - 0x30u);
        ++p.position;
    }
    if (p.position == 4) p.state = 9;
}

void RxEtx() {
    rx().state = 0;
    if (rx().current == 0x03) g.LinkReady = 1;
}

using Handler = void (*)();
constexpr Handler kHandlers[10] = {RxWaitSoh, RxLen,    RxSeq, RxCmd,   RxData,
                                   RxSeparator, RxStatus, RxStatusEnd, RxChecksum, RxEtx};

void runHandler() {
    // The state is always below 10; the mask only keeps a corrupted value
    // from indexing past the table.
    kHandlers[rx().state < 10 ? rx().state : 0]();
}

}  // namespace

template <bool Traced>
int receiveByte() {
    uint8_t byte = 0;
    const platform::ReadResult r = platform::serialReadByte(g.Port, &byte);
    if (r != platform::ReadResult::Byte) {
        if (r == platform::ReadResult::Error) {
            platform::serialClearErrors(g.Port);
            rx().state = 0;
        }
        if constexpr (Traced) trace::noByte(r == platform::ReadResult::Error);
        return 0;
    }
    [[maybe_unused]] const uint8_t before = rx().state;
    g.IdleCount = 0;
    rx().current = byte;
    if (byte >= 0x20) {
        runHandler();
    } else if (byte == 0x01) {
        rx().state = 0;
        runHandler();
    } else if (byte == 0x03) {
        if (rx().state != 9) rx().fault = LinkFault::EarlyEnd;
        rx().state = 9;
        runHandler();
    } else if (byte == 0x15) {
        rx().state = 0;
        rx().fault = LinkFault::Nak;
        g.LinkReady = 1;
    } else {
        runHandler();
    }
    if constexpr (Traced) trace::byteIn(byte, before, rx().state);
    return 1;
}

int ReceiveByte() { return receiveByte<false>(); }
int ReceiveByteTraced() { return receiveByte<true>(); }

}  // namespace fp
