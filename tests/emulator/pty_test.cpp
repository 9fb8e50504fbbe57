// fpemu on a real pseudo-terminal, spoken to with plain reads and writes.
#ifdef FPEMU_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>

#include "frames.h"
#include "spawn.h"

namespace fpemu::test {
namespace {

// Reads until a reply frame's 03h or a NAK, or until the line stays quiet.
std::vector<uint8_t> readReply(int fd, int quietMs = 5000) {
    std::vector<uint8_t> got;
    uint8_t buf[256];
    struct pollfd p {fd, POLLIN, 0};
    while (poll(&p, 1, quietMs) == 1) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        if (got.back() == 0x03 || got.back() == 0x15) break;
    }
    return got;
}

std::string tempLink(const char *name) {
    return ::testing::TempDir() + name + std::to_string(getpid());
}

TEST(Pty, AnswersThroughTheLinkAndCleansUp) {
    std::string link = tempLink("fpemu-link-");
    FpemuProcess emu({"--link", link, "--fiscal-open"});
    ASSERT_EQ(emu.path().rfind("/dev/pts/", 0), 0u) << emu.path();
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(emu.path(), target);

    // Twice, with a close in between: the terminal stays usable.
    for (int round = 0; round < 2; ++round) {
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> req = requestFrame(static_cast<uint8_t>(0x21 + round), 90, "1");
        ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        Reply r = parseReply(readReply(fd));  // raw mode: no byte is changed on the way
        ASSERT_TRUE(r.frame && r.checksumOk);
        EXPECT_EQ(r.seq, 0x21 + round);
        EXPECT_EQ(errorWordOf(r.status) & kStFiscalOpen, kStFiscalOpen);
        EXPECT_EQ(r.data.substr(0, 8), "KL4470M ");
        ::close(fd);
    }
    EXPECT_EQ(emu.stop(), 0);
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed on exit";
}

TEST(Pty, AFrameBrokenOffIsForgotten) {
    FpemuProcess emu({});
    int fd = ::open(emu.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> half = requestFrame(0x21, 70, "10.00");
    half.resize(half.size() / 2);
    ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    poll(nullptr, 0, 800);  // longer than the printer waits inside a frame
    std::vector<uint8_t> req = requestFrame(0x22, 99, "");
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    Reply r = parseReply(readReply(fd));
    EXPECT_TRUE(r.frame && r.checksumOk);
    EXPECT_EQ(r.cmd, 99);
    ::close(fd);
    EXPECT_EQ(emu.stop(), 0);
}

// Paced, bytes cannot come sooner than the line carries them: the request's
// own line time, then the reply byte by byte. A lower bound only.
TEST(Pty, PacedRepliesTakeTheLineTime) {
    FpemuProcess emu({"--pace"});
    int fd = ::open(emu.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios tio {};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);

    std::vector<uint8_t> req = requestFrame(0x21, 90, "1");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::vector<uint8_t> got;
    int reads = 0;
    uint8_t buf[256];
    struct pollfd p {fd, POLLIN, 0};
    while ((got.empty() || got.back() != 0x03) && poll(&p, 1, 5000) == 1) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        ++reads;
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Reply r = parseReply(got);
    ASSERT_TRUE(r.frame && r.checksumOk);
    const double lineMs = (req.size() + got.size()) * 10 * 1000.0 / 9600;
    EXPECT_GE(elapsedMs, lineMs * 0.95) << got.size() << " bytes";
    EXPECT_GT(reads, 1) << "the reply came in one piece";
    ::close(fd);
    EXPECT_EQ(emu.stop(), 0);
}

TEST(Pty, PortGoneEndsTheEmulator) {
    FpemuProcess emu({"--fault", "port-gone:62:1"});
    int fd = ::open(emu.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> req = requestFrame(0x21, 62, "");
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    EXPECT_EQ(emu.stop(false), 0);
    uint8_t b;
    EXPECT_LE(::read(fd, &b, 1), 0) << "the line is dead";
    ::close(fd);
}

void setSpeed(int fd, speed_t speed) {
    struct termios t {};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

TEST(Pty, AnswersOnlyAtItsOwnSpeed) {
    FpemuProcess emu({"--speed", "57600"});
    int fd = ::open(emu.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The printer's speed on both sides of it, then the other speeds fprun offers.
    const struct {
        speed_t speed;
        bool answered;
    } cases[] = {{B57600, true}, {B9600, false}, {B19200, false}, {B115200, false}, {B57600, true}};
    uint8_t seq = 0x21;
    for (const auto &c : cases) {
        setSpeed(fd, c.speed);
        std::vector<uint8_t> req = requestFrame(seq++, 90, "1");
        ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        Reply r = parseReply(readReply(fd, 600));
        EXPECT_EQ(r.frame && r.checksumOk, c.answered) << "speed constant " << c.speed;
    }
    ::close(fd);
    EXPECT_EQ(emu.stop(), 0);
}

TEST(Pty, WrongOptionsAreRefused) {
    const std::vector<std::vector<std::string>> bad{
        {"--fault=nak"}, {"--fault"}, {"--fault", "nak:300"}, {"--random-faults", "1:2"},
        {"--random-faults", "1"}, {"--random-faults", ":0.5"}, {"--link"}, {"--bogus"},
        {"--speed"}, {"--speed", "9601"}, {"--speed", "fast"}, {"--speed", "-9600"}, {"--speed", "4294976896"}};
    for (const auto &args : bad) {
        FpemuProcess emu(args);
        EXPECT_EQ(emu.stop(false), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
}

}  // namespace
}  // namespace fpemu::test
#endif  // FPEMU_PATH
