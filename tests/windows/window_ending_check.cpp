// SPDX-License-Identifier: MIT
// The ending table (tests/console/gui/ending_cases.h) judged for the Windows window:
// tests/windows/wine/wine-window-test.sh plays each case against fpconsole.exe under
// Wine with real clicks and leaves, in FPWIN_CASES/<case name>/,
//   trace.txt   what the window did (fpconsole --test-trace)
//   ended       the process ended before the test's time limit
//   port-free   a second program opened the port afterwards
//   closed-boxes  the message boxes the test closed, one line each
//
//   window_ending_check --cases   lists the table: name, run kind, fpemu options
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ending_cases.h"

namespace {

using fptest::EndingCase;
using fptest::RunKind;

// A file that cannot be opened gives an empty list, just as an empty file does. The test relies on
// this twice: an absent trace.txt stops it at the ASSERT, and an absent closed-boxes counts as no
// boxes closed.
std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // getline drops only the LF. A CR left over from a CR LF ending would break the whole-line
        // comparisons below, such as line == "exit".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool Exists(const std::string &path) { return std::ifstream(path).good(); }

// With position 0, rfind can match only at the start, so the rest of the text is not searched.
bool StartsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

class WindowsEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(WindowsEnding, TheWindowStaysUntilTheRunIsOverThenTheProcessEndsAndThePortIsFree) {
    const EndingCase c = GetParam();
    const char *root = std::getenv("FPWIN_CASES");
    if (root == nullptr) GTEST_SKIP() << "FPWIN_CASES is not set (run by tests/windows/wine/wine-window-test.sh)";
    const std::string dir = std::string(root) + "/" + c.name + "/";
    const std::vector<std::string> trace = ReadLines(dir + "trace.txt");
    // Must be an ASSERT: trace.back() below is undefined on an empty vector.
    ASSERT_FALSE(trace.empty()) << "no trace in " << dir;

    EXPECT_TRUE(Exists(dir + "ended")) << "the process did not end";
    EXPECT_TRUE(Exists(dir + "port-free")) << "a second program could not open the port";

    int pauses = 0, boxes = 0;
    // The flags that start true are ANDed with each relevant line, so a single bad line fails them
    // for good; those that start false are set once their line is seen.
    bool visibleThroughout = true, stopUsable = true, runBegan = false, runOver = false, endLine = false;
    bool endRequested = false, portClosed = false, exited = false;
    std::string lastLine;
    size_t logLines = 0;
    for (const std::string &line : trace) {
        if (StartsWith(line, "pause ")) {
            ++pauses;
            visibleThroughout = visibleThroughout && line.find("visible=1") != std::string::npos;
            stopUsable = stopUsable && line.find("stop=1") != std::string::npos;
        } else if (StartsWith(line, "box ")) {
            ++boxes;
            visibleThroughout = visibleThroughout && StartsWith(line, "box visible=1");
        } else if (line == "run begins") {
            runBegan = true;
        } else if (StartsWith(line, "run over ")) {
            runOver = true;
            visibleThroughout = visibleThroughout && line.find("visible=1") != std::string::npos;
            // Skips the 6 characters of "lines=", and stoul stops at the first non-digit:
            // "lines=12" gives 12. The field has to be present on this line.
            logLines = std::stoul(line.substr(line.find("lines=") + 6));
        } else if (StartsWith(line, "last line ")) {
            // 10 is the length of "last line "; if several such lines occur, the last one wins.
            lastLine = line.substr(10);
        } else if (line == "end line") {
            endLine = true;
        } else if (line == "end requested" || line == "terminate") {
            endRequested = true;
        } else if (line == "port closed") {
            portClosed = true;
        } else if (line == "exit") {
            exited = true;
        }
    }
    EXPECT_TRUE(endRequested);
    EXPECT_TRUE(portClosed);
    EXPECT_TRUE(exited);
    // exited only shows that the line occurred somewhere; this also requires that nothing was
    // traced after it.
    EXPECT_EQ(trace.back(), "exit") << "the window went before the run was over";
    // Checked both ways: a case with RunKind::None fails if the trace shows a run.
    EXPECT_EQ(runBegan, c.run != RunKind::None);
    EXPECT_EQ(runOver, c.run != RunKind::None);
    EXPECT_TRUE(visibleThroughout);
    EXPECT_TRUE(stopUsable);
    EXPECT_EQ(boxes, c.boxes);
    // A second count, independent of the window's own "box" lines.
    EXPECT_EQ(ReadLines(dir + "closed-boxes").size(), static_cast<size_t>(c.boxes)) << "boxes the test closed";
    if (c.run == RunKind::Clean || c.run == RunKind::RefusedCommand) {
        EXPECT_GE(pauses, 10);  // the run went through its steps
    }
    // A null lastLogLine stands for an empty log. logLines also stays 0 when no "run over" line
    // was traced.
    if (c.lastLogLine == nullptr) {
        EXPECT_EQ(logLines, 0u);
    } else {
        EXPECT_TRUE(endLine);
        EXPECT_EQ(lastLine, c.lastLogLine);
    }
}

// The case name becomes the test's suffix as well as its directory, so it must be unique and use
// only characters GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(CloseClicked, WindowsEnding, ::testing::ValuesIn(fptest::kEndingCases),
                         [](const ::testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char **argv) {
    // Handled before GoogleTest starts, so the output holds nothing but the tab-separated table.
    if (argc == 2 && std::strcmp(argv[1], "--cases") == 0) {
        for (const EndingCase &c : fptest::kEndingCases)
            std::cout << c.name << '\t' << fptest::RunKindName(c.run) << '\t' << c.fpemuArgs << '\n';
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
