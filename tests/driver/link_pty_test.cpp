// SPDX-License-Identifier: MIT
// Opening, closing and naming the port over a real pseudo-terminal: the
// termios backend's handles, exclusivity, raw line and read time-out.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "../support/temp_folder.h"
#include "driver_test_support.h"
#include "pty_support.h"

namespace fptest {
namespace {

using fp::ctx;
using namespace fp::platform;

bool fdIsOpen(intptr_t fd) { return fd >= 0 && ::fcntl(static_cast<int>(fd), F_GETFD) != -1; }

class PtyLink : public ::testing::Test {
protected:
    static constexpr int kCom = 7;
    void SetUp() override {
        fp::resetDriverState();
        clockUseVirtual(false);
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override {
        if (ctx().Port > 2) CloseFPport();
        ::unsetenv("FPDRIVER_COM8");
    }
    Pty pty{kCom};
};

TEST_F(PtyLink, HandleLifecycle) {
    EXPECT_EQ(GetRSId(), 0);

    const int h = InitFPport(kCom, 19200);
    ASSERT_GT(h, 2);
    EXPECT_EQ(GetRSId(), h);
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
    EXPECT_EQ(ctx().Timeouts.ReadTotalTimeoutConstant, 130u);
    EXPECT_EQ(ctx().Line.baud, 19200u);

    EXPECT_NE(CloseFPport(), 0);
    EXPECT_EQ(GetRSId(), h);  // the closed handle stays stored
    EXPECT_FALSE(fdIsOpen(h));

    // The number may come back for another file; closing again must not touch it.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(CloseFPport(), 0);
    EXPECT_TRUE(fdIsOpen(other));
    ::close(other);
}

TEST_F(PtyLink, MissingDeviceFailsButLinkIsReady) {
    ::setenv("FPDRIVER_COM8", "/nonexistent/tty", 1);
    EXPECT_EQ(InitFPport(8, 19200), -1);
    EXPECT_EQ(GetRSId(), -1);
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);

    // A command is not refused: it fails on the line and times out.
    fp::platform::clockUseVirtual(true);
    captured().clear();
    EXPECT_EQ(SendCmdCbk(captureResult, 0, 74, "W"), 0);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(fp::platform::clockNowMs(), 0u);  // failed reads do not wait
    fp::platform::clockUseVirtual(false);
}

// Whether another opener could take the device now (it is free).
bool deviceIsFree(const std::string &path) {
    const int raw = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (raw < 0) return false;
    const bool locked = ::flock(raw, LOCK_EX | LOCK_NB) == 0;
    ::close(raw);
    return locked;
}

TEST_F(PtyLink, OpenIsExclusiveAndASecondOpeningLeavesNothingHeld) {
    const int first = InitFPport(kCom, 9600);
    ASSERT_GT(first, 2);
    EXPECT_FALSE(deviceIsFree(pty.slavePath()));

    // Opening it again fails while the first opening holds it; that first
    // opening, which no stored handle reaches any more, is released.
    EXPECT_EQ(InitFPport(kCom, 9600), -1);
    EXPECT_EQ(GetRSId(), -1);
    EXPECT_FALSE(fdIsOpen(first));
    EXPECT_TRUE(deviceIsFree(pty.slavePath()));

    EXPECT_EQ(CloseFPport(), 0);  // nothing open to close
    const int again = InitFPport(kCom, 9600);
    EXPECT_GT(again, 2);
    EXPECT_EQ(GetRSId(), again);
}

TEST_F(PtyLink, OpeningAnotherPortReleasesTheFirst) {
    Pty other(kCom + 1);
    ASSERT_TRUE(other.ok());
    const int first = InitFPport(kCom, 19200);
    ASSERT_GT(first, 2);
    const int second = InitFPport(kCom + 1, 19200);
    ASSERT_GT(second, 2);
    EXPECT_NE(second, first);
    EXPECT_EQ(GetRSId(), second);
    EXPECT_FALSE(fdIsOpen(first));
    EXPECT_TRUE(deviceIsFree(pty.slavePath()));
    EXPECT_FALSE(deviceIsFree(other.slavePath()));
    EXPECT_NE(CloseFPport(), 0);
    EXPECT_TRUE(deviceIsFree(other.slavePath()));
}

// Speeds termios has no setting for: refused after the port opened, which
// is closed again at once; the next opening finds it free.
TEST_F(PtyLink, RefusedSpeedLeavesThePortFree) {
    for (int speed : {12345, 14400, 56000, 256000, 0, -9600}) {
        SCOPED_TRACE(speed);
        EXPECT_EQ(InitFPport(kCom, speed), -1);
        const intptr_t stored = GetRSId();
        EXPECT_GT(stored, 2);  // the handle of the opening stays stored
        EXPECT_FALSE(fdIsOpen(stored));
        EXPECT_TRUE(deviceIsFree(pty.slavePath()));
        EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
        EXPECT_EQ(CloseFPport(), 0);
    }
    const int h = InitFPport(kCom, 19200);
    EXPECT_GT(h, 2);
    EXPECT_FALSE(deviceIsFree(pty.slavePath()));
}

// Port numbers that name no COM port open nothing, in particular no file of
// that name in the current directory - unless their variable names a device.
TEST_F(PtyLink, PortNumbersThatNameNoComPort) {
    const TempFolder dir("fpdriver-com");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (int n : {0, -1, 256, 1000}) {
        SCOPED_TRACE(n);
        const std::string name = "COM" + std::to_string(n);
        const int f = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(f, 0);
        ::close(f);
        EXPECT_EQ(InitFPport(n, 19200), -1);
        EXPECT_EQ(GetRSId(), -1);
        {
            Pty named(n);  // FPDRIVER_COM<n> names a device
            ASSERT_TRUE(named.ok());
            const int h = InitFPport(n, 19200);
            EXPECT_GT(h, 2);
            EXPECT_FALSE(deviceIsFree(named.slavePath()));
            EXPECT_NE(CloseFPport(), 0);
        }
        ::unlink(name.c_str());
    }
    EXPECT_EQ(::chdir(cwd), 0);
}

TEST_F(PtyLink, CloseBeforeAnyOpeningTouchesNothing) {
    // Make sure descriptor 0 exists, so closing it by mistake would show.
    int opened = -1;
    if (!fdIsOpen(0)) opened = ::open("/dev/null", O_RDONLY);
    ASSERT_TRUE(fdIsOpen(0));
    EXPECT_EQ(CloseFPport(), 0);
    EXPECT_TRUE(fdIsOpen(0));
    if (opened == 0) ::close(0);
}

TEST_F(PtyLink, ReadsWaitForTheByteAndNoLonger) {
    const int h = InitFPport(kCom, 115200);
    ASSERT_GT(h, 2);
    uint8_t b = 0;
    EXPECT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Empty);

