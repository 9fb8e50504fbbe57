// SPDX-License-Identifier: MIT
// Submission: request frames on the wire, sequence numbers, resending,
// refusals, delivery to a callback or as a posted message, FPtimer.
#include <thread>

#include "driver_test_support.h"
#include "text/cp1251.h"

namespace fptest {
namespace {

using fp::ctx;
using fp::operator""_cp1251;

class Submission : public MemoryLinkTest {
protected:
    void SetUp() override {
        MemoryLinkTest::SetUp();
        peer.answers.push_back({{0, replyFrame("OK")}});
        peer.repeatLast = true;
    }
    const Bytes &lastFrame() { return peer.requests.back(); }
};

TEST_F(Submission, WorkedFramesByteForByte) {
    ctx().SeqCounter = 1;
    exchange(90, "");
    EXPECT_EQ(lastFrame(), (Bytes{0x01, 0x24, 0x22, 0x5A, 0x05, 0x30, 0x30, 0x3A, 0x35, 0x03}));
    exchange(42, "TEST");
    EXPECT_EQ(lastFrame(),
              (Bytes{0x01, 0x28, 0x23, 0x2A, 0x54, 0x45, 0x53, 0x54, 0x05, 0x30, 0x31, 0x3B, 0x3A, 0x03}));
}

TEST_F(Submission, LongestDataAndCyrillicOnTheWire) {
    const std::string max(fp::kMaxRequestData, 'x');
    exchange(42, max.c_str());
    ASSERT_EQ(lastFrame().size(), max.size() + 10);
    EXPECT_EQ(lastFrame()[1], 0x20 + 4 + 85);

    // Windows-1251 in, CP866 on the wire; the record keeps the caller's text.
    const Captured r = exchange(42, "Тест №1"_cp1251);
    EXPECT_EQ(Bytes(lastFrame().begin() + 4, lastFrame().end() - 6),
              (Bytes{0x92, 0xA5, 0xE1, 0xE2, 0x20, 0xFC, 0x31}));
    EXPECT_EQ(r.sentData, "Тест №1"_cp1251);
}

TEST_F(Submission, SequenceNumbers) {
    // (counter before the submission, SEQ on the wire)
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0x21}, {93, 0x7E}, {94, 0x20}, {254, 0x61}, {255, 0x20}};
    for (const auto &[before, seq] : cases) {
        SCOPED_TRACE(static_cast<int>(before));
        ctx().SeqCounter = before;
        exchange(74, "W");
        EXPECT_EQ(lastFrame()[2], seq);
        EXPECT_EQ(ctx().PrevCounter, before);
        EXPECT_EQ(ctx().SeqCounter, static_cast<uint8_t>(before + 1));
    }
}

TEST_F(Submission, SendLastRepeatsOrRenumbers) {
    exchange(42, "TEST", 77);
    const Bytes first = lastFrame();
    for (int i = 0; i < 2; ++i) {
        captured().clear();
        EXPECT_EQ(SendLast(0), 0);
        EXPECT_EQ(lastFrame(), first);
        ASSERT_EQ(captured().size(), 1u);
        EXPECT_EQ(captured()[0].userParam, 77);
        EXPECT_EQ(captured()[0].sentData, "TEST");
        EXPECT_EQ(captured()[0].cmdCode, 42);
    }
    EXPECT_EQ(SendLast(1), 0);
    Bytes next = first;
    next[2] = 0x22;
    next[next.size() - 2] += 1;  // the checksum follows the new SEQ
    EXPECT_EQ(lastFrame(), next);
}

TEST_F(Submission, PurgesBeforeWriting) {
    port.queueRead(Bytes{0x15});  // a stray NAK still waiting in the receive queue
    const Captured r = exchange(74, "W");
    EXPECT_EQ(r.errorWord, 0u);
    EXPECT_EQ(r.replyText, "OK");
    EXPECT_EQ(port.lastPurgeFlags(), fp::platform::kPurgeTxClear | fp::platform::kPurgeRxClear);
}

