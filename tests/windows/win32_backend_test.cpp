// SPDX-License-Identifier: MIT
// The Win32 backends without a printer: code pages by the system's or the
// driver's tables, results posted to a real window and to the thread's queue,
// FPtimer as a real timer procedure, and ports that are missing or not ours.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "driver_test_support.h"
#include "platform/codepage.h"
#include "text/cp1251.h"
#include "platform/serial.h"

namespace wintest {
namespace {

using fp::ctx;
using fptest::captured;
using fptest::captureResult;
using namespace fp::platform;

bool SystemPagesArePrinters() { return GetACP() == 1251 && GetOEMCP() == 866; }

std::string One(int b) { return std::string(1, static_cast<char>(b)); }

std::string Convert(void (*f)(const char *, char *), const std::string &s) {
    std::string out = s;
    f(out.c_str(), out.data());
    return out;
}

std::string SystemToOem(const std::string &s) {
    std::string out = s;
    CharToOemA(out.c_str(), out.data());
    return out;
}
std::string SystemToAnsi(const std::string &s) {
    std::string out = s;
    OemToCharA(out.c_str(), out.data());
    return out;
}

TEST(Win32CodePage, OnARussianWindowsTheSystemConvertsAndAgreesWithTheTables) {
    if (!SystemPagesArePrinters())
        GTEST_SKIP() << "system code pages " << GetACP() << "/" << GetOEMCP() << ", not 1251/866";
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string byte = One(b);
        // The driver takes the system's path here...
        EXPECT_EQ(Convert(ansiToOem, byte), SystemToOem(byte));
        EXPECT_EQ(Convert(oemToAnsi, byte), SystemToAnsi(byte));
        // ...which gives what the tables give wherever they have a character.
        const std::string toOem = Convert(ansiToOemTable, byte), toAnsi = Convert(oemToAnsiTable, byte);
        if (toOem != "?") {
            EXPECT_EQ(SystemToOem(byte), toOem);
        }
        if (toAnsi != "?") {
            EXPECT_EQ(SystemToAnsi(byte), toAnsi);
        }
    }
}

TEST(Win32CodePage, ElsewhereTheTablesPutCp866OnTheWire) {
    if (SystemPagesArePrinters()) GTEST_SKIP() << "a Russian Windows: the system converts";
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(Convert(ansiToOem, One(b)), Convert(ansiToOemTable, One(b)));
        EXPECT_EQ(Convert(oemToAnsi, One(b)), Convert(oemToAnsiTable, One(b)));
    }
    using fp::operator""_cp1251;
    EXPECT_EQ(Convert(ansiToOem, "Тест №1"_cp1251), "\x92\xA5\xE1\xE2 \xFC" "1");
}

// Program start on the real clock, no port.
class Win32Link : public ::testing::Test {
protected:
    void SetUp() override {
        fp::resetDriverState();
        clockUseVirtual(false);
        captured().clear();
    }
    void TearDown() override { CloseFPport(); }
};

TEST_F(Win32Link, MissingPortGivesMinusOneAndCommandsTimeOutAtOnce) {
    EXPECT_EQ(GetRSId(), 0);
    EXPECT_EQ(InitFPport(200, 19200), -1);  // COM200: no such device
    EXPECT_EQ(GetRSId(), -1);
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
    EXPECT_EQ(SendCmdCbk(captureResult, 4, 62, ""), 0);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(ctx().IdleCount, 24);  // every read failed, none waited
    EXPECT_EQ(CloseFPport(), 0);
}

TEST_F(Win32Link, ForeignHandlesFailWithoutSideEffects) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const intptr_t handles[] = {0, -1, reinterpret_cast<intptr_t>(event), 123456, kMemoryHandleBase + 9};
    for (intptr_t h : handles) {
        SCOPED_TRACE(h);
        uint8_t b;
        size_t w = 99;
        EXPECT_EQ(win32SerialOps().readByte(h, &b), ReadResult::Error);
        EXPECT_FALSE(win32SerialOps().write(h, "x", 1, &w));
        EXPECT_EQ(w, 0u);
        EXPECT_FALSE(win32SerialOps().setTimeouts(h, Timeouts{}));
        EXPECT_FALSE(win32SerialOps().purge(h, kPurgeRxClear));
        EXPECT_FALSE(win32SerialOps().close(h));
    }
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(event, &flags)) << "a handle the driver did not open was closed";
    CloseHandle(event);
}

