/* SPDX-License-Identifier: MIT */
// The driver's state, one per context: one port, one parser, one result
// record, one set of buffers. The exported functions are thin wrappers over
// the calling thread's current context (ctx()): the process-wide default
// context unless the thread selected another. Tests call resetDriverState()
// for a fresh "program start" without a new process.
#pragma once

#include <atomic>
#include <cstdint>

#include "fpdriver.h"
#include "platform/serial.h"
#include "trace.h"
#include "fpwire.h"

namespace fp {

inline constexpr int kReplyDataMax = 95;       // reply text bytes the parser keeps
inline constexpr int kFrameBufSize = 96;       // request frame buffer
inline constexpr int kMaxRequestData = 85;     // data bytes a request frame carries (+ terminator)
inline constexpr int kSavedRequestSize = 192;  // saved request text
inline constexpr int kCmdDataBufSize = 96;     // composing buffer of the command functions
inline constexpr int kReadTimeoutMs = 130;
inline constexpr int kIdleReadsLimit = 24;     // empty reads in a row that end the wait
inline constexpr int kTimerIdleLimit = 15;     // empty ticks that end a timer-driven wait
// Filler (16h) keeps a wait going while the printer prints, but not for ever.
// The longest job it does before it answers - a detailed print of a full
// fiscal memory - runs for a few minutes at its print speed; ten minutes
// leaves room for that and still ends a line that sends filler without end.
inline constexpr uint32_t kBusyLimitMs = 10u * 60u * 1000u;
// Frame bytes that never make a reply (01h over and over, frames cut short
// one after another) keep a wait going at most this long after the request
// or the last filler byte. A real reply takes well under a second.
inline constexpr uint32_t kFrameLimitMs = 12000;

// Why a wait ended; the trace names the abnormal ones.
enum class WaitEnd : uint8_t { Reply, Silence, Noise, Busy, Cancelled };

// What the last byte read was to the wait.
enum class ByteKind : uint8_t { Frame, Filler, Noise };

// A flag another thread or a signal handler may raise: lock-free, so that
// setting it is async-signal-safe. Copying (a state reset) lowers it.
struct SignalFlag {
    std::atomic<bool> raised{false};
    SignalFlag() = default;
    SignalFlag(const SignalFlag &) {}
    SignalFlag &operator=(const SignalFlag &) {
        raised.store(false, std::memory_order_relaxed);
        return *this;
    }
};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler must be able to raise the flag");

enum class LinkFault : uint8_t { None, Nak, EarlyEnd };

// The checksum verdict on the last frame of a wait, decided at that frame's
// own 03h: bytes that follow a whole frame (filler, a stray 03h) cannot spoil
// a reply the printer has already sent in full.
enum class FrameVerdict : uint8_t { None, Good, Bad };

// A request as the printer may echo it: the frame's SEQ and CMD bytes.
struct RequestId {
    uint8_t seq = 0;
    uint8_t cmd = 0;
};

struct ParserState {
    wire::RxState state = wire::RxState::WaitSoh;  // selects the handler
    uint8_t current = 0;       // the byte being handled
    uint8_t dataLength = 0;    // m = LEN - 2Bh
    uint8_t position = 0;
    uint32_t runningSum = 0;
    uint32_t receivedChecksum = 0;
    // One spare byte beyond the 95 + terminator: the comma inserted into the
    // tax-rate and total replies always fits.
    char replyData[kReplyDataMax + 2] = {};
    uint8_t status[wire::kStatusBytes] = {};
    LinkFault fault = LinkFault::None;
    FrameVerdict verdict = FrameVerdict::None;
    uint8_t seq = 0;           // the last SEQ byte read
    RequestId taken;           // SEQ and CMD of the frame whose fields are kept
    // A late reply to the previous request is being passed over: the rest of
    // its bytes, its 03h included, mean nothing to this exchange. Also set at
    // the start of an exchange when the last one ended inside a frame: the
    // rest of that frame may still come, and it is not this exchange's.
    bool skippingLate = false;
    ByteKind lastKind = ByteKind::Noise;
};

// Where the exchange stands. Unopened until the first InitFPport: nothing is
// sent then. Waiting from the request's write until the reply has ended
// (a frame's 03h or a NAK: ReplyEnded) or the wait gives up; Idle again once
// the result is built, before it is delivered, so that a callback may start
// the next exchange.
enum class ExchangeState : uint8_t { Unopened, Idle, Waiting, ReplyEnded };

struct DriverState {
    // Exchange state shared by every stage.
    ExchangeState Exchange = ExchangeState::Unopened;
    int32_t IdleCount = 0;
    int32_t ExchangeCmd = 0;
    char SavedRequest[kSavedRequestSize] = {};
    // 1: the wait ends at the reply's last byte instead of the empty read
    // after it (SetFastEnd, FPDRIVER_FAST=1 at InitFPport).
    uint8_t FastEnd = 0;