TEST_F(Submission, RefusedBeforeTheLinkIsReady) {
    fp::resetDriverState();  // program start: nothing opened
    peer.requests.clear();
    EXPECT_EQ(SendCmdMsg(nullptr, 1, 74, "W"), -1);
    EXPECT_EQ(SendCmdCbk(captureResult, 1, 74, "W"), -1);
    EXPECT_EQ(ctx().Callback, &captureResult);  // stored all the same
    EXPECT_EQ(SendLast(0), -1);
    EXPECT_EQ(SendLast(1), -1);
    EXPECT_TRUE(peer.requests.empty());
    EXPECT_TRUE(captured().empty());
    FPMessage m;
    EXPECT_EQ(FPPeekMessage(nullptr, &m), 0);
    EXPECT_EQ(ctx().SeqCounter, 0);
    EXPECT_EQ(ctx().SavedRequest[0], '\0');
}

TEST_F(Submission, OverlongDataIsRefusedUntouched) {
    exchange(42, "KEEP", 5);
    peer.requests.clear();
    const uint8_t seq = ctx().SeqCounter;
    const std::string tooLong(fp::kMaxRequestData + 1, 'y');
    const std::string huge(4000, 'z');
    for (const std::string *text : {&tooLong, &huge}) {
        captured().clear();
        EXPECT_EQ(SendCmdCbk(captureResult, 9, 43, text->c_str()), -1);
        EXPECT_EQ(SendCmdMsg(reinterpret_cast<FPWindow>(0x1234), 9, 43, text->c_str()), -1);
        EXPECT_TRUE(captured().empty());
        EXPECT_TRUE(peer.requests.empty());
        EXPECT_EQ(ctx().SeqCounter, seq);
        EXPECT_STREQ(ctx().SavedRequest, "KEEP");
        EXPECT_EQ(ctx().ExchangeCmd, 42);
        EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
    }
    // The last request is still the one SendLast repeats.
    EXPECT_EQ(SendLast(0), 0);
    EXPECT_EQ(captured().back().sentData, "KEEP");
    EXPECT_EQ(captured().back().userParam, 5);
}

TEST_F(Submission, CallbackOrPostedMessage) {
    FPWindow window = testWindow(0x5000);
    FPMessage m;

    // A stored callback wins over a window given later.
    exchange(74, "W");
    captured().clear();
    EXPECT_EQ(SendCmdMsg(window, 3, 74, "W"), 0);
    EXPECT_EQ(captured().size(), 1u);
    EXPECT_EQ(FPPeekMessage(window, &m), 0);
    EXPECT_EQ(FPPeekMessage(nullptr, &m), 0);

    // No callback: posted to the window, with the message number in force.
    EXPECT_EQ(SendCmdCbk(nullptr, 0, 74, "W"), 0);
    ASSERT_EQ(FPPeekMessage(nullptr, &m), 1);  // no window: this thread's queue
    EXPECT_EQ(m.message, static_cast<uint32_t>(FP_DEFAULT_MESSAGE_NUM));
    EXPECT_EQ(SetMessageNum(5000), 5000);
    captured().clear();
    EXPECT_EQ(SendCmdMsg(window, 3, 62, ""), 0);
    EXPECT_TRUE(captured().empty());
    EXPECT_EQ(FPPeekMessage(nullptr, &m), 0);
    ASSERT_EQ(FPPeekMessage(window, &m), 1);
    EXPECT_EQ(m.window, window);
    EXPECT_EQ(m.message, 5000u);
    EXPECT_EQ(m.wParam, 62u);
    EXPECT_EQ(m.lParam, reinterpret_cast<intptr_t>(&ctx().Result));
    EXPECT_EQ(FPPeekMessage(window, &m), 0);

    // A "callback" that is no address (FFFFh or less) is never called.
    EXPECT_EQ(SendCmdCbk(reinterpret_cast<ResultCallback>(uintptr_t{0xFFFF}), 0, 74, "W"), 0);
    ASSERT_EQ(FPPeekMessage(nullptr, &m), 1);
    EXPECT_EQ(m.wParam, 74u);
}

// Private, WM_APP and registered numbers (C000h and above) alike.
TEST_F(Submission, PostedResultsAreTakenUnderAnyApplicationMessageNumber) {
    FPWindow window = testWindow(0x5001);
    EXPECT_EQ(SendCmdCbk(nullptr, 0, 74, "W"), 0);
    drainThreadQueue();
    for (int number : {0x0400, FP_DEFAULT_MESSAGE_NUM, 0x8000, 0xBFFF, 0xC000, 0xC123, 0xFFFF}) {
        SCOPED_TRACE(number);
        SetMessageNum(number);
        EXPECT_EQ(SendCmdMsg(window, 0, 62, ""), 0);
        FPMessage m{};
        ASSERT_EQ(FPPeekMessage(window, &m), 1);
        EXPECT_EQ(m.message, static_cast<uint32_t>(number));
        EXPECT_EQ(m.wParam, 62u);
        EXPECT_EQ(FPPeekMessage(window, &m), 0);
    }
}

