// SPDX-License-Identifier: MIT
// The rack's pieces that need no printer: the line protocol a child speaks
// to its parent, the port ranges and the log files' names.
#include <gtest/gtest.h>

#include <string>

#include "rack.h"
#include "run_events.h"

namespace {

using fpcore::RunEvent;
using fpcore::RunEventKind;

// Every kind, with texts that hold the protocol's own separators and bytes
// a printer may send, comes back as it went.
TEST(RackProtocol, EventsComeBackAsTheyWent) {
    const std::string name = "\xCF\xEE\xEB\xF3\xF7\xE8\xF2\xFC";  // Windows-1251
    // Holds a real tab, newline and carriage return, and also a backslash followed by the letter
    // n, so a decoder that takes an escaped backslash plus n for a newline fails here.
    const std::string data = "a\tb\\c\nd\re\\n";
    // A field that is nothing but a backslash puts the escape right at the field's end.
    const std::string box = "\\";
    const std::string text = "\t\t";
    // The bound is inclusive and relies on RunEnded being the last kind; one added after it would
    // go untested.
    for (int k = 0; k <= static_cast<int>(RunEventKind::RunEnded); ++k) {
        RunEvent e;
        e.kind = static_cast<RunEventKind>(k);
        // Above the signed 32-bit maximum of 2147483647, so a cycle narrowed on the way shows.
        e.cycle = 3000000000LL;
        e.step = 17;
        e.code = 90;
        e.errorWord = 0xFFFFFFFFu;
        e.failures = 2400;
        e.end = fpcore::RunEnd::Aborted;
        e.skip = fpcore::SkipReason::NoFiscal;
        e.name = name;
        e.data = data;
        e.box = box;
        e.text = text;
        const std::string line = fprun::EncodeEvent(e);
        // One event must stay one line, even though data contains a newline.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        fprun::DecodedEvent d;
        ASSERT_TRUE(fprun::DecodeEvent(line, &d)) << line;
        EXPECT_EQ(d.event.kind, e.kind);
        EXPECT_EQ(d.event.cycle, e.cycle);
        EXPECT_EQ(d.event.step, e.step);
        EXPECT_EQ(d.event.code, e.code);
        EXPECT_EQ(d.event.errorWord, e.errorWord);
        EXPECT_EQ(d.event.failures, e.failures);
        EXPECT_EQ(d.event.end, e.end);
        EXPECT_EQ(d.event.skip, e.skip);
        EXPECT_EQ(d.event.name, name);
        EXPECT_EQ(d.event.data, data);
        EXPECT_EQ(d.event.box, box);
        EXPECT_EQ(d.event.text, text);
    }
}

TEST(RackProtocol, OtherLinesAreNoEvents) {
    fprun::DecodedEvent d;
    // Near misses matter most here: an unknown kind with the usual count of fields, an event
    // behind another prefix, and a line whose 99 is refused.
    for (const char *line : {"", "E", "E step", "E nonsense 1 1 1 0 0 0 0\t\t\t\t", "L E step 1 1 0 0 0 0 0",
                             "E step 1 1 0 00000000 0 99 0\t\t\t\t", "fprun: the port COM3 is gone"})
        EXPECT_FALSE(fprun::DecodeEvent(line, &d)) << line;
}

struct RangeCase {
    const char *text;
    // Empty when the text is refused as a range.
    std::vector<std::string> ports;
};

class PortRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PortRange, Expands) { EXPECT_EQ(fprun::ExpandPortRange(GetParam().text), GetParam().ports); }

// The second prefix may be left out and case is folded, so com7-8 gives COM7 and COM8.
// COM250-COM256 yields nothing at all rather than stopping at COM255.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PortRange,
    ::testing::Values(RangeCase{"COM1-COM3", {"COM1", "COM2", "COM3"}}, RangeCase{"com7-8", {"COM7", "COM8"}},
                      RangeCase{"COM5-COM5", {"COM5"}}, RangeCase{"COM3-COM1", {}}, RangeCase{"COM0-COM2", {}},
                      RangeCase{"COM250-COM256", {}}, RangeCase{"COM1", {}}, RangeCase{"1-3", {}},
                      RangeCase{"COM1-COMX", {}}, RangeCase{"/dev/ttyS0-/dev/ttyS3", {}}));

TEST(RackLogFiles, NamedAfterThePortAndKeptInTheFolder) {
    EXPECT_EQ(fprun::LogFileName("COM3"), "COM3.log");
    // The leading slash is dropped, while the inner one becomes an underscore.
    EXPECT_EQ(fprun::LogFileName("/dev/ttyUSB0"), "dev_ttyUSB0.log");
    EXPECT_EQ(fprun::LogFileName("socket://10.0.0.5:4001"), "socket___10.0.0.5_4001.log");
    EXPECT_EQ(fprun::LogFileName("../../etc/x"), "etc_x.log");  // never outside the folder
    // Nothing is left after the slashes go, so a fixed name stands in.
    EXPECT_EQ(fprun::LogFileName("///"), "port.log");
}

}  // namespace
