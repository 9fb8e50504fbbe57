// SPDX-License-Identifier: MIT
// The rack's pieces that need no printer: the port ranges, the log files'
// names and folders, one device under two names, port names in a report,
// and a single run's progress line on a console.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "port_name.h"
#include "rack.h"

namespace {

struct RangeCase {
    const char *text;
    std::vector<std::string> ports;
};

class PortRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PortRange, Expands) { EXPECT_EQ(fprun::ExpandPortRange(GetParam().text), GetParam().ports); }

INSTANTIATE_TEST_SUITE_P(
    Ranges, PortRange,
    ::testing::Values(RangeCase{"COM1-COM3", {"COM1", "COM2", "COM3"}}, RangeCase{"com7-8", {"COM7", "COM8"}},
                      RangeCase{"COM5-COM5", {"COM5"}}, RangeCase{"COM3-COM1", {}}, RangeCase{"COM0-COM2", {}},
                      RangeCase{"COM250-COM256", {}}, RangeCase{"COM1", {}}, RangeCase{"1-3", {}},
                      RangeCase{"COM1-COMX", {}}, RangeCase{"/dev/ttyS0-/dev/ttyS3", {}}));

TEST(RackLogFiles, NamedAfterThePortAndKeptInTheFolder) {
    EXPECT_EQ(fprun::LogFileName("COM3", false), "COM3.log");
    EXPECT_EQ(fprun::LogFileName("/dev/ttyUSB0", false), "dev_ttyUSB0.log");
    EXPECT_EQ(fprun::LogFileName("socket://10.0.0.5:4001", false), "socket___10.0.0.5_4001.log");
    EXPECT_EQ(fprun::LogFileName("../../etc/x", false), "etc_x.log");  // never outside the folder
    EXPECT_EQ(fprun::LogFileName("///", false), "port.log");
}

// Windows opens a device for these names whatever the extension: the log
// must be a file there.
TEST(RackLogFiles, NoDeviceNameOnWindows) {
    const struct {
        const char *port, *name;
    } cases[] = {
        {"COM5", "COM5_.log"},   {"com9", "com9_.log"},     {"nul", "nul_.log"},
        {"CON.x", "CON_.x.log"}, {"LPT1", "LPT1_.log"},     {"COM12", "COM12.log"},
        {"COMX", "COMX.log"},    {"/dev/aux", "dev_aux.log"},
    };
    for (const auto &c : cases) EXPECT_EQ(fprun::LogFileName(c.port, true), c.name) << c.port;
}

TEST(RackLogFiles, AFolderByItsLastCharacter) {
    const struct {
        const char *path;
        bool posix, windows;
    } cases[] = {
        {"logs/", true, true},         {"C:\\logs\\", false, true}, {"C:\\logs", false, false},
        {"logs", false, false},        {"", false, false},             {"/", true, true},
        {"a\\b/", true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fprun::EndsAsFolder(c.path, false), c.posix) << c.path;
        EXPECT_EQ(fprun::EndsAsFolder(c.path, true), c.windows) << c.path;
    }
}

#if !defined(_WIN32)
// COMn in any spelling, and the device it is mapped to, are one port.
TEST(RackPorts, OneDeviceUnderTwoNamesIsOnePort) {
    ::setenv("FPDRIVER_COM7", "/dev/ttyUSB3", 1);
    EXPECT_EQ(fprun::PortIdentity("COM3"), fprun::PortIdentity("com03"));
    EXPECT_EQ(fprun::PortIdentity("COM7"), fprun::PortIdentity("/dev/ttyUSB3"));
    EXPECT_EQ(fprun::PortIdentity("/dev/./ttyUSB3"), fprun::PortIdentity("/dev/ttyUSB3"));
    EXPECT_EQ(fprun::PortIdentity("socket://Host:1"), fprun::PortIdentity("SOCKET://host:1"));
    EXPECT_NE(fprun::PortIdentity("COM3"), fprun::PortIdentity("COM4"));
    EXPECT_NE(fprun::PortIdentity("/dev/ttyUSB3"), fprun::PortIdentity("/dev/ttyUSB4"));
    ::unsetenv("FPDRIVER_COM7");
}
#endif

TEST(RackPorts, ReportNamesAreWellFormedUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/\xD0\x9A\xD0\x9A", "/dev/\xD0\x9A\xD0\x9A"},      // Cyrillic stays
        {"/dev/\xCA\xCA", "/dev/\xEF\xBF\xBD\xEF\xBF\xBD"},      // Windows-1251 bytes
        {"a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},      // an overlong slash
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"x\x01y", "x\xEF\xBF\xBDy"},                            // no control character in XML
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // cut short
    };
    for (const auto &c : cases) EXPECT_EQ(fprun::WellFormedUtf8(c.in), c.out) << c.in;
}

