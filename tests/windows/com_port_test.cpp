// SPDX-License-Identifier: MIT
// The driver on a real Windows serial handle: fpemu answers behind COMn
// (tests/windows/wine/wine-test.sh points Wine's COM1 at its pseudo-terminal and starts
// it with --verbose --fault silence:74 --fault nak:99:1). Without it these
// cases skip.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "driver_test_support.h"
#include "text/cp1251.h"
#include "wine_support.h"

namespace wintest {
namespace {

using fp::ctx;
using fp::operator""_cp1251;
using fptest::Captured;
using fptest::captured;
using fptest::captureResult;

constexpr uint32_t kLinkBits = ErrChecksum | ErrNak | ErrTimeout;

class ComPort : public ::testing::Test {
protected:
    void SetUp() override {
        com = EmulatorCom();
        if (com == 0) GTEST_SKIP() << "no emulator behind a COM port (tests/windows/wine/wine-test.sh sets one up)";
        fp::resetDriverState();  // program start: the first frame carries SEQ 21h
        fp::platform::clockUseVirtual(false);
        captured().clear();
    }
    void TearDown() override { CloseFPport(); }

    // What the emulator received since the last call.
    Bytes Sent() {
        const Bytes all = EmulatorReceived();
        const Bytes fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    Captured Exchange(int32_t cmd, const char *data, int32_t userParam = 0) {
        captured().clear();
        EXPECT_EQ(SendCmdCbk(captureResult, userParam, cmd, data), 0);
        EXPECT_EQ(captured().size(), 1u);
        return captured().empty() ? Captured{} : captured().back();
    }

    std::string PortPath() const { return "\\\\.\\COM" + std::to_string(com); }

    int com = 0;
    size_t seen = 0;
};

TEST_F(ComPort, OpensAsAWindowsSerialHandleWithTheDriversSettings) {
    for (int speed : {9600, 19200, 57600, 115200}) {
        SCOPED_TRACE(speed);
        const int h = InitFPport(com, speed);
        ASSERT_NE(h, -1);
        ASSERT_EQ(GetRSId(), h);
        const HANDLE port = reinterpret_cast<HANDLE>(GetRSId());
        EXPECT_EQ(GetFileType(port), static_cast<DWORD>(FILE_TYPE_CHAR));

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port, &dcb));
        EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(speed));
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);

        COMMTIMEOUTS t{};
        ASSERT_TRUE(GetCommTimeouts(port, &t));
        EXPECT_EQ(t.ReadIntervalTimeout, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 130u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);

        EXPECT_NE(CloseFPport(), 0);
        EXPECT_EQ(GetRSId(), h);  // the closed handle stays stored
        EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(port, &flags)) << "the handle is still open";
    }
}

// The system's mode-text parser decides which speeds a port takes: those a
// POSIX line has no setting for as well, and its own short forms (96: 9600).
TEST_F(ComPort, OpensAtEverySpeedTheSystemsParserTakes) {
    const std::pair<int, uint32_t> speeds[] = {{9600, 9600}, {14400, 14400}, {256000, 256000}, {96, 9600}};
    for (const auto &[speed, baud] : speeds) {
        SCOPED_TRACE(speed);
        const int h = InitFPport(com, speed);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetRSId(), h);
        EXPECT_EQ(ctx().Line.baud, baud);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(GetRSId()), &dcb));
        std::printf("InitFPport(%d): handle, line at %lu baud\n", speed, static_cast<unsigned long>(dcb.BaudRate));
        EXPECT_NE(CloseFPport(), 0);
    }
}

// A speed the system refuses, after the port opened: -1, and the port is
// closed again at once - the next opening finds it free.
TEST_F(ComPort, RefusedSpeedLeavesNoHandleHeld) {
    EXPECT_EQ(InitFPport(com, -9600), -1);
    const intptr_t stored = GetRSId();
    ASSERT_NE(stored, -1);  // the port did open; its handle stays stored
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(stored), &flags)) << "the handle is still open";
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
    EXPECT_EQ(CloseFPport(), 0);  // nothing left to close

    const int h = InitFPport(com, 19200);
    ASSERT_NE(h, -1);
    EXPECT_EQ(Exchange(62, "").errorWord & kLinkBits, 0u);
}