    // Link: the handle and the backend chosen when it opened.
    platform::PortHandle Port = platform::kNoHandle;
    // Whether Port is an opening of InitFPport that CloseFPport has not
    // closed yet: the one handle the driver may still have to release.
    bool PortHeld = false;
    const platform::SerialOps *Backend = &platform::closedSerialOps();
    // The backend's own object for the open port (null: the backend has
    // none, and every call names the port by its handle alone).
    void *PortObject = nullptr;
    platform::Timeouts Timeouts{};
    platform::LineSettings Line{};
    // Why the last InitFPport returned -1 (None after one that opened).
    platform::OpenError OpenError = platform::OpenError::None;

    // Submission.
    uint8_t SeqCounter = 0;
    uint8_t PrevCounter = 0;
    FPWindow Window = nullptr;
    ResultCallback Callback = nullptr;
    int32_t MessageNum = FP_DEFAULT_MESSAGE_NUM;
    // The request on the line and the one before it. From a printer that
    // echoes SEQ and CMD, a frame that echoes the previous request, whose
    // wait ended in silence, is that reply arriving late, not this one's.
    RequestId Request;
    RequestId PrevRequest;
    bool RequestSent = false;      // Request names a request that went out
    bool RequestAnswered = false;  // ... and its wait saw a reply end (a frame or NAK)
    bool PrevUnanswered = false;
    bool EchoSeen = false;         // the last good frame carried its request's SEQ and CMD

    // Reply parser.
    ParserState Rx{};
    WaitEnd LastWaitEnd = WaitEnd::Reply;

    // CancelFP raises Cancel; an exchange lowers it as it starts and checks
    // it after every read. Waiting is raised while a wait is in progress.
    SignalFlag Cancel;
    SignalFlag Waiting;
    // Held by the one thread working on the context's exchange (a command
    // function from its start to its delivery, or one FPtimer tick). A second
    // thread that finds it held is refused before it touches anything: two
    // readers on one port would take each other's bytes.
    SignalFlag Claimed;

    // Result record and its working values.
    RetData Result{};
    char ReplyCopy[kReplyDataMax + 1] = {};

    // Command catalogue.
    char CmdDataBuf[kCmdDataBufSize] = {};
    // SetDecimals' setting: kept for callers that set it and read back by
    // nothing else, since amounts always go out with two decimals.
    int32_t Decimals = 0;

    // The frame trace of this context's port.
    trace::State Trace{};
};

// The context of a thread that never selected one.
extern DriverState defaultContext;

// The calling thread's current context. Constant-initialised: no guard, no
// allocation, on every thread. Not initial-exec, so that the library loads
// into a process at any time; the hot path reaches it once per call and hands
// it down.
extern constinit thread_local DriverState *currentContext;

// The state the calling code works on.
inline DriverState &ctx() { return *currentContext; }

// The current context back to the state at program start. Neither closes a
// port nor drops the trace target.
void resetDriverState();

// The one submission path of every command function: with a window,
// SendCmdMsg; without, SendCmdCbk.
int SendCmd(FPWindow window, ResultCallback callback, int32_t userParam, int32_t cmd, const char *data);

// The per-exchange stages take the context their caller reached once; the
// forms without one act on the calling thread's current context.

// Reads one byte and runs the parser on it: 1 when a byte came, 0 when not.
int ReceiveByte(DriverState &c);
// The same, with every read outcome written to the frame trace.
int ReceiveByteTraced(DriverState &c);
inline int ReceiveByte() { return ReceiveByte(ctx()); }
inline int ReceiveByteTraced() { return ReceiveByteTraced(ctx()); }

// Readies the parser for the reply to a request just written: no fault, no
// verdict, no reply text, status bytes cleared, and the parser back outside
// a frame. When the last wait ended inside a frame, the rest of that frame
// (up to its 03h) is passed over as the late reply it is.
void StartReply(DriverState &c);
inline void StartReply() { StartReply(ctx()); }

// Fills the context's Result from the parser's outcome.
void BuildResult(DriverState &c);
inline void BuildResult() { BuildResult(ctx()); }

}  // namespace fp
