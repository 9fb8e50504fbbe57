// Submission: frame one request, write it, wait for the reply on the calling
// thread, build the result and deliver it - to the stored callback, or as a
// posted message. Nothing here allocates.
#include <cstring>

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

    // Every byte resets IdleCount, so the wait ends at the first empty read
    // after the reply has ended, or after kIdleReadsLimit silent reads. With
    // FastEnd it ends at the byte that ended the reply: the read time-out
    // after it would only wait for bytes the next purge throws away.
    ctx().IdleCount = 0;
    const bool fastEnd = ctx().FastEnd != 0;
    while (ctx().IdleCount < kIdleReadsLimit) {
        while (Traced ? ReceiveByteTraced() : ReceiveByte()) {
            if (fastEnd && ctx().Exchange == ExchangeState::ReplyEnded) break;
        }
        if (ctx().Exchange == ExchangeState::ReplyEnded) break;
        ++ctx().IdleCount;
    }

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

extern "C" FPEXPORT int FPAPI SendCmdMsg(FPWindow window, int32_t userParam, int32_t cmd, const char *data) {
    if (!acceptsRequest()) return -1;
    if (!data) data = "";
    const size_t n = std::strlen(data);  // conversion keeps the length
    // A longer text does not fit the frame: refuse it before anything changes.
    if (n > static_cast<size_t>(kMaxRequestData)) return -1;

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
    ctx().Exchange = ExchangeState::Idle;
    deliver(cmd);
    return 0;
}

extern "C" FPEXPORT int FPAPI SendCmdCbk(ResultCallback callback, int32_t userParam, int32_t cmd, const char *data) {
    ctx().Callback = callback;
    return SendCmdMsg(nullptr, userParam, cmd, data);
}

extern "C" FPEXPORT int FPAPI SendLast(int newNumber) {
    if (!acceptsRequest()) return -1;
    if (newNumber == 0) ctx().SeqCounter = ctx().PrevCounter;
    return SendCmdMsg(ctx().Window, ctx().Result.UserParam, ctx().ExchangeCmd, ctx().SavedRequest);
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

extern "C" FPEXPORT void FPAPI FPtimer(FPWindow window, uint32_t, uintptr_t timerId, uint32_t) {
    const bool traced = trace::active();
    while (traced ? ReceiveByteTraced() : ReceiveByte()) {
    }
    ++ctx().IdleCount;
    if (ctx().IdleCount <= kTimerIdleLimit && !acceptsRequest()) return;
    // Stop the timer this tick came from: the caller started it, so its own
    // arguments are the only reliable name for it.
    if (!platform::killTimer(window, timerId)) trace::failure("timers", "kill-timer", static_cast<intptr_t>(timerId));
    BuildResult();
    if (traced) trace::end(ctx().Result);
    ctx().Exchange = ExchangeState::Idle;
    deliver(ctx().ExchangeCmd);
}

extern "C" FPEXPORT int FPAPI FPPeekMessage(FPWindow window, FPMessage *msg) {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    if (!platform::peekMessage(window, &message, &wParam, &lParam)) return 0;
    if (msg) *msg = FPMessage{window, message, wParam, lParam};
    return 1;
}