TEST_F(ComPort, FramesGoOutByteForByteAndRepliesAreTakenApart) {
    ASSERT_NE(InitFPport(com, 19200), -1);
    Sent();
    const Captured clock = Exchange(62, "", 1);     // counter 1: SEQ 21h
    const Captured diag = Exchange(90, "", 2);      // counter 2
    const Captured refused = Exchange(42, "TEST", 3);  // counter 3; no receipt open
    EXPECT_EQ(HexText(Sent()),
              "01 24 21 3E 05 30 30 38 38 03 "
              "01 24 22 5A 05 30 30 3A 35 03 "
              "01 28 23 2A 54 45 53 54 05 30 31 3B 3A 03");

    EXPECT_EQ(clock.errorWord & kLinkBits, 0u);
    EXPECT_EQ(clock.cmdCode, 62);
    EXPECT_EQ(clock.userParam, 1);
    EXPECT_TRUE(std::regex_match(clock.replyText, std::regex(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)"))) << clock.replyText;
    ASSERT_EQ(clock.itemCount, 2);  // the ninth character became a comma
    EXPECT_EQ(clock.items[0], clock.replyText.substr(0, 8));
    EXPECT_EQ(clock.items[1], clock.replyText.substr(9));

    EXPECT_EQ(diag.errorWord & kLinkBits, 0u);
    EXPECT_EQ(diag.replyText.rfind("KL4470M ", 0), 0u) << diag.replyText;
    EXPECT_GT(diag.itemCount, 1);

    // The printer's refusal travels in the status bytes, not as a link fault.
    EXPECT_EQ(refused.errorWord & kLinkBits, 0u);
    EXPECT_NE(refused.errorWord & ErrNotAllowed, 0u);
    EXPECT_EQ(refused.sentData, "TEST");
}

TEST_F(ComPort, CyrillicGoesOutAsCp866AndComesBackAsWindows1251) {
    ::testing::Test::RecordProperty("converter", GetACP() == 1251 && GetOEMCP() == 866 ? "system" : "tables");
    const char *text = "Тест №1 Ёё"_cp1251;
    ASSERT_NE(InitFPport(com, 19200), -1);
    Sent();
    const Captured set = Exchange(43, (std::string("3") + text).c_str());
    EXPECT_EQ(set.errorWord & (kLinkBits | ErrSyntax | ErrNotAllowed), 0u);
    // LEN 2Fh, SEQ 21h, CMD 2Bh, "3" and the text in CP866.
    const std::string wire = HexText(Sent());
    EXPECT_EQ(wire.substr(0, 3 * 15 - 1), "01 2F 21 2B 33 92 A5 E1 E2 20 FC 31 20 F0 F1") << wire;

    const Captured back = Exchange(43, "I3");
    EXPECT_EQ(back.errorWord & kLinkBits, 0u);
    EXPECT_EQ(back.replyText, text);
    ASSERT_EQ(back.itemCount, 1);
    EXPECT_EQ(back.items[0], text);
}

TEST_F(ComPort, SilentLineEndsInTimeoutAfterTwentyFourEmptyReads) {
    ASSERT_NE(InitFPport(com, 19200), -1);
    Sent();
    const ULONGLONG start = GetTickCount64();
    const Captured silent = Exchange(74, "", 7);  // fpemu: --fault silence:74
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_EQ(HexText(Sent()), "01 24 21 4A 05 30 30 39 34 03");  // the request did go out

    EXPECT_EQ(silent.errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(ctx().IdleCount, 24);
    EXPECT_EQ(silent.itemCount, 0);
    EXPECT_EQ(silent.replyText, "");
    EXPECT_EQ(silent.status, (fptest::Status{}));
    EXPECT_EQ(silent.userParam, 7);
    // Information only: 24 reads of 130 ms each on this system's clock.
    ::testing::Test::RecordProperty("silence_ms", std::to_string(took));
    std::printf("silent line: ErrTimeout after %llu ms\n", static_cast<unsigned long long>(took));

    // The line is still good for the next command.
    EXPECT_EQ(Exchange(62, "").errorWord & kLinkBits, 0u);
}

TEST_F(ComPort, NakThenSendLastRepeatsTheFrameWithItsSequenceNumber) {
    ASSERT_NE(InitFPport(com, 19200), -1);
    Sent();
    const Captured nak = Exchange(99, "");  // fpemu: --fault nak:99:1
    EXPECT_EQ(nak.errorWord, static_cast<uint32_t>(ErrNak));
    captured().clear();
    EXPECT_EQ(SendLast(0), 0);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].errorWord & kLinkBits, 0u);
    EXPECT_TRUE(std::regex_match(captured()[0].replyText, std::regex(R"(\d+)"))) << captured()[0].replyText;
    EXPECT_EQ(HexText(Sent()), "01 24 21 63 05 30 30 3A 3D 03 01 24 21 63 05 30 30 3A 3D 03");
}

TEST_F(ComPort, AfterCloseACommandTimesOutAndNothingIsSent) {
    const int h = InitFPport(com, 19200);
    ASSERT_NE(h, -1);
    EXPECT_NE(CloseFPport(), 0);
    Sent();
    const Captured c = Exchange(62, "");
    EXPECT_EQ(c.errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(ctx().IdleCount, 24);
    EXPECT_EQ(GetRSId(), h);
    Sleep(300);  // room for a stray byte to reach the emulator's log
    EXPECT_EQ(HexText(Sent()), "");
}

// Opening a port that is held. Windows refuses any second opening of a COM
// port; Wine does not, and there only the driver's own refusal is checked.
TEST_F(ComPort, SecondOpeningOfAHeldPort) {
    const int h = InitFPport(com, 19200);
    ASSERT_NE(h, -1);

    // The same process, directly.
    const HANDLE direct = CreateFileA(PortPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    const DWORD directError = direct == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (direct != INVALID_HANDLE_VALUE) CloseHandle(direct);

    // Another process: this program, running only the case below.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string cmd = std::string("\"") + self + "\" --gtest_filter=ComPortChild.OpensThePortOnce";
    SetEnvironmentVariableA("FPWINE_CHILD", PortPath().c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("FPWINE_CHILD", nullptr);
    ASSERT_TRUE(started);
    DWORD childCode = 0;
    const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 124);  // it must not outlive the test
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &childCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(childCode == 10 || childCode == 11) << "child exit " << childCode;

    // Through the driver: refused while the first opening holds the port,
    // which this second call then releases, since no stored handle reaches
    // it any more.
    const int again = InitFPport(com, 19200);
    if (again != -1) fp::platform::win32SerialOps().close(again);
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
    EXPECT_EQ(GetRSId(), again);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)), &flags))
        << "the first opening is still open";

    const bool directOpened = directError == 0, driverOpened = again != -1, childOpened = childCode == 11;
    std::printf("held port opened again: in this process directly %s (error %lu), through InitFPport %s; "
                "from another process %s\n",
                directOpened ? "yes" : "no", static_cast<unsigned long>(directError), driverOpened ? "yes" : "no",
                childOpened ? "yes" : "no");
    ::testing::Test::RecordProperty("second_open_same_process", directOpened ? "opened" : "refused");
    ::testing::Test::RecordProperty("second_open_other_process", childOpened ? "opened" : "refused");
    // The driver refuses a port its process holds on any system...
    EXPECT_FALSE(driverOpened);
    // ...and Windows refuses every other opening; Wine lets them through.
    if (!UnderWine()) {
        EXPECT_FALSE(directOpened);
        EXPECT_FALSE(childOpened);
    }
    // Closing what is stored (nothing open), the port opens again and works.
    EXPECT_EQ(CloseFPport(), 0);
    ASSERT_NE(InitFPport(com, 19200), -1);
    EXPECT_EQ(Exchange(62, "").errorWord & kLinkBits, 0u);
}