    // A long time-out: a read that waited it out would stall the suite; one
    // that returns on arrival takes as long as the writer's pause.
    Timeouts t;
    t.ReadTotalTimeoutConstant = 60000;
    ASSERT_TRUE(posixSerialOps().setTimeouts(h, t));
    std::thread writer([m = pty.master()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint8_t x = 0xA5;
        (void)!::write(m, &x, 1);
    });
    EXPECT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Byte);
    EXPECT_EQ(b, 0xA5);
    writer.join();

    // Raw line: every byte value arrives as sent, none is echoed back.
    const uint8_t all[] = {0x00, 0x03, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0xFF, 0x15, 0x1A};
    ASSERT_EQ(::write(pty.master(), all, sizeof all), static_cast<ssize_t>(sizeof all));
    for (uint8_t want : all) {
        ASSERT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Byte);
        EXPECT_EQ(b, want);
    }
    size_t written = 0;
    EXPECT_TRUE(posixSerialOps().write(h, all, sizeof all, &written));
    EXPECT_EQ(written, sizeof all);
    uint8_t back[sizeof all] = {};
    size_t got = 0;
    while (got < sizeof back) {
        pollfd p{pty.master(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0);
        const ssize_t n = ::read(pty.master(), back + got, sizeof back - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(0, std::memcmp(back, all, sizeof all));
}

TEST_F(PtyLink, PurgeDropsWhatHasArrived) {
    const int h = InitFPport(kCom, 19200);
    ASSERT_GT(h, 2);
    const uint8_t stale[] = {0x01, 0x2E, 0x21, 0x5A};
    ASSERT_EQ(::write(pty.master(), stale, sizeof stale), static_cast<ssize_t>(sizeof stale));
    uint8_t b = 0;
    ASSERT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Byte);  // the rest has arrived too
    EXPECT_EQ(b, 0x01);
    EXPECT_TRUE(posixSerialOps().purge(h, kPurgeTxClear | kPurgeRxClear));
    EXPECT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Empty);
    const uint8_t fresh = 0x42;
    ASSERT_EQ(::write(pty.master(), &fresh, 1), 1);
    ASSERT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Byte);
    EXPECT_EQ(b, 0x42);
}

TEST_F(PtyLink, HangupIsAReadError) {
    const int h = InitFPport(kCom, 19200);
    ASSERT_GT(h, 2);
    pty.closeMaster();
    uint8_t b;
    EXPECT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Error);
}

TEST(SerialHandles, ForeignHandlesFailWithoutSideEffects) {
    const int mine = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(mine, 2);
    for (intptr_t h : {intptr_t{0}, intptr_t{-1}, intptr_t{mine}, intptr_t{123456}, kMemoryHandleBase + 9}) {
        SCOPED_TRACE(h);
        uint8_t b;
        size_t w = 99;
        EXPECT_EQ(posixSerialOps().readByte(h, &b), ReadResult::Error);
        EXPECT_FALSE(posixSerialOps().write(h, "x", 1, &w));
        EXPECT_EQ(w, 0u);
        EXPECT_FALSE(posixSerialOps().setTimeouts(h, Timeouts{}));
        EXPECT_FALSE(posixSerialOps().purge(h, kPurgeRxClear));
        EXPECT_FALSE(posixSerialOps().close(h));
    }
    EXPECT_TRUE(fdIsOpen(mine));
    EXPECT_TRUE(fdIsOpen(0) || errno == EBADF);
    ::close(mine);
}

}  // namespace
}  // namespace fptest
