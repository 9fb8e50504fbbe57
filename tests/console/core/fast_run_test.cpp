// SPDX-License-Identifier: MIT
// A whole clean run with the driver's fast end of the wait: the same log and
// the same requests as with the default wait, in less time on the line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "console_window.h"
#include "fake_window.h"
#include "fpdriver.h"
#include "golden_log.h"
#include "memory_attachment.h"
#include "state.h"
#include "printer_check.h"

namespace {

using fptest::FakeWindow;
using namespace fptest;

const std::string kDateTime = "18.04.2006 14:05:09";
constexpr int64_t kEpochMs = 1145369109000;  // 18.04.2006 14:05:09 UTC

struct WholeRun {
    fpcore::RunEnd end = fpcore::RunEnd::Completed;
    int32_t failures = -1;
    Lines log;
    std::vector<int> codes;
    uint64_t virtualMs = 0;
};

// From program start, on a fresh printer: one cycle with pause 0.
WholeRun RunOnce(bool fast, bool noFiscal) {
    fp::resetDriverState();
    fpemu::InProcessPrinter printer{1};
    printer.emulator.setClockSource([] { return kEpochMs + static_cast<int64_t>(fp::platform::clockNowMs()); });
    FakeWindow w;
    w.noFiscal = noFiscal;
    fpcore::SelectSession(&w.Session());
    WholeRun r;
    EXPECT_NE(InitFPport(1, 19200), -1);
    SetFastEnd(fast ? 1 : 0);
    const uint64_t t0 = fp::platform::clockNowMs();
    r.end = fpcore::RunPrinterCheck(w, &r.failures);
    r.virtualMs = fp::platform::clockNowMs() - t0;
    CloseFPport();
    fpcore::SelectSession(nullptr);
    r.log = w.log;
    for (const auto &q : printer.emulator.history()) r.codes.push_back(q.cmd);
    return r;
}

class FastRun : public ::testing::TestWithParam<bool> {};

TEST_P(FastRun, CleanCycleLogsWhatTheDefaultWaitLogs) {
    const bool noFiscal = GetParam();
    const WholeRun slow = RunOnce(false, noFiscal);
    const WholeRun fast = RunOnce(true, noFiscal);

    const Lines golden = noFiscal ? Join({RunHead(kDateTime), CycleHead(1, "~18-04-06 14:05:\\d\\d"),
                                          TimerPart("~18-04-06 14:0\\d:\\d\\d"), Summary(kDateTime, 0)})
                                  : Join({RunHead(kDateTime), CycleHead(1, "~18-04-06 14:05:\\d\\d"), FiscalPart(),
                                          TimerPart("~18-04-06 14:0\\d:\\d\\d"), Summary(kDateTime, 0)});
    for (const WholeRun *r : {&slow, &fast}) {
        EXPECT_EQ(r->end, fpcore::RunEnd::Completed);
        EXPECT_EQ(r->failures, 0);
        ExpectLog(r->log, golden);
    }
    EXPECT_EQ(fast.codes, slow.codes);

    // Line for line the same; only the printer's clock readings may differ,
    // since less time has passed when they are taken.
    const std::regex reading("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    ASSERT_EQ(fast.log.size(), slow.log.size());
    for (size_t i = 0; i < slow.log.size(); ++i) {
        if (std::regex_match(slow.log[i], reading) && std::regex_match(fast.log[i], reading)) continue;
        EXPECT_EQ(fast.log[i], slow.log[i]) << "line " << i;
    }

    // One read time-out less per exchange, and nothing else.
    EXPECT_EQ(slow.virtualMs - fast.virtualMs, slow.codes.size() * static_cast<uint64_t>(fp::kReadTimeoutMs));
}

INSTANTIATE_TEST_SUITE_P(Options, FastRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("WithoutFiscal") : std::string("WithFiscal");
                         });

}  // namespace