TEST(ComPortChild, OpensThePortOnce) {
    const char *path = std::getenv("FPWINE_CHILD");
    if (!path) GTEST_SKIP() << "run by ComPort.SecondOpeningOfAHeldPort";
    const HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool opened = h != INVALID_HANDLE_VALUE;
    if (opened) CloseHandle(h);
    std::fflush(stdout);
    std::_Exit(opened ? 11 : 10);
}

}  // namespace
}  // namespace wintest

namespace wintest {
namespace {

// fpemu --fault port-gone:33 (tests/windows/wine/wine-test.sh runs this case alone):
// the printer's end goes away on ClearDisplay, as an adapter pulled out.
TEST(VanishingComPort, ExchangesEndInTimeoutAndThePortIsGone) {
    const int com = EmulatorCom();
    if (com == 0 || !std::getenv("FPWINE_PORT_GONE")) GTEST_SKIP() << "run by tests/windows/wine/wine-test.sh";
    fp::resetDriverState();
    fp::platform::clockUseVirtual(false);
    ASSERT_NE(InitFPport(com, 19200), -1);
    for (int cmd : {33, 62}) {
        SCOPED_TRACE(cmd);
        captured().clear();
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(SendCmdCbk(captureResult, 0, cmd, ""), 0);
        ASSERT_EQ(captured().size(), 1u);
        EXPECT_EQ(captured()[0].errorWord, static_cast<uint32_t>(ErrTimeout));
        EXPECT_EQ(ctx().IdleCount, 24);
        std::printf("vanished port, command %d: ErrTimeout after %llu ms\n", cmd,
                    static_cast<unsigned long long>(GetTickCount64() - start));
    }
    EXPECT_NE(CloseFPport(), 0);
    EXPECT_EQ(InitFPport(com, 19200), -1);
}

}  // namespace
}  // namespace wintest