// A callback that resends part of the text it was given: the new text lies
// inside the saved one it replaces.
TEST_F(Submission, CallbackMayResendPartOfTheSentText) {
    static int depth = 0;
    depth = 0;
    auto resendTail = [](RetData *r) {
        captureResult(r);
        if (depth++ == 0) SendCmdCbk(captureResult, 0, 42, r->SentData + 2);
    };
    captured().clear();
    EXPECT_EQ(SendCmdCbk(resendTail, 0, 42, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 0);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(captured()[1].sentData, "CDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(ctx().SavedRequest, "CDEFGHIJKLMNOPQRSTUVWXYZ");
    const std::string onWire(lastFrame().begin() + 4, lastFrame().end() - 6);
    EXPECT_EQ(onWire, "CDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST_F(Submission, ThreadQueuesAreSeparate) {
    SendCmdCbk(nullptr, 0, 74, "W");  // one result in this thread's queue
    int otherGot = 0;
    std::thread other([&] {
        SendCmdMsg(nullptr, 0, 62, "");
        FPMessage m;
        while (FPPeekMessage(nullptr, &m)) otherGot = static_cast<int>(m.wParam);
    });
    other.join();
    EXPECT_EQ(otherGot, 62);
    FPMessage m;
    ASSERT_EQ(FPPeekMessage(nullptr, &m), 1);
    EXPECT_EQ(m.wParam, 74u);
    EXPECT_EQ(FPPeekMessage(nullptr, &m), 0);
}

TEST_F(Submission, CallbackMaySubmitTheNextCommand) {
    static int depth = 0;
    static fp::ExchangeState readyInside = fp::ExchangeState::Unopened;
    depth = 0;
    auto chained = [](RetData *r) {
        readyInside = ctx().Exchange;
        captureResult(r);
        if (depth++ == 0) SendCmdCbk(captureResult, 2, 62, "");
    };
    captured().clear();
    EXPECT_EQ(SendCmdCbk(chained, 1, 74, "W"), 0);
    EXPECT_EQ(readyInside, fp::ExchangeState::Idle);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(captured()[0].cmdCode, 74);
    EXPECT_EQ(captured()[1].cmdCode, 62);
    EXPECT_EQ(ctx().Result.CmdCode, 62);  // the shared record now holds the inner result
}

class Timer : public MemoryLinkTest {
protected:
    // Kills are remembered for the whole process: every run gets a new id.
    static uintptr_t freshId() {
        static uintptr_t next = 1000;
        return ++next;
    }

    // As a program that wrote a request itself and drives the wait by ticks.
    int ticksUntilDelivered(FPWindow window, uintptr_t id, int maxTicks) {
        ctx().Callback = captureResult;
        ctx().Exchange = fp::ExchangeState::Waiting;
        ctx().IdleCount = 0;
        fp::StartReply();
        captured().clear();
        for (int tick = 1; tick <= maxTicks; ++tick) {
            FPtimer(window, 0x113, id, 0);
            if (!captured().empty()) return tick;
            EXPECT_FALSE(fp::platform::timerWasKilled(window, id));
        }
        return -1;
    }
};

TEST_F(Timer, DeliversOnceTheReplyHasEnded) {
    FPWindow w = testWindow(0x7000);
    const uintptr_t id = freshId();
    port.queueRead(replyFrame("T1"), 300);
    EXPECT_EQ(ticksUntilDelivered(w, id, 30), 3);
    EXPECT_EQ(captured()[0].replyText, "T1");
    EXPECT_EQ(captured()[0].errorWord, 0u);
    EXPECT_TRUE(fp::platform::timerWasKilled(w, id));
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
}

TEST_F(Timer, GivesUpAfterFifteenSilentTicks) {
    FPWindow w = testWindow(0x7001);
    const uintptr_t id = freshId();
    EXPECT_EQ(ticksUntilDelivered(w, id, 30), 16);
    EXPECT_EQ(captured()[0].errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_TRUE(fp::platform::timerWasKilled(w, id));
}

}  // namespace
}  // namespace fptest
