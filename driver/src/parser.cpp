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

void drop(ParserState &p) { p.state = RxState::WaitSoh; }

// The handlers get the context from the read that called them: the parser
// runs on every byte, and reaching the thread's context each time costs more
// than the handler itself.
void RxWaitSoh(DriverState &c) {
    ParserState &p = c.Rx;
    p.runningSum = 0;
    p.state = p.current == wire::kSoh ? RxState::Len : RxState::WaitSoh;
}

void RxLen(DriverState &c) {
    ParserState &p = c.Rx;
    const uint8_t b = p.current;
    // A LEN announcing more text than the reply buffer holds cannot be a reply
    // of this printer: drop the frame rather than cut its text.
    if (b < wire::kEmptyReplyLen || b - wire::kEmptyReplyLen > kReplyDataMax) return drop(p);
    p.dataLength = static_cast<uint8_t>(b - wire::kEmptyReplyLen);
    p.runningSum += b;
    p.state = RxState::Seq;
}

void RxSeq(DriverState &c) {
    ParserState &p = c.Rx;
    const uint8_t b = p.current;
    if (b < wire::kFirstPrintable) return drop(p);
    p.seq = b;
    p.runningSum += b;
    p.state = RxState::Cmd;
}

// A frame that echoes the previous request, while that request's wait ended
// in silence and this one is a different request, is the printer's late
// answer to it - from a printer known to echo. A printer that does not echo
// SEQ and CMD is unaffected, even where its fixed bytes happen to match, and
// a resend with the same SEQ takes the original's reply as its own.
bool isLateReply(const DriverState &c, uint8_t seq, uint8_t cmd) {
    return c.EchoSeen && c.PrevUnanswered && seq == c.PrevRequest.seq && cmd == c.PrevRequest.cmd &&
           (seq != c.Request.seq || cmd != c.Request.cmd);
}

void RxCmd(DriverState &c) {
    ParserState &p = c.Rx;
    if (isLateReply(c, p.seq, p.current)) {
        // Passed over before it touches the text, the status bytes or the
        // verdict of a frame already taken; the wait goes on.
        p.skippingLate = true;
        return drop(p);
    }
    // From here this frame's fields replace the last one's.
    p.taken = RequestId{p.seq, p.current};
    p.verdict = FrameVerdict::None;
    p.runningSum += p.current;
    p.position = 0;
    p.replyData[0] = '\0';
    p.state = p.dataLength > 0 ? RxState::Data : RxState::Separator;
}

void RxData(DriverState &c) {
    ParserState &p = c.Rx;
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

void RxSeparator(DriverState &c) {
    ParserState &p = c.Rx;
    if (p.current != wire::kSep) return drop(p);
    p.position = 0;
    p.runningSum += wire::kSep;
    p.state = RxState::Status;
}

void RxStatus(DriverState &c) {
    ParserState &p = c.Rx;
    if (p.position < wire::kStatusBytes) {
        p.status[p.position] = p.current;
        ++p.position;
        p.runningSum += p.current;
    }
    if (p.position == wire::kStatusBytes) p.state = RxState::StatusEnd;
}

void RxStatusEnd(DriverState &c) {
    ParserState &p = c.Rx;
    if (p.current != wire::kPst) return drop(p);
    p.position = 0;
    p.receivedChecksum = 0;
    p.runningSum += wire::kPst;
    p.state = RxState::Checksum;
}

void RxChecksum(DriverState &c) {
    ParserState &p = c.Rx;
    if (p.position < wire::kChecksumDigits) {
        p.receivedChecksum = p.receivedChecksum * 16u + (static_cast<uint32_t>(p.current) - wire::kDigitOffset);
        ++p.position;
    }
    if (p.position == wire::kChecksumDigits) p.state = RxState::Etx;
}

void RxEtx(DriverState &c) {
    c.Rx.state = RxState::WaitSoh;
    if (c.Rx.current == wire::kEtx) c.Exchange = ExchangeState::ReplyEnded;
}

using Handler = void (*)(DriverState &);
// In the order of RxState.
constexpr Handler kHandlers[wire::kRxStateCount] = {RxWaitSoh, RxLen,    RxSeq, RxCmd,   RxData,
                                   RxSeparator, RxStatus, RxStatusEnd, RxChecksum, RxEtx};

void runHandler(DriverState &c) {
    // The state is always in range; the check only keeps a corrupted value
    // from indexing past the table.
    const auto i = static_cast<int>(c.Rx.state);
    kHandlers[i < wire::kRxStateCount ? i : 0](c);
}

void onEtx(DriverState &c) {
    ParserState &p = c.Rx;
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
    runHandler(c);
}

}  // namespace

void StartReply(DriverState &c) {
    ParserState &p = c.Rx;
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
int receiveByte(DriverState &c) {
    ParserState &p = c.Rx;
    uint8_t byte = 0;
    const platform::ReadResult r = device::readByte(c, &byte);
    if (r != platform::ReadResult::Byte) {
        if (r == platform::ReadResult::Error) {
            device::clearErrors(c);
            p.state = RxState::WaitSoh;
        }
        if constexpr (Traced) trace::noByte(r == platform::ReadResult::Error);
        return 0;
    }
    const auto before = static_cast<uint8_t>(p.state);
    const bool skipping = p.skippingLate;
    p.current = byte;
    if (byte >= wire::kFirstPrintable) {
        runHandler(c);
    } else if (byte == wire::kSoh) {
        p.skippingLate = false;
        p.state = RxState::WaitSoh;
        runHandler(c);
    } else if (byte == wire::kEtx) {
        onEtx(c);
    } else if (byte == wire::kNak) {
        p.state = RxState::WaitSoh;
        p.fault = LinkFault::Nak;
        c.Exchange = ExchangeState::ReplyEnded;
    } else {
        runHandler(c);
    }
    const auto after = static_cast<uint8_t>(p.state);
    // Outside a frame, 16h is the printer's "busy"; any other byte there that
    // starts, ends or refuses nothing is noise. The rest of a frame that is
    // being passed over belongs to a frame (it ends at its 03h).
    if (before == 0 && after == 0 && !skipping && byte == wire::kSyn)
        p.lastKind = ByteKind::Filler;
    else if (skipping || before != 0 || after != 0 || byte == wire::kEtx || byte == wire::kNak)
        p.lastKind = ByteKind::Frame;
    else
        p.lastKind = ByteKind::Noise;
    if constexpr (Traced) trace::byteIn(byte, before, after);
    return 1;
}

int ReceiveByte(DriverState &c) { return receiveByte<false>(c); }
int ReceiveByteTraced(DriverState &c) { return receiveByte<true>(c); }

}  // namespace fp
