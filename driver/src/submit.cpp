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
#include "wire.h"

namespace fp {

namespace {

// The sum of LEN through the 05h, shown as four digits 30h..3Fh.
void putChecksum(uint8_t *frame, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 1; i <= 4 + n; ++i) sum += frame[i];
    wire::putChecksumDigits(sum, frame + 5 + n);
}

void deliver(int32_t cmd) {
    // Small values are not addresses: some callers pass a message id or a
    // flag where the callback goes.
    if (reinterpret_cast<uintptr_t>(g.Callback) > 0xFFFF) {
        g.Callback(&g.Result);
        return;
    }
    platform::postMessage(g.Window, static_cast<uint32_t>(g.MessageNum), static_cast<uintptr_t>(cmd),
                          reinterpret_cast<intptr_t>(&g.Result));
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
    g.IdleCount = 0;
    const bool fastEnd = g.FastEnd != 0;
    const uint64_t start = platform::clockNowMs();
    uint64_t lastFiller = start;
    uint64_t lastProgress = start;  // the last frame or filler byte
    bool noisy = false;              // noise since then
    for (;;) {
        if (g.Cancel.raised.load(std::memory_order_relaxed)) {
            g.LinkReady = 0;  // whatever was read is not a whole reply
            return WaitEnd::Cancelled;
        }
        const bool replyEnded = g.LinkReady == 1;
        if (Traced ? ReceiveByteTraced() : ReceiveByte()) {
            const ByteKind kind = g.Rx.lastKind;
            if (fastEnd && g.LinkReady == 1) return WaitEnd::Reply;
            if (kind == ByteKind::Frame || (kind == ByteKind::Filler && !replyEnded)) {
                g.IdleCount = 0;
                noisy = false;
                lastProgress = platform::clockNowMs();
                if (kind == ByteKind::Filler) lastFiller = lastProgress;
            } else {
                noisy = true;
            }
        } else {
            if (g.LinkReady == 1) return WaitEnd::Reply;
            ++g.IdleCount;
        }
        const WaitEnd quiet = g.LinkReady == 1 ? WaitEnd::Reply : noisy ? WaitEnd::Noise : WaitEnd::Silence;
        if (g.IdleCount >= kIdleReadsLimit) return quiet;
        const uint64_t now = platform::clockNowMs();
        if (noisy && now - lastProgress >= kQuietMs) return quiet;
        if (now - start >= kBusyLimitMs) return g.LinkReady == 1 ? WaitEnd::Reply : WaitEnd::Busy;
        if (now - lastFiller >= kFrameLimitMs) return g.LinkReady == 1 ? WaitEnd::Reply : WaitEnd::Noise;
    }
}

// Writes the frame, waits for the reply, builds the result. Instantiated
// twice so that the untraced exchange carries no trace test per byte.
template <bool Traced>
void exchange(const uint8_t *frame, size_t size) {
    if constexpr (Traced) trace::begin(g.ExchangeCmd, frame, size);
    // A failed write leaves the line silent: the wait below ends in a
    // time-out, which is how the caller learns of it.
    device::flush();
    device::purge(platform::kPurgeTxClear | platform::kPurgeRxClear);
    size_t written = 0;
    [[maybe_unused]] const bool ok = device::write(frame, size, &written);
    if constexpr (Traced) trace::sent(frame, size, ok);

    g.LastWaitEnd = wait<Traced>();
    if constexpr (Traced) trace::stopped(g.LastWaitEnd);
    BuildResult();
    if constexpr (Traced) trace::end(g.Result);
}

}  // namespace

int SendCmd(FPWindow window, ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    if (window) return SendCmdMsg(window, userParam, cmd, data);
    return SendCmdCbk(callback, userParam, cmd, data);
}

}  // namespace fp

using namespace fp;

