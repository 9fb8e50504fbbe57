// SPDX-License-Identifier: MIT
// Submission: frame one request, write it, wait for the reply on the calling
// thread, build the result and deliver it - to the stored callback, or as a
// posted message. Nothing here allocates.
#include <cstring>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "port.h"
#include "state.h"
#include "trace.h"
#include "fpwire.h"

namespace fp {

namespace {

// The sum of LEN through the 05h, shown as four digits 30h..3Fh.
void putChecksum(uint8_t *frame, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 1; i <= 4 + n; ++i) sum += frame[i];
    wire::putChecksumDigits(sum, frame + 5 + n);
}

// The context's exchange for the calling thread alone; false when another
// thread is inside it. Acquire/release: what one holder wrote, the next sees.
bool claim(DriverState &c) { return !c.Claimed.raised.exchange(true, std::memory_order_acquire); }
void unclaim(DriverState &c) { c.Claimed.raised.store(false, std::memory_order_release); }

// Not before the first opening, and not while a reply is awaited.
bool acceptsRequest(const DriverState &c) {
    const ExchangeState s = c.Exchange;
    return s != ExchangeState::Unopened && s != ExchangeState::Waiting;
}

void deliver(DriverState &c, int32_t cmd) {
    // Small values are not addresses: some callers pass a message id or a
    // flag where the callback goes.
    if (reinterpret_cast<uintptr_t>(c.Callback) > 0xFFFF) {
        c.Callback(&c.Result);
        return;
    }
    platform::postMessage(c.Window, static_cast<uint32_t>(c.MessageNum), static_cast<uintptr_t>(cmd),
                          reinterpret_cast<intptr_t>(&c.Result));
}

// Waits for the reply. The wait ends at the first empty read after the reply
// has ended (with FastEnd, at the byte that ended it), when CancelFP asks, or
// when the line brings nothing more to wait for: kIdleReadsLimit empty reads
// in a row, or as long as those take (24 x 130 ms) of noise - bytes that are
// neither part of a frame nor, before the reply has ended, filler. Noise
// neither resets the count nor is waited for beyond that time. Filler keeps
// the wait going for at most kBusyLimitMs, frame bytes that never make a
// reply for at most kFrameLimitMs.
template <bool Traced>
WaitEnd wait(DriverState &c) {
    constexpr uint64_t kQuietMs = uint64_t{kIdleReadsLimit} * kReadTimeoutMs;
    c.IdleCount = 0;
    const bool fastEnd = c.FastEnd != 0;
    const uint64_t start = platform::clockNowMs();
    uint64_t lastFiller = start;
    uint64_t lastProgress = start;  // the last frame or filler byte
    bool noisy = false;              // noise since then
    for (;;) {
        if (c.Cancel.raised.load(std::memory_order_relaxed)) {
            c.Exchange = ExchangeState::Waiting;  // whatever was read is not a whole reply
            return WaitEnd::Cancelled;
        }
        const bool replyEnded = c.Exchange == ExchangeState::ReplyEnded;
        const bool got = Traced ? ReceiveByteTraced(c) : ReceiveByte(c);
        if (got ? fastEnd && c.Exchange == ExchangeState::ReplyEnded : c.Exchange == ExchangeState::ReplyEnded)
            return WaitEnd::Reply;
        // One reading of the clock per read: nothing between here and the
        // checks below lets time pass.
        const uint64_t now = platform::clockNowMs();
        if (got) {
            const ByteKind kind = c.Rx.lastKind;
            if (kind == ByteKind::Frame || (kind == ByteKind::Filler && !replyEnded)) {
                c.IdleCount = 0;
                noisy = false;
                lastProgress = now;
                if (kind == ByteKind::Filler) lastFiller = now;
            } else {
                noisy = true;
            }
        } else {
            ++c.IdleCount;
        }
        const WaitEnd quiet = c.Exchange == ExchangeState::ReplyEnded ? WaitEnd::Reply : noisy ? WaitEnd::Noise : WaitEnd::Silence;
        if (c.IdleCount >= kIdleReadsLimit) return quiet;
        if (noisy && now - lastProgress >= kQuietMs) return quiet;
        if (now - start >= kBusyLimitMs) return c.Exchange == ExchangeState::ReplyEnded ? WaitEnd::Reply : WaitEnd::Busy;
        if (now - lastFiller >= kFrameLimitMs) return c.Exchange == ExchangeState::ReplyEnded ? WaitEnd::Reply : WaitEnd::Noise;
    }
}

// Writes the frame, waits for the reply, builds the result. Instantiated
// twice so that the untraced exchange carries no trace test per byte.
template <bool Traced>
void exchange(DriverState &c, const uint8_t *frame, size_t size) {
    if constexpr (Traced) trace::begin(c.ExchangeCmd, frame, size);
    // A failed write leaves the line silent: the wait below ends in a
    // time-out, which is how the caller learns of it.
    device::flush(c);
    device::purge(c, platform::kPurgeTxClear | platform::kPurgeRxClear);
    size_t written = 0;
    [[maybe_unused]] const bool ok = device::write(c, frame, size, &written);
    if constexpr (Traced) trace::sent(frame, size, ok);

    c.LastWaitEnd = wait<Traced>(c);
    if constexpr (Traced) trace::stopped(c.LastWaitEnd);
    BuildResult(c);
    if constexpr (Traced) trace::end(c.Result);
}

}  // namespace

