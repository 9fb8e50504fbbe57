// SPDX-License-Identifier: MIT
// A thread's own clock and the process-wide one: each thread sees the one it
// chose, however many threads have a clock of their own or had one.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"

namespace {

using namespace fp::platform;

TEST(Clock, ThreadClocksAndTheProcessClockStayApart) {
    clockUseVirtual(true);
    clockAdvanceMs(100);
    uint64_t ownAfterSleep = 0, ownAfterSecondOn = 0, processSeenAfterOff = 0;
    bool ownVirtual = false;
    std::thread([&] {
        clockUseThreadVirtual(true);
        clockSleepMs(50);
        ownAfterSleep = clockNowMs();
        ownVirtual = clockIsVirtual();
        clockUseThreadVirtual(true);  // on again: starts from 0, counted once
        clockAdvanceMs(7);
        ownAfterSecondOn = clockNowMs();
        clockUseThreadVirtual(false);
        processSeenAfterOff = clockNowMs();
    }).join();
    EXPECT_EQ(ownAfterSleep, 50u);
    EXPECT_TRUE(ownVirtual);
    EXPECT_EQ(ownAfterSecondOn, 7u);
    EXPECT_EQ(processSeenAfterOff, 100u);
    EXPECT_EQ(clockNowMs(), 100u);  // nothing the thread did reached it

    // A thread that ends with its clock still on: the others keep theirs.
    std::thread([] {
        clockUseThreadVirtual(true);
        clockSleepMs(1000);
    }).join();
    clockSleepMs(5);
    EXPECT_EQ(clockNowMs(), 105u);
    clockUseVirtual(false);
    EXPECT_FALSE(clockIsVirtual());
}

}  // namespace
