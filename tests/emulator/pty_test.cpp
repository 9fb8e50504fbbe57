// SPDX-License-Identifier: MIT
// fpemu on a real pseudo-terminal, spoken to with plain reads and writes.
#ifdef FPEMU_PATH
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <tuple>
#include <cstring>

#include <sys/wait.h>

#include "fpdriver.h"
#include "frames.h"
#include "spawn.h"
#include "../support/bounded_wait.h"
#include "../support/temp_folder.h"

namespace fpemu::test {
namespace {

// Reads until a reply frame's 03h or a NAK, until the line stays quiet, or
// (a line that never stops talking) for at most 30 s.
std::vector<uint8_t> readReply(int fd, int quietMs = 5000) {
    std::vector<uint8_t> got;
    uint8_t buf[256];
    struct pollfd p {fd, POLLIN, 0};
    const fptest::Deadline deadline(std::chrono::seconds(30));
    while (!deadline.passed() && poll(&p, 1, quietMs) == 1) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        if (got.back() == 0x03 || got.back() == 0x15) break;
    }
    return got;
}

// A name in the test's own folder.
std::string tempLink(const fptest::TempFolder &folder, const char *name) { return (folder / name).string(); }

TEST(Pty, AnswersThroughTheLinkAndCleansUp) {
    const fptest::TempFolder scratch("fpemu_pty");
    std::string link = tempLink(scratch, "fpemu-link");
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
    const fptest::Deadline deadline(std::chrono::seconds(30));
    while ((got.empty() || got.back() != 0x03) && !deadline.passed() && poll(&p, 1, 5000) == 1) {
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
        {"--link", ""}, {"--fault", "garbage:1:1:4000000000"}, {"--fault", "busy:*:0:0xFFFFFFFF"},
        {"--random-faults", "4294967296:0.5"}, {"--random-faults", "-1:0.5"},
        {"--random-faults", "99999999999999999999:0.5"},
        {"--speed"}, {"--speed", "9601"}, {"--speed", "fast"}, {"--speed", "-9600"}, {"--speed", "4294976896"}};
    for (const auto &args : bad) {
        FpemuProcess emu(args);
        EXPECT_EQ(emu.stop(false), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
}

// Whatever stands at the link's name that is not a symlink is left alone,
// and fpemu says why it will not start.
TEST(Pty, LinkNeverReplacesAFileOrADirectory) {
    const fptest::TempFolder scratch("fpemu_pty");
    const std::string base = tempLink(scratch, "fpemu-target");
    const std::string file = base + ".file", dir = base + ".dir";
    {
        std::FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("precious", f);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const std::string &target : {file, dir}) {
        FpemuProcess emu({"--link", target});
        EXPECT_TRUE(emu.path().empty()) << target;
        EXPECT_EQ(emu.stop(false), 2) << target;
    }
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::FILE *f = std::fopen(file.c_str(), "r");
    char text[16] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 8u);
    std::fclose(f);
    EXPECT_STREQ(text, "precious");
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}

// A stale link from an earlier run is taken over; every signal that ends a
// session removes the link on the way out.
TEST(Pty, EndingSignalsRemoveTheLink) {
    const fptest::TempFolder scratch("fpemu_pty");
    for (int sig : {SIGHUP, SIGQUIT, SIGTERM, SIGINT}) {
        const std::string link = tempLink(scratch, "fpemu-sig");
        ASSERT_EQ(symlink("/nonexistent/stale", link.c_str()), 0);
        FpemuProcess emu({"--link", link});
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << strsignal(sig);
        EXPECT_EQ(emu.path(), target);
        kill(emu.pid(), sig);
        EXPECT_EQ(emu.stop(false), 0) << strsignal(sig);
        struct stat st;
        EXPECT_NE(lstat(link.c_str(), &st), 0) << strsignal(sig) << ": the link is left behind";
        ::unlink(link.c_str());
    }
}

// The host's end of either attachment: the pseudo-terminal's slave side, or
// a TCP connection to the address fpemu --tcp prints.
int openLine(const FpemuProcess &emu, bool tcp) {
    if (!tcp) return ::open(emu.path().c_str(), O_RDWR | O_NOCTTY);
    const std::string address = emu.path();
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Everything that comes within <ms>.
std::vector<uint8_t> readFor(int fd, int ms) {
    std::vector<uint8_t> got;
    uint8_t buf[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
            if (n == 0) break;
        }
    }
    return got;
}

// One fault engine behind both attachments: each fault does on a TCP
// connection what it does on the pseudo-terminal.
struct AttachedFault {
    const char *name;
    const char *rule;  // on code 70
    void (*check)(const std::vector<uint8_t> &got);
};

void PrintTo(const AttachedFault &f, std::ostream *os) { *os << f.name; }

class EitherAttachment : public ::testing::TestWithParam<std::tuple<AttachedFault, bool>> {};

TEST_P(EitherAttachment, CarriesOutTheFaultThenAnswersTheNextRequest) {
    const auto &[fault, tcp] = GetParam();
    std::vector<std::string> args{"--fault", fault.rule};
    if (tcp) args.insert(args.begin(), {"--tcp", "127.0.0.1:0"});
    FpemuProcess emu(args);
    const int fd = openLine(emu, tcp);
    ASSERT_GE(fd, 0) << emu.path();
    const std::vector<uint8_t> req = requestFrame(0x21, 70, "10.00");
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    fault.check(readFor(fd, 400));

    // The host writes again: a flood ends, and the next request is answered.
    const std::vector<uint8_t> next = requestFrame(0x22, 99, "");
    ASSERT_EQ(::write(fd, next.data(), next.size()), static_cast<ssize_t>(next.size()));
    std::vector<uint8_t> reply = readReply(fd);
    while (!reply.empty() && reply.front() == 0x16) reply.erase(reply.begin());
    const Reply r = parseReply(reply);
    EXPECT_TRUE(r.frame && r.checksumOk);
    EXPECT_EQ(r.cmd, 99);
    ::close(fd);
    EXPECT_EQ(emu.stop(), 0);
}

std::vector<uint8_t> withoutFiller(std::vector<uint8_t> b) {
    b.erase(std::remove(b.begin(), b.end(), uint8_t{0x16}), b.end());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EitherAttachment,
    ::testing::Combine(
        ::testing::Values(
            AttachedFault{"flood", "flood:70:1:20",
                          [](const std::vector<uint8_t> &got) {
                              EXPECT_GE(got.size(), 8u);  // about 20 in 400 ms
                              for (uint8_t b : got) EXPECT_EQ(b, 0x16);
                          }},
            AttachedFault{"nak", "nak:70:1",
                          [](const std::vector<uint8_t> &got) { EXPECT_EQ(got, std::vector<uint8_t>{0x15}); }},
            AttachedFault{"silence", "silence:70:1",
                          [](const std::vector<uint8_t> &got) { EXPECT_TRUE(got.empty()); }},
            AttachedFault{"busy", "busy:70:1:3",
                          [](const std::vector<uint8_t> &got) {
                              ASSERT_GE(got.size(), 4u);
                              EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t{0x16}), 3);
                              const Reply r = parseReply(withoutFiller(got));
                              EXPECT_TRUE(r.frame && r.checksumOk);
                          }},
            AttachedFault{"bad_checksum", "bad-checksum:70:1",
                          [](const std::vector<uint8_t> &got) {
                              const Reply r = parseReply(got);
                              EXPECT_TRUE(r.frame);
                              EXPECT_FALSE(r.checksumOk);
                          }},
            AttachedFault{"garbage", "garbage:70:1:16",
                          [](const std::vector<uint8_t> &got) {
                              EXPECT_EQ(got.size(), 16u);
                              EXPECT_FALSE(parseReply(got).frame);
                          }},
            AttachedFault{"split", "split:70:1:100",
                          [](const std::vector<uint8_t> &got) {
                              const Reply r = parseReply(got);
                              EXPECT_TRUE(r.frame && r.checksumOk);
                          }}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_tcp" : "_pty");
    });

// A host killed in the middle of an exchange leaves no lock behind: the next
// opening of the port succeeds.
TEST(Pty, APortWhoseHolderWasKilledOpensAgain) {
    FpemuProcess emu({"--fault", "late:62:1:3000"});
    ::setenv("FPDRIVER_COM9", emu.path().c_str(), 1);
    const pid_t holder = fork();
    if (holder == 0) {
        if (InitFPport(9, 19200) == -1) _exit(3);
        GetDateTime(nullptr, [](RetData *) {}, 0);  // waits for the late reply
        _exit(0);
    }
    poll(nullptr, 0, 500);  // inside the exchange
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    int handle = -1;
    for (int i = 0; i < 30 && handle == -1; ++i) {  // fpemu looks once a second
        handle = InitFPport(9, 19200);
        if (handle == -1) poll(nullptr, 0, 100);
    }
    EXPECT_NE(handle, -1) << OpenErrorText(GetOpenError());
    CloseFPport();
    ::unsetenv("FPDRIVER_COM9");
    EXPECT_EQ(emu.stop(), 0);
}

// Lines of <path> that name the system call <call>.
int callsIn(const std::string &path, const std::string &call) {
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char line[512];
    int n = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, (call + "(").c_str())) ++n;
    std::fclose(f);
    return n;
}

