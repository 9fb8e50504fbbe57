/* SPDX-License-Identifier: MIT */
// A recording window for the console's logic: every call the run makes on
// its window becomes one event (texts in UTF-8 for readable assertions), and
// a hook at ProcessMessages plays the user's clicks at a chosen stop check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "console_window.h"
#include "text_cp1251.h"

namespace fptest {

class FakeWindow : public fpcore::ConsoleWindow {
public:
    // Events: "log:<line>", "msg:<text>", "scroll", "repaint", "sleep:<ms>",
    // "check" (ProcessMessages), "terminate", "start:<0|1>", "stop:<0|1>".
    std::vector<std::string> events;
    std::vector<std::string> log;       // the log control's lines
    std::vector<std::string> messages;  // message boxes in order

    std::string cycles = "1";
    std::string pause = "0";
    bool noFiscal = false;
    bool startEnabled = true;
    bool stopEnabled = false;
    bool terminated = false;
    int checks = 0;
    // Called at every ProcessMessages with the 1-based count of them so far.
    std::function<void(FakeWindow &, int)> onCheck;

    void AppendLog(std::string_view line) override {
        log.push_back(fpcore::cp1251ToUtf8(line));
        events.push_back("log:" + log.back());
    }
    void ScrollLogToEnd() override { events.emplace_back("scroll"); }
    void RepaintLog() override { events.emplace_back("repaint"); }
    void ProcessMessages() override {
        events.emplace_back("check");
        ++checks;
        if (onCheck) onCheck(*this, checks);
    }
    void ShowMessage(std::string_view text) override {
        messages.push_back(fpcore::cp1251ToUtf8(text));
        events.push_back("msg:" + messages.back());
    }
    void Terminate() override {
        terminated = true;
        events.emplace_back("terminate");
    }
    std::string CycleText() override { return fpcore::utf8ToCp1251(cycles); }
    std::string PauseText() override { return fpcore::utf8ToCp1251(pause); }
    bool NoFiscalChecked() override { return noFiscal; }
    void SetStartEnabled(bool enabled) override {
        startEnabled = enabled;
        events.push_back(std::string("start:") + (enabled ? "1" : "0"));
    }
    void SetStopEnabled(bool enabled) override {
        stopEnabled = enabled;
        events.push_back(std::string("stop:") + (enabled ? "1" : "0"));
    }
    void Sleep(uint32_t ms) override {
        events.push_back("sleep:" + std::to_string(ms));
        fp::platform::clockSleepMs(ms);
    }
    std::string DateTimeLine() override { return "18.04.2006 14:05:09"; }
    std::string ClockDateText() override { return "18-04-06"; }
    std::string ClockTimeText() override { return "14:05"; }

    // What the window's Stop and Disconnect buttons do to the shared state.
    void PressStop() {
        SetStopEnabled(false);
        SetStartEnabled(true);
        State().StopRequested = true;
    }
};

}  // namespace fptest