// What a console shows of <out>, row by row: a carriage return goes back to
// the row's start, a line feed to a new row, a character overwrites.
std::vector<std::u32string> Screen(const std::string &out) {
    std::vector<std::u32string> rows(1);
    size_t column = 0;
    for (size_t i = 0; i < out.size();) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(out[i + k]) & 0x3F);
        i += len;
        if (cp == '\r') {
            column = 0;
        } else if (cp == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::u32string &row = rows.back();
            if (row.size() <= column) row.resize(column + 1, U' ');
            row[column++] = cp;
        }
    }
    return rows;
}

std::u32string Trimmed(std::u32string row) {
    while (!row.empty() && row.back() == U' ') row.pop_back();
    return row;
}

std::u32string U32(const std::string &utf8) { return Screen(utf8).front(); }

fpcore::RunEvent Event(fpcore::RunEventKind kind, int64_t cycle, int step = 0) {
    fpcore::RunEvent e;
    e.kind = kind;
    e.cycle = cycle;
    e.step = step;
    return e;
}

// A Windows console takes no escapes: the line is put back with blanks, and
// kept short of the last column, where it would wrap and never be erased.
TEST(ProgressLineOnAConsole, RedrawnInPlaceWithinTheWidthAndGoneAtTheEnd) {
    using K = fpcore::RunEventKind;
    std::ostringstream out;
    fprun::ProgressLine line(out, 2, fprun::ProgressLine::Erase::Blanks, 40);

    line.Event(Event(K::CycleStarted, 1));
    line.Event(Event(K::StepStarted, 1, 3));
    const std::u32string longLine = U32("[cycle 1/2  03 Получить диагностическую информацию  failures 0]");
    std::vector<std::u32string> rows = Screen(out.str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], longLine.substr(0, 39));

    line.Event(Event(K::StepStarted, 1, 6));  // shorter: the rest blanked
    rows = Screen(out.str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Trimmed(rows[0]), U32("[cycle 1/2  06 X-отчет  failures 0]"));

    // A log line takes the row; the progress line comes back under it.
    line.BeforeOutput();
    out << "X-отчет\n";
    line.LogLine("");
    rows = Screen(out.str());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Trimmed(rows[0]), U32("X-отчет"));
    EXPECT_EQ(Trimmed(rows[1]), U32("[cycle 1/2  06 X-отчет  failures 0]"));

    line.Event(Event(K::RunEnded, 1));
    rows = Screen(out.str());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Trimmed(rows[1]), U"");
    for (const std::u32string &row : rows) EXPECT_LE(row.size(), 39u);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

// A note beside the log (a Ctrl-C's) finds the line taken off and gets it
// back under it; once the run ends the line goes, on a terminal and on a
// console alike, and nothing the window does after that draws it again.
TEST(ProgressLine, MakesWayForNotesAndStaysGoneOnceFinished) {
    using K = fpcore::RunEventKind;
    for (const auto erase : {fprun::ProgressLine::Erase::Escape, fprun::ProgressLine::Erase::Blanks}) {
        SCOPED_TRACE(erase == fprun::ProgressLine::Erase::Escape ? "escape" : "blanks");
        std::ostringstream out;
        fprun::ProgressLine line(out, 1, erase, 80);
        EXPECT_FALSE(line.BeforeOutput()) << "nothing drawn yet";
        line.Event(Event(K::CycleStarted, 1));
        line.Event(Event(K::StepStarted, 1, 2));

        ASSERT_TRUE(line.BeforeOutput());
        out << "fprun: stopping\n";
        line.AfterOutput();
        const std::string progress = "[cycle 1/1  02 ";
        EXPECT_NE(out.str().rfind(progress), std::string::npos);
        EXPECT_GT(out.str().rfind(progress), out.str().find("fprun: stopping"));

        line.Finish();
        const std::string finished = out.str();
        line.Finish();
        line.LogLine("Тест остановлен");
        line.Message("box");
        line.Event(Event(K::StepStarted, 1, 3));
        line.AfterOutput();
        EXPECT_FALSE(line.BeforeOutput());
        EXPECT_EQ(out.str(), finished) << "drawn or erased again after the end";
        EXPECT_EQ(finished.substr(finished.rfind('\r')).find("cycle"), std::string::npos) << "not erased";
    }
}

}  // namespace