// While the driver holds the port, fpemu looks at the terminal's exclusive
// mode (a failing flock each time) a few times an exchange, not on every
// paced byte it wakes for. Counted with strace attached to the emulator.
TEST(Pty, ExclusiveModeIsNotLookedAtForEveryByte) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
    FpemuProcess emu({"--pace"});
    const fptest::TempFolder scratch("fpemu_pty");
    const std::string trace = tempLink(scratch, "fpemu-strace.txt");
    const pid_t tracer = fork();
    if (tracer == 0) {
        const std::string pid = std::to_string(emu.pid());
        execl("/usr/bin/strace", "strace", "-qq", "-e", "trace=flock", "-o", trace.c_str(), "-p", pid.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    auto traced = [&] {
        std::FILE *f = std::fopen(("/proc/" + std::to_string(emu.pid()) + "/status").c_str(), "r");
        if (!f) return false;
        char line[256];
        int tracerPid = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "TracerPid: %d", &tracerPid) == 1) break;
        std::fclose(f);
        return tracerPid != 0;
    };
    bool attached = false;
    for (int i = 0; i < 100 && !(attached = traced()); ++i) poll(nullptr, 0, 50);
    if (!attached) {
        kill(tracer, SIGKILL);
        waitpid(tracer, nullptr, 0);
        GTEST_SKIP() << "strace cannot attach here";
    }

    ::setenv("FPDRIVER_COM9", emu.path().c_str(), 1);
    ASSERT_NE(InitFPport(9, 19200), -1) << OpenErrorText(GetOpenError());
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int kExchanges = 6;
    for (int i = 0; i < kExchanges; ++i) GetDateTime(nullptr, [](RetData *) {}, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CloseFPport();
    ::unsetenv("FPDRIVER_COM9");

    kill(tracer, SIGINT);  // detaches and writes out what it has
    int status = 0;
    for (int i = 0; i < 500 && waitpid(tracer, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 10);
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, WNOHANG);
    const int looks = callsIn(trace, "flock");
    std::remove(trace.c_str());
    ASSERT_GE(looks, 0);
    // At most one look per 20 ms of traffic, and one a second while the line
    // is quiet: a few an exchange. A look per paced byte was over 20.
    EXPECT_LE(looks, 4 * kExchanges + static_cast<int>(seconds) + 2) << seconds << " s";
    EXPECT_EQ(emu.stop(), 0);
}

