// fprun against fpemu on a pseudo-terminal, in real time: one cycle without
// the fiscal part and without pauses, then the saved log byte by byte.
// Takes about a minute and a half: the timer step waits a real minute and
// every exchange ends with a 130 ms read time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "golden_log.h"
#include "process_util.h"
#include "text_cp1251.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;

std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at <separator>; the text must end with one.
Lines Split(const std::string &text, const std::string &separator) {
    Lines lines;
    size_t at = 0;
    for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + separator.size())
        lines.push_back(text.substr(at, next - at));
    EXPECT_EQ(at, text.size()) << "text after the last line end";
    return lines;
}

int SecondsOfDay(const std::string &reading) {
    std::smatch m;
    if (!std::regex_match(reading, m, std::regex(R"(\d\d-\d\d-\d\d (\d\d):(\d\d):(\d\d))"))) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

TEST(FprunAgainstFpemu, OneCycleWithoutTheFiscalPart) {
    const std::string fprun = EnvOr("FPRUN", "fprun");
    const std::string fpemu = EnvOr("FPEMU", "fpemu");
    const fs::path dir = fs::temp_directory_path() / ("fprun_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path log = dir / "run.log";

    int code;
    {
        EmulatorProcess printer(fpemu, {});
        code = RunToEnd({fprun, "--port", printer.path(), "--baud", "19200", "--cycles", "1", "--pause", "0",
                         "--no-fiscal", "--log", log.string()},
                        {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(dir / "err.txt"), "");  // no message box

    const std::string bytes = Read(log);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(0, 4), "\xD2\xE5\xF1\xF2");  // "Тест" in Windows-1251, no byte-order mark
    EXPECT_EQ(std::regex_search(bytes, std::regex("[^\r]\n")), false) << "a line end without CR";
    Lines lines;
    for (const std::string &line : Split(bytes, "\r\n")) lines.push_back(fpcore::cp1251ToUtf8(line));

    // C locale: %x %X, or the date alone at midnight.
    const std::string dateTime = "~\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?";
    const std::string reading = "~\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
    ExpectLog(lines, Join({RunHead(dateTime), CycleHead(1, reading), TimerPart(reading), Summary(dateTime, 0)}));
    EXPECT_EQ(lines[lines.size() - 2], "Общее количество ошибок: 0");

    // The timer step's two readings: at least the minute apart (how much
    // more depends on the machine's load, so it is not bounded here).
    const auto timer = std::find(lines.begin(), lines.end(), "Тест таймера");
    ASSERT_LT(timer + 2, lines.end());
    const int apart = (SecondsOfDay(timer[2]) - SecondsOfDay(timer[1]) + 86400) % 86400;
    EXPECT_GE(apart, 60);

    // Standard output carried the same lines, in UTF-8, as they came.
    EXPECT_EQ(Split(Read(dir / "out.txt"), "\n"), lines);

    fs::remove_all(dir);
}

}  // namespace