int SendCmd(FPWindow window, ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    if (window) return SendCmdMsg(window, userParam, cmd, data);
    return SendCmdCbk(callback, userParam, cmd, data);
}

}  // namespace fp

using namespace fp;

namespace {

// One exchange on the context the exported function reached and claimed;
// released before the delivery, so that a callback may start the next one.
int sendClaimed(DriverState &c, FPWindow window, int32_t userParam, int32_t cmd, const char *data) {
    if (!acceptsRequest(c)) {
        unclaim(c);
        return -1;
    }
    if (!data) data = "";
    const size_t n = std::strlen(data);  // conversion keeps the length
    // A longer text does not fit the frame: refuse it before anything changes.
    if (n > static_cast<size_t>(kMaxRequestData)) {
        unclaim(c);
        return -1;
    }

    // The text may lie inside the saved one: SendLast passes it back in, and a
    // callback may resend a pointer into RetData.SentData.
    std::memmove(c.SavedRequest, data, n + 1);
    c.ExchangeCmd = cmd;
    c.PrevCounter = c.SeqCounter;
    c.Result.UserParam = userParam;
    c.Result.CmdCode = cmd;
    ++c.SeqCounter;
    c.Window = window;

    char oem[kFrameBufSize];
    platform::ansiToOem(c.SavedRequest, oem);

    c.Exchange = ExchangeState::Waiting;
    StartReply(c);
    c.Cancel.raised.store(false, std::memory_order_relaxed);
    c.Waiting.raised.store(true, std::memory_order_relaxed);

    // SEQ runs through the 95 printable values 20h..7Eh.
    const RequestId request{static_cast<uint8_t>(c.SeqCounter % 95 + wire::kFirstPrintable),
                            static_cast<uint8_t>(cmd & 0xFF)};
    c.PrevRequest = c.Request;
    c.PrevUnanswered = c.RequestSent && !c.RequestAnswered;
    c.Request = request;
    c.RequestSent = true;
    c.RequestAnswered = false;

    uint8_t frame[kFrameBufSize];
    frame[0] = wire::kSoh;
    frame[1] = static_cast<uint8_t>(n + 4 + wire::kLenOffset);
    frame[2] = request.seq;
    frame[3] = request.cmd;
    std::memcpy(frame + 4, oem, n);
    frame[4 + n] = wire::kPst;
    putChecksum(frame, n);
    frame[9 + n] = wire::kEtx;

    if (trace::active()) [[unlikely]]
        exchange<true>(c, frame, n + 10);
    else
        exchange<false>(c, frame, n + 10);
    c.Waiting.raised.store(false, std::memory_order_relaxed);
    c.Exchange = ExchangeState::Idle;
    unclaim(c);
    deliver(c, cmd);
    return 0;
}

}  // namespace