long residentKiB(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// A host that writes valid frames as fast as it can and never reads: the
// emulator keeps no history and a bounded output queue. With a history kept,
// 12 s of it took the emulator from 20 MiB to 200 MiB; the bound here is
// 4 MiB over the RSS after the first of 10 s.
TEST(Pty, MemoryStaysFlatUnderAFloodOfFrames) {
    FpemuProcess emu({});
    int fd = ::open(emu.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> batch;
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> f = requestFrame(static_cast<uint8_t>(0x20 + i % 95), 62, "");
        batch.insert(batch.end(), f.begin(), f.end());
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long baseline = -1;
    size_t frames = 0;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        ssize_t n = ::write(fd, batch.data(), batch.size());
        if (n == static_cast<ssize_t>(batch.size())) frames += 200;
        else poll(nullptr, 0, 1);  // the emulator is behind; a partial frame is dropped
        if (baseline < 0 && Clock::now() - start > std::chrono::seconds(1)) baseline = residentKiB(emu.pid());
    }
    const long end = residentKiB(emu.pid());
    ASSERT_GT(baseline, 0);
    EXPECT_GT(frames, 20000u) << "too few frames to show growth";
    EXPECT_LE(end, baseline + 4096) << "VmRSS " << baseline << " kB -> " << end << " kB after " << frames
                                     << " frames";
    ::close(fd);
    EXPECT_EQ(emu.stop(), 0);
}

}  // namespace
}  // namespace fpemu::test
#endif  // FPEMU_PATH
