// SPDX-License-Identifier: MIT
// The serial front: mode texts, port names, and memory ports as COM numbers.
#include "driver_test_support.h"

namespace fptest {
namespace {

using namespace fp::platform;

struct ModeCase {
    const char *text;
    bool ok;
    uint32_t baud;
    char parity;
    int data, stop;
};

#if !defined(_WIN32)
// On Windows the system's own parser judges mode texts (tests/windows).
TEST(ModeText, ParsesWhatTheLineCanDo) {
    const ModeCase cases[] = {
        {"COM1:19200,N,8,1", true, 19200, 'N', 8, 1},
        {"COM20:115200,N,8,1", true, 115200, 'N', 8, 1},
        {"com3:9600,e,7,2", true, 9600, 'E', 7, 2},
        {"57600,O,5,1", true, 57600, 'O', 5, 1},
        {"COM2: 9600 , N , 8 , 1", true, 9600, 'N', 8, 1},
        {"COM2:4800", true, 4800, 'N', 8, 1},
        {"COM2:230400,S,8,1", true, 230400, 'S', 8, 1},
        {"COM1:12345,N,8,1", false, 0, 0, 0, 0},
        {"COM1:14400,N,8,1", false, 0, 0, 0, 0},   // Windows-only speeds: termios has none
        {"COM1:256000,N,8,1", false, 0, 0, 0, 0},
        {"COM1:460800,N,8,1", true, 460800, 'N', 8, 1},
        {"COM1:0,N,8,1", false, 0, 0, 0, 0},
        {"COM1:-9600,N,8,1", false, 0, 0, 0, 0},
        {"COM1:96000000000,N,8,1", false, 0, 0, 0, 0},
        {"COM1:9600,X,8,1", false, 0, 0, 0, 0},
        {"COM1:9600,N,9,1", false, 0, 0, 0, 0},
        {"COM1:9600,N,4,1", false, 0, 0, 0, 0},
        {"COM1:9600,N,8,1.5", false, 0, 0, 0, 0},
        {"COM1:9600,N,8,3", false, 0, 0, 0, 0},
        {"COM1:9600,N,8,1,", false, 0, 0, 0, 0},
        {"COM1:9600,N,8,1 junk", false, 0, 0, 0, 0},
        {"LPT1:9600,N,8,1", false, 0, 0, 0, 0},
        {"COM0:9600,N,8,1", true, 9600, 'N', 8, 1},  // a port named by FPDRIVER_COM0
        {"COM-1:9600,N,8,1", true, 9600, 'N', 8, 1},
        {"COM1a:9600,N,8,1", false, 0, 0, 0, 0},
        {":9600,N,8,1", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"COM1:", false, 0, 0, 0, 0},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.text);
        LineSettings line;
        line.baud = 777;
        ASSERT_EQ(buildLineSettings(c.text, &line), c.ok);
        if (!c.ok) {
            EXPECT_EQ(line.baud, 777u);  // untouched
            continue;
        }
        EXPECT_EQ(line.baud, c.baud);
        EXPECT_EQ(line.parity, c.parity);
        EXPECT_EQ(line.dataBits, c.data);
        EXPECT_EQ(line.stopBits, c.stop);
    }
}

#endif

TEST(PortNames, ComNumbers) {
    const std::pair<const char *, int> cases[] = {
        {"COM1", 1}, {"com12", 12}, {"\\\\.\\COM20", 20}, {"COM255", 255}, {"COM256", 0}, {"COM0", 0},
        {"COM01", 0}, {"COM", 0},   {"COM1x", 0},         {"/dev/ttyS0", 0}, {"", 0},
    };
    for (const auto &[name, n] : cases) EXPECT_EQ(comPortNumber(name), n) << name;
    EXPECT_EQ(comPortNumber(nullptr), 0);

    // The names InitFPport forms from any number.
    for (const char *name : {"COM1", "COM0", "COM-1", "COM256", "COM007"}) EXPECT_TRUE(hasComForm(name)) << name;
    for (const char *name : {"COM", "COM-", "COM1x", "COM 1", "com1", "/dev/COM1", "", "COM+1"})
        EXPECT_FALSE(hasComForm(name)) << name;
    EXPECT_FALSE(hasComForm(nullptr));
}

TEST(MemoryPorts, OpenIsExclusiveAndFollowsRegistration) {
    MemoryPort port;
    registerMemoryPort(9, &port);
    const PortHandle h = memorySerialOps().open("COM9");
    EXPECT_EQ(h, kMemoryHandleBase + 9);
    EXPECT_EQ(memorySerialOps().open("com9"), kInvalidHandle);  // held
    EXPECT_TRUE(memorySerialOps().close(h));
    EXPECT_FALSE(memorySerialOps().close(h));
    EXPECT_EQ(memorySerialOps().open("COM9"), h);
    unregisterMemoryPort(9);
    uint8_t b;
    EXPECT_EQ(memorySerialOps().readByte(h, &b), ReadResult::Error);  // its handle died with it
    EXPECT_EQ(port.openCount(), 2);
}

// The backend is the one chosen when the port opened, whatever becomes of the
// name's registration afterwards.
TEST(PortBackend, ChosenOnceWhenThePortOpens) {
    fp::resetDriverState();
    EXPECT_EQ(fp::ctx().Backend, &closedSerialOps());
    MemoryPort port;
    registerMemoryPort(9, &port);
    ASSERT_NE(InitFPport(9, 19200), -1);
    EXPECT_EQ(fp::ctx().Backend, &memorySerialOps());
    EXPECT_EQ(&serialBackendFor("COM9"), &memorySerialOps());
    EXPECT_NE(&serialBackendFor("COM10"), &memorySerialOps());  // not registered
    EXPECT_NE(CloseFPport(), 0);
    EXPECT_EQ(fp::ctx().Backend, &memorySerialOps());  // closing keeps it with the handle
    unregisterMemoryPort(9);
    fp::resetDriverState();
}

// The same port opened twice, then closed, then opened again; and a port
// opened over another still held. No opening stays held behind another.
TEST(MemoryLink, NoOpeningIsLeftHeld) {
    fp::resetDriverState();
    MemoryPort a, b;
    registerMemoryPort(9, &a);
    registerMemoryPort(10, &b);

    const int first = InitFPport(9, 19200);
    ASSERT_NE(first, -1);
    EXPECT_EQ(InitFPport(9, 19200), -1);  // still held by the first opening
    EXPECT_EQ(GetRSId(), -1);
    EXPECT_FALSE(a.isOpen());  // ... which no handle reaches now: released
    EXPECT_EQ(CloseFPport(), 0);
    EXPECT_EQ(InitFPport(9, 19200), first);
    EXPECT_TRUE(a.isOpen());

    const int other = InitFPport(10, 9600);
    ASSERT_NE(other, -1);
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(b.isOpen());
    EXPECT_NE(CloseFPport(), 0);
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(a.openCount(), 2);
    EXPECT_EQ(b.openCount(), 1);

    unregisterMemoryPort(9);
    unregisterMemoryPort(10);
    fp::resetDriverState();
}

#if !defined(_WIN32)
TEST(MemoryLink, RefusedSpeedClosesThePortAgain) {
    fp::resetDriverState();
    MemoryPort port;
    registerMemoryPort(9, &port);
    EXPECT_EQ(InitFPport(9, 14400), -1);
    EXPECT_EQ(GetRSId(), kMemoryHandleBase + 9);  // stored, as after any opening
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(fp::ctx().Exchange, fp::ExchangeState::Idle);
    EXPECT_EQ(CloseFPport(), 0);
    EXPECT_NE(InitFPport(9, 19200), -1);
    EXPECT_TRUE(port.isOpen());
    EXPECT_NE(CloseFPport(), 0);
    unregisterMemoryPort(9);
    fp::resetDriverState();
}
#endif

}  // namespace
}  // namespace fptest
