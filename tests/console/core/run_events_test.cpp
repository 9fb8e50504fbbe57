// SPDX-License-Identifier: MIT
// The run's typed events, against the in-process printer on virtual time:
// where they fall among the log lines, and that their counts are the log's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_window.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "printer_check.h"
#include "run_events.h"
#include "state.h"

namespace {

using fpcore::RunEventKind;

// The log and the events in one sequence: "log:<line>" as the fake window
// has it, events as "<kind> <step>".
class EventWindow : public fptest::FakeWindow {
public:
    std::vector<fpcore::RunEvent> runEvents;
    int32_t failedTotal = 0;
    int sentInStep[fpcore::kCycleSteps + 1] = {};

    void OnRunEvent(const fpcore::RunEvent &e) override {
        runEvents.push_back(e);
        events.push_back(std::string(fpcore::RunEventKindName(e.kind)) + " " + std::to_string(e.step));
        if (e.kind == RunEventKind::CommandSent) ++sentInStep[e.step];
        if (e.kind == RunEventKind::CommandFailed) {
            ++failedTotal;
            EXPECT_NE(e.errorWord, 0u);
            EXPECT_FALSE(e.name.empty());
        }
    }
};

class RunEvents : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fp::resetDriverState();
        fpcore::SelectSession(&w.Session());
        ASSERT_NE(InitFPport(1, 19200), -1);
    }
    void TearDown() override {
        CloseFPport();
        fpcore::SelectSession(nullptr);
    }
    fpemu::InProcessPrinter printer{1};
    EventWindow w;
};

TEST_P(RunEvents, FollowTheLogAndCountWhatItCounts) {
    w.noFiscal = GetParam();
    w.cycles = "2";
    // The tax number refused in the first cycle, three lower-line windows later.
    printer.emulator.addFault({fpemu::FaultKind::ErrorBits, 99, 1, ErrGeneral | ErrNotAllowed});
    for (int n : {3, 4, 5}) printer.emulator.addFault({fpemu::FaultKind::ErrorBits, 35, n, ErrNotAllowed});
    int32_t total = -1;
    ASSERT_EQ(fpcore::RunPrinterCheck(w, &total), fpcore::RunEnd::Completed);

    // Each step starts right after its title; the steps come in run order,
    // the left-out ones as skipped.
    std::vector<std::string> order;
    for (size_t i = 0; i < w.events.size(); ++i) {
        const std::string &e = w.events[i];
        if (e.rfind("step ", 0) == 0) {
            const int number = std::stoi(e.substr(5));
            ASSERT_GT(i, 0u);
            EXPECT_EQ(w.events[i - 1], "log:" + fpcore::cp1251ToUtf8(fpcore::FindCycleStep(number)->title));
            order.push_back(std::to_string(number));
        } else if (e.rfind("skipped ", 0) == 0) {
            order.push_back("-" + e.substr(8));
        }
    }
    std::string expected;
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int n = 1; n <= fpcore::kCycleSteps; ++n)
            expected += (w.noFiscal && n >= 10 && n <= 16 ? "-" : "") + std::to_string(n) + ",";
    std::string got;
    for (const std::string &s : order) got += s + ",";
    EXPECT_EQ(got, expected);

    // Counted as the run counts: every failure once, the summary's total.
    int32_t stepFailures = 0;
    for (const fpcore::RunEvent &e : w.runEvents)
        if (e.kind == RunEventKind::StepEnded) stepFailures += e.failures;
    EXPECT_EQ(total, 4);
    EXPECT_EQ(w.failedTotal, total);
    EXPECT_EQ(stepFailures, total);
    ASSERT_FALSE(w.runEvents.empty());
    const fpcore::RunEvent &end = w.runEvents.back();
    EXPECT_EQ(end.kind, RunEventKind::RunEnded);
    EXPECT_EQ(end.failures, total);
    EXPECT_EQ(end.cycle, 2);
    // Two cycles of 120 windows per display line, nothing for the title-only steps.
    EXPECT_EQ(w.sentInStep[8], 240);
    EXPECT_EQ(w.sentInStep[9], 240);
    EXPECT_EQ(w.sentInStep[14], 0);
    EXPECT_EQ(w.sentInStep[13], w.noFiscal ? 0 : 2 * 6);
}

INSTANTIATE_TEST_SUITE_P(Cycles, RunEvents, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "NoFiscal" : "Full"; });

}  // namespace
