// SPDX-License-Identifier: MIT
// fprun --detect without a printer: which ports it would try, and what of a
// device's reply reaches the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../../support/temp_folder.h"
#include "detect.h"

namespace {

using fprun::DetectCandidate;
using fprun::ProbeOutcome;
using fprun::ProbeResult;

#if !defined(_WIN32)
namespace fs = std::filesystem;

// A /dev of our own: two USB adapters (one also under a by-id name, one also
// behind FPDRIVER_COM3), an ACM device, and names that only look like ports.
class Candidates : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dev_ / "serial" / "by-id");
        for (const char *name : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyUSBx", "ttyUSB", "ttyS0"})
            std::ofstream(dev_ / name).put('\n');
        fs::create_symlink("../../ttyUSB0", dev_ / "serial" / "by-id" / "usb-Adapter_A-if00-port0");
    }

    std::vector<DetectCandidate> List(std::map<std::string, std::string> env) {
        return fprun::DetectCandidates([&](const std::string &name) { return env[name]; }, dev_.string());
    }

    fptest::TempFolder scratch_{"detect_dev"};
    const fs::path dev_ = scratch_.path();
};

TEST_F(Candidates, EveryDeviceOnceUnderItsFirstName) {
    const std::string dev = fs::canonical(dev_).string();
    const auto list = List({{"FPDRIVER_COM3", (dev_ / "ttyUSB2").string()}, {"FPDRIVER_COM7", "/nowhere/tty"}});

    std::vector<std::pair<std::string, std::string>> got;
    for (const DetectCandidate &c : list) got.emplace_back(c.port, c.device);

    std::vector<std::pair<std::string, std::string>> want;
    for (int n = 1; n <= 20; ++n) {
        std::string device = dev_.string() + "/ttyS" + std::to_string(n - 1);
        if (n == 3) device = (dev_ / "ttyUSB2").string();
        if (n == 7) device = "/nowhere/tty";
        want.emplace_back("COM" + std::to_string(n), device);
    }
    // ttyUSB0 under its by-id name only, ttyUSB2 under COM3 only; by number,
    // not by spelling; ttyUSBx and ttyUSB are no ports.
    want.emplace_back((dev_ / "serial" / "by-id" / "usb-Adapter_A-if00-port0").string(), dev + "/ttyUSB0");
    want.emplace_back(dev_.string() + "/ttyUSB10", dev + "/ttyUSB10");
    want.emplace_back(dev_.string() + "/ttyACM0", dev + "/ttyACM0");
    EXPECT_EQ(got, want);
}

TEST_F(Candidates, TwoComNamesForOneDeviceGiveOneProbe) {
    const std::string usb = (dev_ / "ttyUSB0").string();
    const auto list = List({{"FPDRIVER_COM2", usb}, {"FPDRIVER_COM9", usb}});
    int probes = 0;
    for (const DetectCandidate &c : list) {
        if (c.device == usb) {
            ++probes;
            EXPECT_EQ(c.port, "COM2");
        }
        EXPECT_NE(c.port, "COM9");
    }
    EXPECT_EQ(probes, 1);
}
#endif

// A device's reply goes to the terminal: no control character gets through,
// Cyrillic does.
TEST(ProbeText, PrintableKeepsNoControlCharacters) {
    EXPECT_EQ(fprun::Printable("A\x1b]0;x\x07" "B\r\nC\x7f"), "A?]0;x?B??C?");
    EXPECT_EQ(fprun::Printable("\xc2\x9b" "31m"), "?31m");  // C1 CSI in UTF-8
    EXPECT_EQ(fprun::Printable("Касса №1"), "Касса №1");
}

}  // namespace
