// SPDX-License-Identifier: MIT
// The rack's pieces that need no printer: the port ranges, the log files'
// names, one device under two names, and port names in a report.
#include <gtest/gtest.h>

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

}  // namespace
