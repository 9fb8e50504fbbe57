// SPDX-License-Identifier: MIT
// The exchange monitor's lines: how a trace line is marked, the queue
// between the exchanging thread and the window, the window's bounded log.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "exchange_monitor.h"

namespace {

using fpcore::MonitorLineKind;

// Three parts of the exchange monitor are tested apart, with no printer. A parameterised table
// checks how a trace line's text decides its kind. The queue is filled from a second thread and
// emptied on the test's own, and the log is checked through the text it would save. Queue and log
// each take a capacity and give up their oldest lines beyond it.
struct KindCase {
    const char *line;
    MonitorLineKind kind;
};

class TraceLineKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(TraceLineKind, MarksRequestsRepliesRefusalsAndLinkErrors) {
    EXPECT_EQ(fpcore::ClassifyTraceLine(GetParam().line), GetParam().kind) << GetParam().line;
}

// The start of a line doesn't settle its kind: a tx line that ends in "write failed" and an rx
// line marked noise are both link errors, while filler stays a reply. An end line goes by its
// error word: 0x00A04000 holds state bits alone and is Other, 0x00000020 is a refusal even beside
// StFiscalOpen, and ErrNak or ErrTimeout is a link error.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLineKind,
    ::testing::Values(
        KindCase{"    1203 tx 01 24 21 3E 05 30 30 39 38 03        |.$!>.0098.|", MonitorLineKind::Request},
        KindCase{"    1203 tx 01 24 21 3E                          |.$!>| write failed", MonitorLineKind::LinkError},
        KindCase{"    1250 rx 01 3C 21 3E 33 31                    |.<!>31|", MonitorLineKind::Reply},
        KindCase{"    1250 rx 16 16                                |..| filler", MonitorLineKind::Reply},
        KindCase{"    1250 rx 41 42                                |AB| noise", MonitorLineKind::LinkError},
        KindCase{"    1251 nak on 15", MonitorLineKind::LinkError},
        KindCase{"    1251 cut in Data on 03", MonitorLineKind::LinkError},
        KindCase{"    1251 stop busy too long", MonitorLineKind::LinkError},
        KindCase{"    1251 fail posix flush handle=5", MonitorLineKind::LinkError},
        KindCase{"    1251 open COM1 19200 handle=-1 failed", MonitorLineKind::LinkError},
        KindCase{"    1251 open COM1 19200 handle=5", MonitorLineKind::Other},
        KindCase{"    1251 idle 3", MonitorLineKind::Other},
        KindCase{"    1300 end cmd=62 \"дата\" error=0x00000000 - 40ms", MonitorLineKind::Other},
        KindCase{"    1300 end cmd=62 \"x\" error=0x00A04000 StFiscalNumberSet StSerialNumberSet 40ms",
                 MonitorLineKind::Other},
        KindCase{"    1300 end cmd=53 \"x\" error=0x00000020 ErrNotAllowed StFiscalOpen 40ms",
                 MonitorLineKind::Refused},
        KindCase{"    1300 end cmd=62 \"x\" error=0x08000000 ErrNak 40ms", MonitorLineKind::LinkError},
        KindCase{"    1300 end cmd=62 \"x\" error=0x10000000 ErrTimeout 3000ms", MonitorLineKind::LinkError},
        KindCase{"", MonitorLineKind::Other}));

TEST(MonitorQueue, KeepsTheNewestLinesAndCountsTheLost) {
    fpcore::MonitorQueue queue(3);
    std::thread exchange([&queue] {
        for (int i = 0; i < 5; ++i) fpcore::MonitorQueue::Handler(&queue, ("   " + std::to_string(i) + " idle 1").c_str());
    });
    // Joined before Take(), so all five lines are in and the counts below don't depend on thread
    // timing.
    exchange.join();
    fpcore::MonitorQueue::Handler(&queue, nullptr);
    const std::vector<fpcore::MonitorLine> taken = queue.Take();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.front().text, "   2 idle 1");
    EXPECT_EQ(taken.back().text, "   4 idle 1");
    EXPECT_GT(taken.front().arrivedMs, 0);
    // Read after Take(): emptying the queue doesn't reset the loss count.
    EXPECT_EQ(queue.Lost(), 2u);
    EXPECT_TRUE(queue.Take().empty());
}

TEST(MonitorLog, BoundedAndSavedAsTheTraceFileHasIt) {
    fpcore::MonitorLog log(2);
    std::vector<fpcore::MonitorLine> first(1), more(2);
    first[0].text = "  1 begin";
    more[0].text = "  2 tx 01 |.|";
    more[1].text = "  3 end cmd=62 \"Получить\"";
    EXPECT_EQ(log.Add(first), 0u);
    EXPECT_EQ(log.FileText(), "  1 begin\n");
    // Add returns how many old lines were dropped: 1 + 2 lines against a limit of 2 gives 1.
    EXPECT_EQ(log.Add(more), 1u);
    EXPECT_EQ(log.FileText(), "  2 tx 01 |.|\n  3 end cmd=62 \"Получить\"\n");
    log.Clear();
    EXPECT_EQ(log.FileText(), "");
}

TEST(MonitorClockText, HoursToMilliseconds) {
    const std::string text = fpcore::MonitorClockText(1'136'073'600'123);
    // Asserted first, since substr(8) and the indexes below need the full length. The hour itself
    // isn't compared, so the test holds in any time zone.
    ASSERT_EQ(text.size(), 12u) << text;
    EXPECT_EQ(text.substr(8), ".123");
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
}

}  // namespace
