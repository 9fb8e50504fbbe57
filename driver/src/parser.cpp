// SPDX-License-Identifier: MIT
// The reply parser: one byte at a time through a ten-state machine. 01h, 03h
// and 15h act in every state (restart, end, NAK); every other byte goes to the
// handler of the current state. "Drop" sends the machine back to waiting for
// 01h without ending the reply.
//
// A frame's checksum is judged at its own 03h, and that verdict stands for
// the rest of the wait unless a newer frame is taken (it is then judged
// alone) or the printer sends NAK. A 03h that cuts a frame short, or comes
// with no frame at all, is a bad frame.
#include <cstring>

#include "port.h"
#include "state.h"
#include "trace.h"
#include "fpwire.h"

namespace fp {

using wire::RxState;

namespace {

ParserState &rx() { return ctx().Rx; }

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
    rx().seq = b;
    rx().runningSum += b;
    rx().state = RxState::Cmd;
}

// A frame that echoes the previous request, while that request's wait ended
// in silence and this one is a different request, is the printer's late
// answer to it - from a printer known to echo. A printer that does not echo
// SEQ and CMD is unaffected, even where its fixed bytes happen to match, and
// a resend with the same SEQ takes the original's reply as its own.
bool isLateReply(uint8_t seq, uint8_t cmd) {
    return ctx().EchoSeen && ctx().PrevUnanswered && seq == ctx().PrevRequest.seq && cmd == ctx().PrevRequest.cmd &&
           (seq != ctx().Request.seq || cmd != ctx().Request.cmd);
}

void RxCmd() {
    if (isLateReply(rx().seq, rx().current)) {
        // Passed over before it touches the text, the status bytes or the
        // verdict of a frame already taken; the wait goes on.
        rx().skippingLate = true;
        return drop();
    }
    // From here this frame's fields replace the last one's.
    rx().taken = RequestId{rx().seq, rx().current};
    rx().verdict = FrameVerdict::None;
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
    if (rx().current == wire::kEtx) ctx().Exchange = ExchangeState::ReplyEnded;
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

void onEtx() {
    ParserState &p = rx();
    if (p.skippingLate) {
        p.skippingLate = false;  // the late reply's own end
        return;
    }
    if (p.state == RxState::Etx) {
        p.verdict = p.receivedChecksum == p.runningSum ? FrameVerdict::Good : FrameVerdict::Bad;
    } else if (p.state == RxState::WaitSoh && p.verdict != FrameVerdict::None) {
        return;  // noise after a judged frame: the reply has ended already
    } else {
        p.fault = LinkFault::EarlyEnd;
        p.verdict = FrameVerdict::Bad;
        p.state = RxState::Etx;
    }
    runHandler();
}

}  // namespace

void StartReply() {
    ParserState &p = rx();
    // A frame the last wait gave up on may still be arriving: its rest,
    // its 03h above all, must not end or fill this reply.
    const bool cut = p.state != RxState::WaitSoh || p.skippingLate;
    std::memset(p.status, 0, sizeof p.status);
    p.fault = LinkFault::None;
    p.verdict = FrameVerdict::None;
    p.state = RxState::WaitSoh;
    p.runningSum = 0;
    p.receivedChecksum = 0;
    p.position = 0;
    p.dataLength = 0;
    p.taken = RequestId{};
    p.skippingLate = cut;
    p.lastKind = ByteKind::Noise;
    p.replyData[0] = '\0';
}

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
    const auto before = static_cast<uint8_t>(rx().state);
    const bool skipping = rx().skippingLate;
    rx().current = byte;
    if (byte >= wire::kFirstPrintable) {
        runHandler();
    } else if (byte == wire::kSoh) {
        rx().skippingLate = false;
        rx().state = RxState::WaitSoh;
        runHandler();
    } else if (byte == wire::kEtx) {
        onEtx();
    } else if (byte == wire::kNak) {
        rx().state = RxState::WaitSoh;
        rx().fault = LinkFault::Nak;
        ctx().Exchange = ExchangeState::ReplyEnded;
    } else {
        runHandler();
    }
    const auto after = static_cast<uint8_t>(rx().state);
    // Outside a frame, 16h is the printer's "busy"; any other byte there that
    // starts, ends or refuses nothing is noise. The rest of a frame that is
    // being passed over belongs to a frame (it ends at its 03h).
    if (before == 0 && after == 0 && !skipping && byte == wire::kSyn)
        rx().lastKind = ByteKind::Filler;
    else if (skipping || before != 0 || after != 0 || byte == wire::kEtx || byte == wire::kNak)
        rx().lastKind = ByteKind::Frame;
    else
        rx().lastKind = ByteKind::Noise;
    if constexpr (Traced) trace::byteIn(byte, before, after);
    return 1;
}

int ReceiveByte() { return receiveByte<false>(); }
int ReceiveByteTraced() { return receiveByte<true>(); }

}  // namespace fp