extern "C" FPEXPORT int FPAPI SendCmdMsg(FPWindow window, int32_t userParam, int32_t cmd, const char *data) {
    DriverState &c = ctx();
    if (!claim(c)) return -1;
    return sendClaimed(c, window, userParam, cmd, data);
}

extern "C" FPEXPORT int FPAPI SendCmdCbk(ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    DriverState &c = ctx();
    if (!claim(c)) return -1;
    c.Callback = callback;
    return sendClaimed(c, nullptr, userParam, cmd, data);
}

extern "C" FPEXPORT int FPAPI SendLast(int newNumber) {
    DriverState &c = ctx();
    if (!claim(c)) return -1;
    if (!acceptsRequest(c)) {
        unclaim(c);
        return -1;
    }
    if (newNumber == 0) c.SeqCounter = c.PrevCounter;
    return sendClaimed(c, c.Window, c.Result.UserParam, c.ExchangeCmd, c.SavedRequest);
}

extern "C" FPEXPORT int FPAPI SetMessageNum(int messageNum) {
    ctx().MessageNum = messageNum;
    return messageNum;
}

extern "C" FPEXPORT int FPAPI SetFastEnd(int on) {
    const int previous = ctx().FastEnd;
    ctx().FastEnd = on != 0 ? 1 : 0;
    return previous;
}

constexpr int kTimerBytesPerTick = 512;

extern "C" FPEXPORT void FPAPI FPtimer(FPWindow window, uint32_t, uintptr_t timerId, uint32_t) {
    // No wait in progress (the last one was delivered already, or none was
    // started): the timer has nothing to drive. It is stopped, and the record
    // stays as it was delivered. A tick while another thread is inside the
    // context's exchange is refused whole: it would read that wait's bytes.
    DriverState &c = ctx();
    if (!claim(c)) return;
    const bool waiting = c.Exchange == ExchangeState::Waiting;
    bool cancelled = false;
    if (waiting) {
        // What has arrived, but no more than a tick's share: a line that
        // streams bytes must not hold the host's timer procedure.
        const bool traced = trace::active();
        bool progress = false;
        for (int n = 0; n < kTimerBytesPerTick && (traced ? ReceiveByteTraced(c) : ReceiveByte(c)); ++n)
            progress = progress || c.Rx.lastKind != ByteKind::Noise;
        if (progress) c.IdleCount = 0;
        ++c.IdleCount;
        cancelled = c.Cancel.raised.exchange(false, std::memory_order_relaxed);
        if (!cancelled && c.IdleCount <= kTimerIdleLimit && c.Exchange == ExchangeState::Waiting) {
            unclaim(c);
            return;
        }
    }
    // Stop the timer this tick came from: the caller started it, so its own
    // arguments are the only reliable name for it.
    if (!platform::killTimer(window, timerId)) trace::failure("timers", "kill-timer", static_cast<intptr_t>(timerId));
    if (!waiting) {
        unclaim(c);
        return;
    }
    if (cancelled) c.Exchange = ExchangeState::Waiting;
    BuildResult(c);
    if (trace::active()) {
        if (cancelled) trace::stopped(WaitEnd::Cancelled);
        trace::end(c.Result);
    }
    c.Exchange = ExchangeState::Idle;
    unclaim(c);
    deliver(c, c.ExchangeCmd);
}

extern "C" FPEXPORT int FPAPI CancelFP(void) {
    // Only lock-free atomics: callable from a signal handler.
    const bool waiting = ctx().Waiting.raised.load(std::memory_order_relaxed);
    ctx().Cancel.raised.store(true, std::memory_order_relaxed);
    return waiting ? 1 : 0;
}

extern "C" FPEXPORT int FPAPI FPPeekMessage(FPWindow window, FPMessage *msg) {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    if (!platform::peekMessage(window, &message, &wParam, &lParam)) return 0;
    if (msg) *msg = FPMessage{window, message, wParam, lParam};
    return 1;
}
