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
bool claim() { return !ctx().Claimed.raised.exchange(true, std::memory_order_acquire); }
void unclaim() { ctx().Claimed.raised.store(false, std::memory_order_release); }

// Not before the first opening, and not while a reply is awaited.
bool acceptsRequest() {
    const ExchangeState s = ctx().Exchange;
    return s != ExchangeState::Unopened && s != ExchangeState::Waiting;
}

void deliver(int32_t cmd) {
    // Small values are not addresses: some callers pass a message id or a
    // flag where the callback goes.
    if (reinterpret_cast<uintptr_t>(ctx().Callback) > 0xFFFF) {
        ctx().Callback(&ctx().Result);
        return;
    }
    platform::postMessage(ctx().Window, static_cast<uint32_t>(ctx().MessageNum), static_cast<uintptr_t>(cmd),
                          reinterpret_cast<intptr_t>(&ctx().Result));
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
WaitEnd wait() {
    constexpr uint64_t kQuietMs = uint64_t{kIdleReadsLimit} * kReadTimeoutMs;
    ctx().IdleCount = 0;
    const bool fastEnd = ctx().FastEnd != 0;
    const uint64_t start = platform::clockNowMs();
    uint64_t lastFiller = start;
    uint64_t lastProgress = start;  // the last frame or filler byte
    bool noisy = false;              // noise since then
    for (;;) {
        if (ctx().Cancel.raised.load(std::memory_order_relaxed)) {
            ctx().Exchange = ExchangeState::Waiting;  // whatever was read is not a whole reply
            return WaitEnd::Cancelled;
        }
        const bool replyEnded = ctx().Exchange == ExchangeState::ReplyEnded;
        if (Traced ? ReceiveByteTraced() : ReceiveByte()) {
            const ByteKind kind = ctx().Rx.lastKind;
            if (fastEnd && ctx().Exchange == ExchangeState::ReplyEnded) return WaitEnd::Reply;
            if (kind == ByteKind::Frame || (kind == ByteKind::Filler && !replyEnded)) {
                ctx().IdleCount = 0;
                noisy = false;
                lastProgress = platform::clockNowMs();
                if (kind == ByteKind::Filler) lastFiller = lastProgress;
            } else {
                noisy = true;
            }
        } else {
            if (ctx().Exchange == ExchangeState::ReplyEnded) return WaitEnd::Reply;
            ++ctx().IdleCount;
        }
        const WaitEnd quiet = ctx().Exchange == ExchangeState::ReplyEnded ? WaitEnd::Reply : noisy ? WaitEnd::Noise : WaitEnd::Silence;
        if (ctx().IdleCount >= kIdleReadsLimit) return quiet;
        const uint64_t now = platform::clockNowMs();
        if (noisy && now - lastProgress >= kQuietMs) return quiet;
        if (now - start >= kBusyLimitMs) return ctx().Exchange == ExchangeState::ReplyEnded ? WaitEnd::Reply : WaitEnd::Busy;
        if (now - lastFiller >= kFrameLimitMs) return ctx().Exchange == ExchangeState::ReplyEnded ? WaitEnd::Reply : WaitEnd::Noise;
    }
}

// Writes the frame, waits for the reply, builds the result. Instantiated
// twice so that the untraced exchange carries no trace test per byte.
template <bool Traced>
void exchange(const uint8_t *frame, size_t size) {
    if constexpr (Traced) trace::begin(ctx().ExchangeCmd, frame, size);
    // A failed write leaves the line silent: the wait below ends in a
    // time-out, which is how the caller learns of it.
    device::flush();
    device::purge(platform::kPurgeTxClear | platform::kPurgeRxClear);
    size_t written = 0;
    [[maybe_unused]] const bool ok = device::write(frame, size, &written);
    if constexpr (Traced) trace::sent(frame, size, ok);

    ctx().LastWaitEnd = wait<Traced>();
    if constexpr (Traced) trace::stopped(ctx().LastWaitEnd);
    BuildResult();
    if constexpr (Traced) trace::end(ctx().Result);
}

}  // namespace

int SendCmd(FPWindow window, ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    if (window) return SendCmdMsg(window, userParam, cmd, data);
    return SendCmdCbk(callback, userParam, cmd, data);
}

}  // namespace fp

using namespace fp;