extern "C" FPEXPORT int FPAPI SendCmdMsg(FPWindow window, int32_t userParam, int32_t cmd, const char *data) {
    if (g.LinkReady == 0) return -1;
    if (!data) data = "";
    const size_t n = std::strlen(data);  // conversion keeps the length
    // A longer text does not fit the frame: refuse it before anything changes.
    if (n > static_cast<size_t>(kMaxRequestData)) return -1;

    // The text may lie inside the saved one: SendLast passes it back in, and a
    // callback may resend a pointer into RetData.SentData.
    std::memmove(g.SavedRequest, data, n + 1);
    g.ExchangeCmd = cmd;
    g.PrevCounter = g.SeqCounter;
    g.Result.UserParam = userParam;
    g.Result.CmdCode = cmd;
    ++g.SeqCounter;
    g.Window = window;

    char oem[kFrameBufSize];
    platform::ansiToOem(g.SavedRequest, oem);

    g.LinkReady = 0;
    StartReply();
    g.Cancel.raised.store(false, std::memory_order_relaxed);
    g.Waiting.raised.store(true, std::memory_order_relaxed);

    // SEQ runs through the 95 printable values 20h..7Eh.
    const RequestId request{static_cast<uint8_t>(g.SeqCounter % 95 + wire::kFirstPrintable),
                            static_cast<uint8_t>(cmd & 0xFF)};
    g.PrevRequest = g.Request;
    g.PrevUnanswered = g.RequestSent && !g.RequestAnswered;
    g.Request = request;
    g.RequestSent = true;
    g.RequestAnswered = false;

    uint8_t frame[kFrameBufSize];
    frame[0] = wire::kSoh;
    frame[1] = static_cast<uint8_t>(n + 4 + wire::kLenOffset);
    frame[2] = request.seq;
    frame[3] = request.cmd;
    std::memcpy(frame + 4, oem, n);
    frame[4 + n] = wire::kPst;
    putChecksum(frame, n);
    frame[9 + n] = wire::kEtx;

    if (trace::active) [[unlikely]]
        exchange<true>(frame, n + 10);
    else
        exchange<false>(frame, n + 10);
    g.Waiting.raised.store(false, std::memory_order_relaxed);
    g.LinkReady = 1;
    deliver(cmd);
    return 0;
}

extern "C" FPEXPORT int FPAPI SendCmdCbk(ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    g.Callback = callback;
    return SendCmdMsg(nullptr, userParam, cmd, data);
}

extern "C" FPEXPORT int FPAPI SendLast(int newNumber) {
    if (g.LinkReady == 0) return -1;
    if (newNumber == 0) g.SeqCounter = g.PrevCounter;
    return SendCmdMsg(g.Window, g.Result.UserParam, g.ExchangeCmd, g.SavedRequest);
}

extern "C" FPEXPORT int FPAPI SetMessageNum(int messageNum) {
    g.MessageNum = messageNum;
    return messageNum;
}

extern "C" FPEXPORT int FPAPI SetFastEnd(int on) {
    const int previous = g.FastEnd;
    g.FastEnd = on != 0 ? 1 : 0;
    return previous;
}

constexpr int kTimerBytesPerTick = 512;

extern "C" FPEXPORT void FPAPI FPtimer(FPWindow window, uint32_t, uintptr_t timerId, uint32_t) {
    // No wait in progress (the last one was delivered already, or none was
    // started): the timer has nothing to drive. It is stopped, and the record
    // stays as it was delivered.
    const bool waiting = g.LinkReady == 0;
    bool cancelled = false;
    if (waiting) {
        // What has arrived, but no more than a tick's share: a line that
        // streams bytes must not hold the host's timer procedure.
        const bool traced = trace::active;
        bool progress = false;
        for (int n = 0; n < kTimerBytesPerTick && (traced ? ReceiveByteTraced() : ReceiveByte()); ++n)
            progress = progress || g.Rx.lastKind != ByteKind::Noise;
        if (progress) g.IdleCount = 0;
        ++g.IdleCount;
        cancelled = g.Cancel.raised.exchange(false, std::memory_order_relaxed);
        if (!cancelled && g.IdleCount <= kTimerIdleLimit && g.LinkReady == 0) return;
    }
    // Stop the timer this tick came from: the caller started it, so its own
    // arguments are the only reliable name for it.
    if (!platform::killTimer(window, timerId)) trace::failure("timers", "kill-timer", static_cast<intptr_t>(timerId));
    if (!waiting) return;
    if (cancelled) g.LinkReady = 0;
    BuildResult();
    if (trace::active) {
        if (cancelled) trace::stopped(WaitEnd::Cancelled);
        trace::end(g.Result);
    }
    g.LinkReady = 1;
    deliver(g.ExchangeCmd);
}

extern "C" FPEXPORT int FPAPI CancelFP(void) {
    // Only lock-free atomics: callable from a signal handler.
    const bool waiting = g.Waiting.raised.load(std::memory_order_relaxed);
    g.Cancel.raised.store(true, std::memory_order_relaxed);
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
