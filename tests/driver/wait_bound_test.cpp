// SPDX-License-Identifier: MIT
// Every wait ends: lines that keep sending bytes end it within its bounds,
// a busy printer's long job is still waited for, CancelFP ends it from
// another thread or a signal handler, and a reply cut by a stall never
// spills into the next exchange. FPtimer with no wait in progress leaves the
// delivered record alone.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#endif

#include "../support/temp_folder.h"
#include "driver_test_support.h"

namespace fptest {
namespace {

using fp::ctx;
using fp::platform::clockNowMs;

constexpr uint64_t kQuietMs = uint64_t{fp::kIdleReadsLimit} * fp::kReadTimeoutMs;  // 3120

// <byte> every <everyMs> from <fromMs> for <forMs>.
Answer repeated(Bytes bytes, uint64_t fromMs, uint64_t everyMs, uint64_t forMs) {
    Answer a;
    for (uint64_t t = fromMs; t < fromMs + forMs; t += everyMs) a.push_back({t, bytes});
    return a;
}

Answer operator+(Answer a, const Answer &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kReply = replyFrame("OK,1");
const Bytes kCut(kReply.begin(), kReply.begin() + 5);

struct BoundCase {
    const char *name;
    Answer answer;
    uint32_t errorWord;
    uint64_t minMs, maxMs;  // when the exchange ends
    const char *stop;       // the trace's "stop" word, or null for none
};

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class WaitBound : public MemoryLinkTest, public ::testing::WithParamInterface<BoundCase> {
protected:
    TempFolder scratch{"fp_wait_bound"};
    void TearDown() override {
        setDriverEnv("FPDRIVER_TRACE", nullptr);
        std::remove(tracePath().c_str());
        MemoryLinkTest::TearDown();
    }
    std::string tracePath() const { return (scratch / "trace.txt").string(); }
    static std::string slurp(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_P(WaitBound, EndsWithinItsBoundAndTheNextCommandWorks) {
    const BoundCase &c = GetParam();
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast end" : "default end");
        std::remove(tracePath().c_str());
        setDriverEnv("FPDRIVER_TRACE", tracePath().c_str());
        CloseFPport();
        ASSERT_NE(InitFPport(kCom, 19200), -1);
        SetFastEnd(fast);

        answerWith(c.answer);
        const uint64_t t0 = clockNowMs();
        const Captured r = exchange(62);
        const uint64_t took = clockNowMs() - t0;
        EXPECT_EQ(r.errorWord, c.errorWord);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);

        // The line falls quiet; the next command gets its own reply.
        port.dropPendingReads();
        fp::platform::clockAdvanceMs(1000);
        answerWith(Answer{{20, replyFrame("NEXT")}});
        const Captured next = exchange(74, "W");
        EXPECT_EQ(next.errorWord, 0u);
        EXPECT_EQ(next.replyText, "NEXT");

        CloseFPport();
        const std::string trace = slurp(tracePath());
        if (c.stop)
            EXPECT_NE(trace.find(std::string(" stop ") + c.stop + "\n"), std::string::npos) << trace.substr(0, 2000);
        else
            EXPECT_EQ(trace.find(" stop "), std::string::npos);
    }
}

constexpr uint32_t kTimeout = ErrTimeout;

INSTANTIATE_TEST_SUITE_P(
    Lines, WaitBound,
    ::testing::Values(
        // Noise is waited for no longer than silence.
        BoundCase{"LetterEvery100ms", repeated({'A'}, 0, 100, 60000), kTimeout, kQuietMs - 100, kQuietMs + 130,
                  "noise"},
        BoundCase{"StrayByteEvery2500ms", repeated({'x'}, 2500, 2500, 60000), kTimeout, kQuietMs,
                  kQuietMs + 130, "noise"},
        BoundCase{"CutFrameThenNoise", Answer{{0, kCut}} + repeated({'A'}, 100, 100, 60000), kTimeout, kQuietMs,
                  kQuietMs + 600, "noise"},
        // Frames that start over and over never make a reply.
        BoundCase{"StartOfFrameEvery100ms", repeated({0x01}, 0, 100, 60000), kTimeout, fp::kFrameLimitMs,
                  fp::kFrameLimitMs + 130, "noise"},
        // A busy printer's long report is waited for, and then taken.
        BoundCase{"FillerForAMinuteThenTheReply",
                  repeated({0x16}, 0, 125, 60000) + Answer{{60050, kReply}}, 0, 60050, 60050 + 130, nullptr},
        BoundCase{"FillerForNineMinutesThenTheReply",
                  repeated({0x16}, 0, 125, 9 * 60000) + Answer{{9 * 60000 + 50, kReply}}, 0, 9 * 60000,
                  9 * 60000 + 200, nullptr},
        // But not for ever.
        BoundCase{"FillerForever", repeated({0x16}, 0, 125, 12 * 60000), kTimeout, fp::kBusyLimitMs,
                  fp::kBusyLimitMs + 130, "busy too long"},
        // Silence ends as it always did, and says nothing more.
        BoundCase{"Silence", {}, kTimeout, kQuietMs, kQuietMs, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- a stall inside a reply -------------------------------------------------

// Answers each request with a frame that echoes its SEQ and CMD, its own
// text and its own status; the first answer stalls <stallMs> after its first
// five bytes.
class EchoingPeer : public fp::platform::MemoryPeer {
public:
    uint64_t stallMs = 0;
    int served = 0;

    static std::string textFor(int n) { return "REPLY" + std::to_string(n); }
    static Status statusFor(int n) {
        Status s = kQuietStatus;
        s[5] = static_cast<uint8_t>(0x80 | (n & 0x0F));
        return s;
    }

    void onWrite(fp::platform::MemoryPort &port, const uint8_t *data, size_t size) override {
        if (size < 4) return;
        ++served;
        const Bytes reply = replyFrame(textFor(served), statusFor(served), data[2], data[3]);
        if (served == 1 && stallMs) {
            port.queueRead(reply.data(), 5, 10);
            port.queueRead(reply.data() + 5, reply.size() - 5, 10 + stallMs);
        } else {
            port.queueRead(reply, 20);
        }
    }
};

TEST_F(MemoryLinkTest, AfterAStallInsideAReplyEveryLaterExchangeGetsItsOwn) {
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast end" : "default end");
        CloseFPport();
        fp::resetDriverState();
        EchoingPeer echo;
        echo.stallMs = 3500;
        port.attach(&echo);
        ASSERT_NE(InitFPport(kCom, 19200), -1);
        SetFastEnd(fast);

        const int32_t codes[] = {90, 62, 74, 99, 62, 90, 74};
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            const Captured r = exchange(codes[i], i == 2 ? "W" : "");
            if (i == 0) {
                EXPECT_EQ(r.errorWord, static_cast<uint32_t>(ErrTimeout));
                continue;
            }
            EXPECT_EQ(r.cmdCode, codes[i]);
            EXPECT_EQ(r.replyText, EchoingPeer::textFor(i + 1));
            Status want = EchoingPeer::statusFor(i + 1);
            for (uint8_t &b : want) b &= 0x7F;
            EXPECT_EQ(r.status, want);
            EXPECT_EQ(r.errorWord & (ErrTimeout | ErrChecksum | ErrNak), 0u);
        }
        port.dropPendingReads();
        port.attach(&peer);
    }
}

// ---- FPtimer with no wait in progress ---------------------------------------

TEST_F(MemoryLinkTest, FPtimerAfterAnExchangeDeliversNothingAndKeepsTheRecord) {
    // "Касса,Чек 1,2,3" in CP866 on the wire: four fields, Cyrillic.
    const std::string text = "\x8A\xA0\xE1\xE1\xA0,\x97\xA5\xAA 1,2,3";
    answerWith(replyFrame(text));
    const Captured first = exchange(74, "W");
    ASSERT_EQ(first.itemCount, 4);
    const std::string firstItem = ctx().Result.Items[0];
    EXPECT_EQ(firstItem, "\xCA\xE0\xF1\xF1\xE0");  // Windows-1251

    FPWindow w = testWindow(0x7100);
    captured().clear();
    for (uintptr_t tick = 0; tick < 3; ++tick) FPtimer(w, 0x113, 4242, 0);
    EXPECT_TRUE(captured().empty());
    FPMessage m;
    EXPECT_EQ(FPPeekMessage(w, &m), 0);
    EXPECT_TRUE(fp::platform::timerWasKilled(w, 4242));
    EXPECT_EQ(ctx().Result.ItemCount, 4);
    EXPECT_EQ(std::string(ctx().Result.Items[0]), firstItem);
    EXPECT_EQ(std::string(ctx().Result.Items[1]), "\xD7\xE5\xEA 1");
    EXPECT_EQ(std::string(ctx().Result.ReplyText), first.replyText);
}

// ---- CancelFP ---------------------------------------------------------------

// Real time: a line that sends filler every 10 ms for a minute keeps the
// wait going; CancelFP ends it.
class Cancel : public MemoryLinkTest {
protected:
    void SetUp() override {
        MemoryLinkTest::SetUp();
        fp::platform::clockUseVirtual(false);
    }
    void TearDown() override {
        port.dropPendingReads();
        MemoryLinkTest::TearDown();
    }

    void flood() { answerWith(repeated({0x16}, 0, 10, 60000)); }

    // After a cancelled exchange: the next command is answered.
    void nextCommandWorks() {
        port.dropPendingReads();
        answerWith(Answer{{5, replyFrame("NEXT")}});
        const Captured next = exchange(74, "W");
        EXPECT_EQ(next.errorWord, 0u);
        EXPECT_EQ(next.replyText, "NEXT");
    }

    using Clock = std::chrono::steady_clock;
    static long long msSince(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    }
};

TEST_F(Cancel, FromASecondThread) {
    flood();
    std::atomic<int> cancelled{-1};
    std::atomic<long long> cancelAt{0};
    const auto t0 = Clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelAt = msSince(t0);
        cancelled = CancelFP();
    });
    const Captured r = exchange(62);
    const long long ended = msSince(t0);
    other.join();
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_EQ(r.errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_LE(ended - cancelAt.load(), 200);
    EXPECT_EQ(CancelFP(), 0);  // nothing waits now
    nextCommandWorks();
}

#if !defined(_WIN32)
std::atomic<int> gHandlerResult{-1};
extern "C" void CancelOnSignal(int) { gHandlerResult = CancelFP(); }

TEST_F(Cancel, FromASignalHandler) {
    struct sigaction sa {}, old {};
    sa.sa_handler = CancelOnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    gHandlerResult = -1;

    flood();
    std::atomic<long long> signalAt{0};
    const pthread_t self = pthread_self();
    const auto t0 = Clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        signalAt = msSince(t0);
        pthread_kill(self, SIGUSR1);
    });
    const Captured r = exchange(62);
    const long long ended = msSince(t0);
    other.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(gHandlerResult.load(), 1);
    EXPECT_EQ(r.errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_LE(ended - signalAt.load(), 200);
    nextCommandWorks();
}
#endif

TEST_F(Cancel, WithNothingWaitingChangesNothing) {
    EXPECT_EQ(CancelFP(), 0);
    answerWith(Answer{{5, replyFrame("OWN")}});
    const Captured r = exchange(62);
    EXPECT_EQ(r.errorWord, 0u);
    EXPECT_EQ(r.replyText, "OWN");
}

}  // namespace
}  // namespace fptest
