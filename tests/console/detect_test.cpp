// SPDX-License-Identifier: MIT
// fprun --detect without a printer: which ports it would try, and the line a
// probe sends back to the parent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../support/temp_folder.h"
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

// What a probe child reports, and how the parent takes what it reads: a
// child that died half-way or printed junk is a failed probe, never a find.
TEST(ProbeLine, RoundTripAndJunk) {
    ProbeResult found;
    found.outcome = ProbeOutcome::Found;
    found.speed = 57600;
    found.text = "KL4470M 3.50 18-04-06 1A2B,00000,804";
    const ProbeResult back = fprun::ParseProbeLine(fprun::FormatProbeLine(found));
    EXPECT_EQ(back.outcome, ProbeOutcome::Found);
    EXPECT_EQ(back.speed, 57600);
    EXPECT_EQ(back.text, found.text);

    ProbeResult busy;
    busy.outcome = ProbeOutcome::Busy;
    busy.text = "held by another program";
    EXPECT_EQ(fprun::ParseProbeLine(fprun::FormatProbeLine(busy)).outcome, ProbeOutcome::Busy);

    const struct {
        const char *line;
        ProbeOutcome outcome;
    } cases[] = {
        {"", ProbeOutcome::Failed},
        {"found", ProbeOutcome::Failed},
        {"found 9600", ProbeOutcome::Failed},             // cut off before the text
        {"found 1200 KL4470M", ProbeOutcome::Failed},     // not a speed that was tried
        {"found x KL4470M", ProbeOutcome::Failed},
        {"founded 9600 KL4470M", ProbeOutcome::Failed},
        {"silent 0 ", ProbeOutcome::Silent},
        {"missing 0 No such file or directory", ProbeOutcome::Missing},
        {"denied 0 Permission denied", ProbeOutcome::Denied},
    };
    for (const auto &c : cases) EXPECT_EQ(fprun::ParseProbeLine(c.line).outcome, c.outcome) << '"' << c.line << '"';
}

// A device's reply goes to the terminal: no control character gets through,
// Cyrillic does.
TEST(ProbeLine, PrintableKeepsNoControlCharacters) {
    EXPECT_EQ(fprun::Printable("A\x1b]0;x\x07" "B\r\nC\x7f"), "A?]0;x?B??C?");
    EXPECT_EQ(fprun::Printable("\xc2\x9b" "31m"), "?31m");  // C1 CSI in UTF-8
    EXPECT_EQ(fprun::Printable("Касса №1"), "Касса №1");
    const ProbeResult r = fprun::ParseProbeLine("found 9600 KL\x1b[2J");
    EXPECT_EQ(r.text, "KL?[2J");
}

}  // namespace
