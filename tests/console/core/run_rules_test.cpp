// SPDX-License-Identifier: MIT
// The run's rules as every window takes them: when the application may end
// with Закрыть or the check's own end, idle or during a run (a Start pressed
// again inside one included), and what Стоп leaves for the next stop check.
#include <gtest/gtest.h>

#include "fake_window.h"
#include "run_rules.h"

namespace {

using fpcore::RunRules;

TEST(RunRules, EndWaitsForTheRunInProgress) {
    RunRules idle;
    EXPECT_TRUE(idle.End());  // idle: at once
    EXPECT_FALSE(idle.RunInProgress());

    const struct {
        const char *name;
        bool terminate;  // the check's own end, else Закрыть
        bool nested;     // asked inside a second Start pressed during the run
    } cases[] = {{"close", false, false}, {"terminate", true, false}, {"close in a nested start", false, true}};
    for (const auto &c : cases) {
        RunRules rules;
        bool endedInside = true, endedAfterInner = true;
        const bool endedAfter = rules.Start([&] {
            EXPECT_TRUE(rules.RunInProgress()) << c.name;
            if (c.nested)
                endedAfterInner = rules.Start([&] { endedInside = rules.End(); });
            else
                endedInside = c.terminate ? rules.Terminate() : rules.End();
        });
        EXPECT_FALSE(endedInside) << c.name;
        if (c.nested) {
            EXPECT_FALSE(endedAfterInner) << c.name;  // the outer run still goes on
        }
        EXPECT_TRUE(endedAfter) << c.name;
        EXPECT_EQ(rules.TerminateRequested(), c.terminate) << c.name;
        EXPECT_FALSE(rules.RunInProgress()) << c.name;
    }
}

TEST(RunRules, AnExceptionFromTheCheckLeavesTheRunOver) {
    RunRules rules;
    EXPECT_THROW(rules.Start([] { throw std::runtime_error("the check failed"); }), std::runtime_error);
    EXPECT_FALSE(rules.RunInProgress());
    EXPECT_TRUE(rules.End());
}

TEST(RunRules, StopAsksTheRunAndOffersStartAgain) {
    fptest::FakeWindow w;
    RunRules::Stop(w);
    EXPECT_TRUE(w.State().StopRequested);
    EXPECT_TRUE(w.startEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

}  // namespace
