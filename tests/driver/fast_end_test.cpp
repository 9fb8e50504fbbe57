// SPDX-License-Identifier: MIT
// The fast end of the wait: the same outcome as the default wait for every
// kind of answer, reached at the byte that ended the reply instead of one
// read time-out later. And how the mode is switched on.
#include <cstdlib>
#include <ostream>

#include "driver_test_support.h"

namespace fptest {
namespace {

using fp::ctx;

struct Outcome {
    Captured result;
    uint8_t seq = 0, prev = 0;
    int32_t idle = 0;
    uint64_t elapsedMs = 0;
    Captured next;  // the following exchange, answered cleanly
};

struct FastCase {
    const char *name;
    Answer answer;
    uint32_t errorWord;
    uint64_t endMs;  // the reply's last byte; for silence, the 24 empty reads
};

void PrintTo(const FastCase &c, std::ostream *os) { *os << c.name; }

Bytes withBadChecksum(Bytes f) {
    f[f.size() - 2] ^= 0x01;
    return f;
}

// 03h after two of the four checksum digits.
Bytes cutEarly(Bytes f) {
    f.resize(f.size() - 3);
    f.back() = 0x03;
    return f;
}

const Bytes kReply = replyFrame("12,34,56 78");

std::string caseName(const ::testing::TestParamInfo<FastCase> &info) { return info.param.name; }

class FastEnd : public MemoryLinkTest, public ::testing::WithParamInterface<FastCase> {
protected:
    // From program start: one exchange answered with <answer>, then, once the
    // line has been quiet a while, one answered cleanly.
    Outcome run(bool fast, const Answer &answer) {
        CloseFPport();
        fp::resetDriverState();
        peer.answers = {answer, {{5, replyFrame("NEXT")}}};
        peer.served = 0;
        EXPECT_NE(InitFPport(kCom, 19200), -1);
        EXPECT_EQ(SetFastEnd(fast ? 1 : 0), 0);

        Outcome o;
        const uint64_t t0 = fp::platform::clockNowMs();
        o.result = exchange(90);
        o.elapsedMs = fp::platform::clockNowMs() - t0;
        o.seq = ctx().SeqCounter;
        o.prev = ctx().PrevCounter;
        o.idle = ctx().IdleCount;
        fp::platform::clockAdvanceMs(1000);
        o.next = exchange(62);
        return o;
    }
};

TEST_P(FastEnd, SameOutcomeEndingAtTheLastByte) {
    const FastCase &c = GetParam();
    const Outcome slow = run(false, c.answer);
    const Outcome fast = run(true, c.answer);

    EXPECT_EQ(slow.result.errorWord, c.errorWord);
    EXPECT_EQ(fast.result.errorWord, slow.result.errorWord);
    EXPECT_EQ(fast.result.itemCount, slow.result.itemCount);
    EXPECT_EQ(fast.result.items, slow.result.items);
    EXPECT_EQ(fast.result.replyText, slow.result.replyText);
    EXPECT_EQ(fast.result.status, slow.result.status);
    EXPECT_EQ(fast.seq, slow.seq);
    EXPECT_EQ(fast.prev, slow.prev);
    EXPECT_EQ(fast.idle, slow.idle);

    // The default wait reads on until a read time-out passes in silence.
    const bool silent = c.answer.empty();
    const uint64_t lastByteMs = silent ? 0 : c.answer.back().atMs;
    EXPECT_EQ(fast.elapsedMs, c.endMs);
    EXPECT_EQ(slow.elapsedMs, silent ? c.endMs : lastByteMs + fp::kReadTimeoutMs);

    // Whatever was left on the line is gone before the next request.
    for (const Outcome *o : {&slow, &fast}) {
        EXPECT_EQ(o->next.errorWord, 0u);
        EXPECT_EQ(o->next.replyText, "NEXT");
    }
}

const Bytes kSplitA(kReply.begin(), kReply.begin() + 6);
const Bytes kSplitB(kReply.begin() + 6, kReply.begin() + 15);
const Bytes kSplitC(kReply.begin() + 15, kReply.end());

INSTANTIATE_TEST_SUITE_P(
    Answers, FastEnd,
    ::testing::Values(
        FastCase{"Clean", {{20, kReply}}, 0, 20},
        FastCase{"FillerBeforeTheFrame", {{0, Bytes{0x16, 0x16}}, {100, Bytes{0x16}}, {210, kReply}}, 0, 210},
        FastCase{"SplitInThreeReads", {{10, kSplitA}, {100, kSplitB}, {220, kSplitC}}, 0, 220},
        FastCase{"Nak", {{30, Bytes{0x15}}}, static_cast<uint32_t>(ErrNak), 30},
        FastCase{"BadChecksum", {{40, withBadChecksum(kReply)}}, static_cast<uint32_t>(ErrChecksum), 40},
        FastCase{"EarlyEtx", {{25, cutEarly(kReply)}}, static_cast<uint32_t>(ErrChecksum), 25},
        FastCase{"Silence", {}, static_cast<uint32_t>(ErrTimeout), 24 * fp::kReadTimeoutMs},
        // The printer says the same thing twice: the default wait reads both.
        FastCase{"FrameFollowedByASecondFrame", {{20, kReply}, {100, kReply}}, 0, 20}),
    caseName);

// What the default wait would have read after the reply is what the fast
// one leaves to the next purge: a different frame within the read time-out
// replaces the first in the default mode only.
TEST_F(MemoryLinkTest, ASecondDifferentFrameCountsOnlyInTheDefaultWait) {
    const Answer twoFrames = {{20, replyFrame("FIRST")}, {60, replyFrame("SECOND")}};
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        SetFastEnd(fast);
        answerWith(twoFrames);
        const Captured r = exchange(90);
        EXPECT_EQ(r.replyText, fast ? "FIRST" : "SECOND");
        EXPECT_EQ(r.errorWord, 0u);
        fp::platform::clockAdvanceMs(1000);
    }
}

#if !defined(_WIN32)
TEST_F(MemoryLinkTest, FastEndFromTheCallOrFromTheEnvironmentAtOpening) {
    struct EnvCase {
        const char *value;  // null: unset
        int before;         // the program's own setting before InitFPport
        int after;
    };
    const EnvCase cases[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"1", 0, 1}, {"1", 1, 1}, {"0", 1, 0}, {"yes", 1, 0}, {"", 1, 0}, {"11", 1, 0},
    };
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("FPDRIVER_FAST", c.value, 1);
        else
            ::unsetenv("FPDRIVER_FAST");
        SetFastEnd(c.before);
        CloseFPport();
        ASSERT_NE(InitFPport(kCom, 19200), -1);
        ::unsetenv("FPDRIVER_FAST");
        EXPECT_EQ(SetFastEnd(c.after), c.after);  // reads back what the opening chose

        // And it is what the exchange does.
        answerWith(Answer{{20, replyFrame("X")}});
        const uint64_t t0 = fp::platform::clockNowMs();
        exchange(90);
        EXPECT_EQ(fp::platform::clockNowMs() - t0, c.after ? 20u : 20u + fp::kReadTimeoutMs);
    }
    EXPECT_EQ(SetFastEnd(7), 0);
    EXPECT_EQ(SetFastEnd(0), 1);
    EXPECT_EQ(SetFastEnd(0), 0);
    fp::resetDriverState();
    EXPECT_EQ(SetFastEnd(0), 0);  // off at program start
}
#endif

}  // namespace
}  // namespace fptest
