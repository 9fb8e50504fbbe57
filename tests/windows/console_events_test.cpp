// SPDX-License-Identifier: MIT
// fprun's console events as Windows delivers them, handed straight to the
// handler: Wine delivers neither Ctrl-Break nor a console's closing to a
// program (the archive's test shows which it does).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "win_console.h"

namespace {

std::mutex gMutex;
std::vector<fprun::ConsoleStop> gSeen;
std::atomic<int> gLevel{0};

void Record(fprun::ConsoleStop kind) {
    std::lock_guard<std::mutex> hold(gMutex);
    gSeen.push_back(kind);
}

std::vector<fprun::ConsoleStop> Seen() {
    std::lock_guard<std::mutex> hold(gMutex);
    return gSeen;
}

class ConsoleEvents : public ::testing::Test {
protected:
    void SetUp() override {
        fprun::InstallConsoleStopHandler(Record, [] { return gLevel.load(); });
        std::lock_guard<std::mutex> hold(gMutex);
        gSeen.clear();
        gLevel = 0;
    }
};

TEST_F(ConsoleEvents, CtrlCAndCtrlBreakActAsSigintAndSigterm) {
    EXPECT_TRUE(fprun::HandleConsoleEvent(CTRL_C_EVENT));
    EXPECT_TRUE(fprun::HandleConsoleEvent(CTRL_BREAK_EVENT));
    EXPECT_EQ(Seen(), (std::vector<fprun::ConsoleStop>{fprun::ConsoleStop::Interrupt, fprun::ConsoleStop::Terminate}));
}

// The system ends the process when the handler returns, 5 s at most after
// the closing: the handler must not return, and must make the run quit at
// once if it has not ended within 3 s.
TEST_F(ConsoleEvents, ClosingActsAsSighupAndQuitsBeforeTheSystemEndsTheProcess) {
    std::atomic<bool> returned{false};
    std::thread([&returned] {
        fprun::HandleConsoleEvent(CTRL_CLOSE_EVENT);
        returned = true;
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Seen(), (std::vector<fprun::ConsoleStop>{fprun::ConsoleStop::Hangup}));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(Seen(), (std::vector<fprun::ConsoleStop>{fprun::ConsoleStop::Hangup, fprun::ConsoleStop::Interrupt}));
    EXPECT_FALSE(returned);
}

}  // namespace