// A window as a host program has one: a class, a window procedure, a loop.
struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Received> received;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER && message <= 0xBFFF) {
        received.push_back({hwnd, message, wParam, lParam});
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND HostWindow() {
    static HWND hwnd = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "FpHostWindow";
        RegisterClassA(&wc);
        return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                               nullptr);
    }();
    return hwnd;
}

// Runs the thread's messages through the window procedure; thread messages
// (no window) are collected as they come.
void Pump(std::vector<MSG> *threadMessages = nullptr) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!msg.hwnd && threadMessages) threadMessages->push_back(msg);
        DispatchMessageA(&msg);
    }
}

class Win32Messages : public fptest::MemoryLinkTest {
protected:
    void SetUp() override {
        MemoryLinkTest::SetUp();
        ASSERT_NE(HostWindow(), nullptr);
        Pump();
        received.clear();
    }
};

TEST_F(Win32Messages, ResultsReachTheWindowProcedureOrTheThreadQueue) {
    using fptest::replyFrame;
    answerWith(replyFrame("15-12-26 10:00:00"));
    answerWith(replyFrame("15-12-26 10:00:01"));
    // No stored callback: results are posted.
    EXPECT_EQ(SendCmdMsg(HostWindow(), 5, 62, ""), 0);
    std::vector<MSG> threadMessages;
    Pump(&threadMessages);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].hwnd, HostWindow());
    EXPECT_EQ(received[0].message, static_cast<UINT>(FP_DEFAULT_MESSAGE_NUM));
    EXPECT_EQ(received[0].wParam, 62u);
    const RetData *record = reinterpret_cast<const RetData *>(received[0].lParam);
    ASSERT_EQ(record, &ctx().Result);
    EXPECT_EQ(record->UserParam, 5);
    EXPECT_STREQ(record->ReplyText, "15-12-26 10:00:00");
    EXPECT_TRUE(threadMessages.empty());

    // No window: the calling thread's queue, as PostThreadMessage.
    EXPECT_EQ(SetMessageNum(0x8001), 0x8001);
    EXPECT_EQ(SendCmdMsg(nullptr, 6, 62, ""), 0);
    Pump(&threadMessages);
    EXPECT_EQ(received.size(), 1u);
    ASSERT_EQ(threadMessages.size(), 1u);
    EXPECT_EQ(threadMessages[0].message, 0x8001u);
    EXPECT_EQ(threadMessages[0].wParam, 62u);
    EXPECT_EQ(threadMessages[0].lParam, reinterpret_cast<LPARAM>(&ctx().Result));
}

TEST_F(Win32Messages, FPtimerServesAsTheTimerProcedureAndStopsItsTimer) {
    using fptest::replyFrame;
    // A program that wrote a request itself and lets a timer drive the wait.
    port.queueRead(replyFrame("T1"), 200);
    ctx().Callback = captureResult;
    ctx().Exchange = fp::ExchangeState::Waiting;
    ctx().IdleCount = 0;
    captured().clear();
    const UINT_PTR id = SetTimer(HostWindow(), 77, 1, reinterpret_cast<TIMERPROC>(&FPtimer));
    ASSERT_EQ(id, 77u);

    // Each tick reads what is there, until the reply has ended.
    // (Bounded, so that a timer that never fires fails the case, not the run.)
    for (int i = 0; i < 5000 && captured().empty(); ++i) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        else
            Sleep(1);
    }
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].replyText, "T1");
    EXPECT_TRUE(fp::platform::timerWasKilled(HostWindow(), 77));
    // The driver stopped the timer: it is gone, and no tick follows.
    EXPECT_FALSE(KillTimer(HostWindow(), 77));
    Sleep(50);
    Pump();
    EXPECT_EQ(captured().size(), 1u);
}

}  // namespace
}  // namespace wintest
