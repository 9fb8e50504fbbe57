/* SPDX-License-Identifier: MIT */
// What one fprun cycle without the fiscal part leaves behind, line by line:
// the saved log (Windows-1251, CR LF) and standard output (UTF-8). Shared by
// the end-to-end test on Linux and the Windows build's run under Wine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "golden_log.h"
#include "text_cp1251.h"

namespace fptest {

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at <separator>; the text must end with one.
inline Lines SplitLines(const std::string &text, const std::string &separator) {
    Lines lines;
    size_t at = 0;
    for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + separator.size())
        lines.push_back(text.substr(at, next - at));
    EXPECT_EQ(at, text.size()) << "text after the last line end";
    return lines;
}

inline int SecondsOfDay(const std::string &reading) {
    std::smatch m;
    if (!std::regex_match(reading, m, std::regex(R"(\d\d-\d\d-\d\d (\d\d):(\d\d):(\d\d))"))) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

// <dateTime>: the pattern ("~" and a regex) of the run's date-and-time lines,
// which follow the locale. <outputEnd>: the line end of standard output ("\n";
// a Windows program's text-mode output writes "\r\n").
inline void ExpectOneCycleWithoutFiscalPart(const std::string &logBytes, const std::string &output,
                                            const std::string &dateTime, const std::string &outputEnd = "\n") {
    ASSERT_FALSE(logBytes.empty());
    EXPECT_EQ(logBytes.substr(0, 4), "\xD2\xE5\xF1\xF2");  // "Тест" in Windows-1251, no byte-order mark
    EXPECT_EQ(std::regex_search(logBytes, std::regex("[^\r]\n")), false) << "a line end without CR";
    Lines lines;
    for (const std::string &line : SplitLines(logBytes, "\r\n")) lines.push_back(fpcore::cp1251ToUtf8(line));

    const std::string reading = "~\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
    ExpectLog(lines, Join({RunHead(dateTime), CycleHead(1, reading), TimerPart(reading), Summary(dateTime, 0)}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Общее количество ошибок: 0");

    // The timer step's two readings: at least the minute apart (how much
    // more depends on the machine's load, so it is not bounded here).
    const auto timer = std::find(lines.begin(), lines.end(), "Тест таймера");
    ASSERT_LT(timer + 2, lines.end());
    const int apart = (SecondsOfDay(timer[2]) - SecondsOfDay(timer[1]) + 86400) % 86400;
    EXPECT_GE(apart, 60);

    // Standard output carried the same lines, in UTF-8, as they came.
    EXPECT_EQ(SplitLines(output, outputEnd), lines);
}

}  // namespace fptest
