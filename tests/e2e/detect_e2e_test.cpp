// SPDX-License-Identifier: MIT
// fprun --detect against printers on pseudo-terminals, in real time: two
// fpemu at their own speeds, a port another program holds, silent ports.
// Every COMn is pointed somewhere, so that no real /dev/ttyS* is probed.
// Takes about half a minute: a silent port costs four 3-second silences.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <regex>

#include "one_cycle_log.h"
#include "process_util.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;
using Clock = std::chrono::steady_clock;

// The bound a whole detection must keep, with every other port silent or missing.
constexpr auto kDetectBound = std::chrono::seconds(15);

// A pseudo-terminal nobody answers on. The slave stays open here too, so
// what the probes wrote can still be read from the master afterwards.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("posix_openpt");
        char name[PATH_MAX];
        if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("open slave");
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        ::close(slave_);
        ::close(master_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const std::string &path() const { return path_; }
    int slave() const { return slave_; }

    // Everything written to the port so far.
    std::string Written() {
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// How another program may hold a port: the driver's own way (a lock and
// exclusive mode), a lock alone, exclusive mode alone (which root passes).
enum Hold { kLock = 1, kExclusive = 2 };
void HoldPort(const Pty &pty, int how) {
    if (how & kLock) {
        ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
    }
    if (how & kExclusive) {
        ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);
    }
}

class Detect : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 20; ++n) Port(n, (dir_ / ("missing" + std::to_string(n))).string());
    }

    void Port(int n, const std::string &device) { ports_[n - 1] = device; }

    // Runs fprun with <args>; its output lands in out_ and err_.
    int Run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{EnvOr("FPRUN", "fprun")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"LC_ALL=C"};
        for (int n = 1; n <= 20; ++n) env.push_back("FPDRIVER_COM" + std::to_string(n) + "=" + ports_[n - 1]);
        const auto start = Clock::now();
        const int code = RunToEnd(argv, env, (dir_ / "out.txt").string(), (dir_ / "err.txt").string());
        took_ = Clock::now() - start;
        out_ = ReadFile((dir_ / "out.txt").string());
        err_ = ReadFile((dir_ / "err.txt").string());
        return code;
    }

    TempFolder scratch_{"fprun_detect"};
    const fs::path dir_ = scratch_.path();
    std::string ports_[20];
    std::string out_, err_;
    Clock::duration took_{};
};

TEST_F(Detect, FindsBothPrintersAtTheirSpeedsAndLeavesTheHeldPortAlone) {
    const std::string fpemu = EnvOr("FPEMU", "fpemu");
    EmulatorProcess slow(fpemu, {"--speed", "9600"});
    EmulatorProcess fast(fpemu, {"--speed", "115200"});
    Pty held;
    HoldPort(held, kLock | kExclusive);
    Port(2, slow.path());
    Port(3, held.path());
    Port(5, fast.path());

    EXPECT_EQ(Run({"--detect"}), 0) << err_;
    const std::string diag = " KL4470M 3\\.50 18-04-06 [^\\n]*\\n";
    EXPECT_TRUE(std::regex_match(out_, std::regex("COM2 " + slow.path() + " 9600" + diag + "COM5 " + fast.path() +
                                                  " 115200" + diag)))
        << out_;
    EXPECT_NE(err_.find("COM3 (" + held.path() + "): busy"), std::string::npos) << err_;
    EXPECT_EQ(held.Written(), "") << "a held port is not written to";
    EXPECT_LE(took_, kDetectBound);
}

TEST_F(Detect, TwentySilentPortsEachHearTheQueryAtFourSpeedsWithinTheBound) {
    std::vector<std::unique_ptr<Pty>> silent;
    for (int n = 1; n <= 20; ++n) {
        silent.push_back(std::make_unique<Pty>());
        Port(n, silent.back()->path());
    }
    EXPECT_EQ(Run({"--detect"}), 7);
    EXPECT_EQ(out_, "");
    EXPECT_NE(err_.find("no printer answered on 20 ports"), std::string::npos) << err_;
    EXPECT_LE(took_, kDetectBound);
    for (int n = 1; n <= 20; ++n) {
        // 01h opens each request and occurs nowhere else in it.
        const std::string written = silent[n - 1]->Written();
        EXPECT_EQ(std::count(written.begin(), written.end(), '\x01'), 4) << "COM" << n;
    }
}

// One named port: busy however it is held, and nothing is written to it.
TEST_F(Detect, APortHeldAnyWayIsBusy) {
    for (int how : {kLock | kExclusive, int{kLock}, int{kExclusive}}) {
        Pty held;
        HoldPort(held, how);
        Port(4, held.path());
        EXPECT_EQ(Run({"--detect", "--port", "COM4"}), 7) << how;
        EXPECT_NE(err_.find("COM4 (" + held.path() + "): busy"), std::string::npos) << how << ": " << err_;
        EXPECT_EQ(held.Written(), "") << how;
        EXPECT_EQ(out_, "");
    }
}

TEST_F(Detect, ANamedPortThatIsMissingIsSaidSo) {
    EXPECT_EQ(Run({"--detect", "--port", "COM6"}), 7);
    EXPECT_NE(err_.find("COM6 (" + ports_[5] + "): missing"), std::string::npos) << err_;
}

}  // namespace