namespace {

// One exchange, with the context claimed by the caller; released before the
// delivery, so that a callback may start the next exchange.
int sendClaimed(FPWindow window, int32_t userParam, int32_t cmd, const char *data) {
    if (!acceptsRequest()) {
        unclaim();
        return -1;
    }
    if (!data) data = "";
    const size_t n = std::strlen(data);  // conversion keeps the length
    // A longer text does not fit the frame: refuse it before anything changes.
    if (n > static_cast<size_t>(kMaxRequestData)) {
        unclaim();
        return -1;
    }

    // The text may lie inside the saved one: SendLast passes it back in, and a
    // callback may resend a pointer into RetData.SentData.
    std::memmove(ctx().SavedRequest, data, n + 1);
    ctx().ExchangeCmd = cmd;
    ctx().PrevCounter = ctx().SeqCounter;
    ctx().Result.UserParam = userParam;
    ctx().Result.CmdCode = cmd;
    ++ctx().SeqCounter;
    ctx().Window = window;

    char oem[kFrameBufSize];
    platform::ansiToOem(ctx().SavedRequest, oem);

    ctx().Exchange = ExchangeState::Waiting;
    StartReply();
    ctx().Cancel.raised.store(false, std::memory_order_relaxed);
    ctx().Waiting.raised.store(true, std::memory_order_relaxed);

    // SEQ runs through the 95 printable values 20h..7Eh.
    const RequestId request{static_cast<uint8_t>(ctx().SeqCounter % 95 + wire::kFirstPrintable),
                            static_cast<uint8_t>(cmd & 0xFF)};
    ctx().PrevRequest = ctx().Request;
    ctx().PrevUnanswered = ctx().RequestSent && !ctx().RequestAnswered;
    ctx().Request = request;
    ctx().RequestSent = true;
    ctx().RequestAnswered = false;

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
        exchange<true>(frame, n + 10);
    else
        exchange<false>(frame, n + 10);
    ctx().Waiting.raised.store(false, std::memory_order_relaxed);
    ctx().Exchange = ExchangeState::Idle;
    unclaim();
    deliver(cmd);
    return 0;
}

}  // namespace

extern "C" FPEXPORT int FPAPI SendCmdMsg(FPWindow window, int32_t userParam, int32_t cmd, const char *data) {
    if (!claim()) return -1;
    return sendClaimed(window, userParam, cmd, data);
}

extern "C" FPEXPORT int FPAPI SendCmdCbk(ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    ctx().Callback = callback;
    return SendCmdMsg(nullptr, userParam, cmd, data);
}

extern "C" FPEXPORT int FPAPI SendLast(int newNumber) {
    if (!claim()) return -1;
    if (!acceptsRequest()) {
        unclaim();
        return -1;
    }
    if (newNumber == 0) ctx().SeqCounter = ctx().PrevCounter;
    return sendClaimed(ctx().Window, ctx().Result.UserParam, ctx().ExchangeCmd, ctx().SavedRequest);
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
    if (!claim()) return;
    const bool waiting = ctx().Exchange == ExchangeState::Waiting;
    bool cancelled = false;
    if (waiting) {
        // What has arrived, but no more than a tick's share: a line that
        // streams bytes must not hold the host's timer procedure.
        const bool traced = trace::active();
        bool progress = false;
        for (int n = 0; n < kTimerBytesPerTick && (traced ? ReceiveByteTraced() : ReceiveByte()); ++n)
            progress = progress || ctx().Rx.lastKind != ByteKind::Noise;
        if (progress) ctx().IdleCount = 0;
        ++ctx().IdleCount;
        cancelled = ctx().Cancel.raised.exchange(false, std::memory_order_relaxed);
        if (!cancelled && ctx().IdleCount <= kTimerIdleLimit && ctx().Exchange == ExchangeState::Waiting) {
            unclaim();
            return;
        }
    }
    // Stop the timer this tick came from: the caller started it, so its own
    // arguments are the only reliable name for it.
    if (!platform::killTimer(window, timerId)) trace::failure("timers", "kill-timer", static_cast<intptr_t>(timerId));
    if (!waiting) {
        unclaim();
        return;
    }
    if (cancelled) ctx().Exchange = ExchangeState::Waiting;
    BuildResult();
    if (trace::active()) {
        if (cancelled) trace::stopped(WaitEnd::Cancelled);
        trace::end(ctx().Result);
    }
    ctx().Exchange = ExchangeState::Idle;
    unclaim();
    deliver(ctx().ExchangeCmd);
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
