// SPDX-License-Identifier: MIT
// The driver on a port behind a network server, through its exported
// functions: fpemu listening on TCP, ser2net in front of fpemu's terminal
// (raw and RFC 2217), and servers that refuse, never answer, never accept
// or go away. Loopback only; every case bounded by a hang guard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "fpdriver.h"
#include "net_support.h"
#include "../support/temp_folder.h"
#include "one_cycle_log.h"
#include "platform/serial.h"
#include "state.h"

namespace fptest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 7;

struct Outcome {
    uint32_t errorWord = 0xFFFFFFFF;
    std::string reply;
};
Outcome last;
void keep(RetData *r) {
    last.errorWord = r->ErrorWord;
    last.reply = r->ReplyText ? r->ReplyText : "";
}

Outcome exchange(int32_t cmd, const char *data = "") {
    last = Outcome{};
    EXPECT_EQ(SendCmdCbk(keep, 0, cmd, data), 0);
    return last;
}

class NetworkPort : public ::testing::Test {
protected:
    void SetUp() override {
        fp::resetDriverState();
    }
    void TearDown() override {
        CloseFPport();
        ::unsetenv("FPDRIVER_COM7");
    }
    int open(const std::string &url, int speed = 19200) {
        ::setenv("FPDRIVER_COM7", url.c_str(), 1);
        return InitFPport(kCom, speed);
    }
    std::string fpemu = EnvOr("FPEMU", FP_FPEMU);
    TempFolder scratch{"fp_net"};
    const fs::path dir = scratch.path();
};

TEST_F(NetworkPort, FpemuOnTcpWithFaultsThenGoneThenBack) {
    std::string address;
    {
        EmulatorProcess printer(fpemu, {"--tcp", "127.0.0.1:0", "--fault", "busy:90:1", "--fault", "split:62:1",
                                        "--fault", "nak:62:2"});
        address = printer.path();
        const std::string url = "socket://" + address;
        ASSERT_NE(open(url), -1);

        Outcome o = exchange(90);  // after three filler bytes
        EXPECT_EQ(o.errorWord & 0x07000000u, 0u);
        EXPECT_NE(o.reply.find("KL4470M"), std::string::npos) << o.reply;
        EXPECT_EQ(exchange(62).errorWord & ErrChecksum, 0u);  // in three pieces
        EXPECT_EQ(exchange(62).errorWord & 0x07000000u, static_cast<uint32_t>(ErrNak));
        EXPECT_EQ(exchange(62).errorWord & 0x07000000u, 0u);

        // Held while open: a second opening of the same server is refused.
        EXPECT_EQ(fp::platform::netSerialOps().open(url.c_str()), fp::platform::kInvalidHandle);
        EXPECT_EQ(fp::platform::lastOpenError(), fp::platform::OpenError::Busy);
    }  // the printer goes away (SIGTERM; its socket closes)

    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(exchange(62).errorWord, static_cast<uint32_t>(ErrTimeout));
        EXPECT_LT(SecondsSince(start), 2.0) << "a dropped connection must not wait out the silence";
    }

    // Back on the same address: InitFPport connects again.
    EmulatorProcess again(fpemu, {"--tcp", address});
    ASSERT_NE(open("socket://" + address), -1);
    EXPECT_EQ(exchange(62).errorWord & 0x07000000u, 0u);
}

TEST_F(NetworkPort, RefusedConnectionFailsTheOpening) {
    for (const char *scheme : {"socket://", "rfc2217://"}) {
        const auto start = Clock::now();
        EXPECT_EQ(open(scheme + std::string("127.0.0.1:") + std::to_string(FreePort())), -1) << scheme;
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_EQ(GetOpenError(), FP_OPEN_REFUSED) << scheme;
    }
}

TEST_F(NetworkPort, MalformedAddressesAreRefused) {
    for (const char *url : {"socket://127.0.0.1", "socket://:4000", "socket://127.0.0.1:0", "socket://127.0.0.1:70000",
                            "rfc2217://127.0.0.1:4000?logging=debug", "socket://[::1:4000", "telnet://127.0.0.1:4000"}) {
        EXPECT_EQ(fp::platform::netSerialOps().open(url), fp::platform::kInvalidHandle) << url;
        EXPECT_EQ(open(url), -1) << url;
        // An unknown scheme is no network address at all: a device path.
        const bool network = std::string(url).rfind("telnet://", 0) != 0;
        EXPECT_EQ(GetOpenError(), network ? FP_OPEN_BAD_ADDRESS : FP_OPEN_MISSING) << url;
    }
}

// A server whose accept queue is full leaves the connection unanswered: the
// opening gives up within its bound.
TEST_F(NetworkPort, HostThatNeverAcceptsFailsTheOpeningInTime) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    const uint16_t port = BoundPort(listener);
    // Fill the queue: connections that complete until one no longer does.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to = Loopback(port);
        ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
        fillers.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto start = Clock::now();
    EXPECT_EQ(open("socket://127.0.0.1:" + std::to_string(port)), -1);
    const double took = SecondsSince(start);
    EXPECT_GT(took, 1.0) << "the queue was not full: the connection was answered";
    EXPECT_LT(took, 6.0);
    EXPECT_EQ(GetOpenError(), FP_OPEN_NO_ANSWER);
    for (int s : fillers) ::close(s);
    ::close(listener);
}

TEST_F(NetworkPort, ServerThatNeverAnswersEndsInTimeout) {
    SilentServer server;
    const auto start = Clock::now();
    ASSERT_NE(open("socket://127.0.0.1:" + std::to_string(server.port())), -1);
    EXPECT_EQ(exchange(62).errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_GE(server.received(), 10u);  // the frame went out
}

// rfc2217:// in front of a server that speaks no Telnet (a silent one, or the
// printer itself on raw TCP): the opening is refused within its bound, rather
// than a run going on with the negotiation taken for the printer's bytes.
TEST_F(NetworkPort, Rfc2217ToAPlainTcpServerIsRefused) {
    SilentServer silent;
    EmulatorProcess printer(fpemu, {"--tcp", "127.0.0.1:0"});
    for (const std::string &address : {"127.0.0.1:" + std::to_string(silent.port()), printer.path()}) {
        SCOPED_TRACE(address);
        const auto start = Clock::now();
        EXPECT_EQ(open("rfc2217://" + address), -1);
        EXPECT_EQ(GetOpenError(), FP_OPEN_NOT_SERIAL);
        EXPECT_LT(SecondsSince(start), 5.0);
    }
}

// A gateway or a rack keeps many network printers open at once, one driver
// context each: every connection is its port's own, however many there are.
TEST_F(NetworkPort, ManyNetworkPortsOpenAtOnce) {
    constexpr int kPorts = 40, kFirstCom = 100;
    struct Server {
        int listener = -1, client = -1;
        FPContext context = nullptr;
        std::string var;
    };
    std::vector<Server> servers(kPorts);
    for (int i = 0; i < kPorts; ++i) {
        Server &sv = servers[static_cast<size_t>(i)];
        sv.listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        ASSERT_EQ(::bind(sv.listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(sv.listener, 1), 0);
        sv.var = "FPDRIVER_COM" + std::to_string(kFirstCom + i);
        ::setenv(sv.var.c_str(), ("socket://127.0.0.1:" + std::to_string(BoundPort(sv.listener))).c_str(), 1);
        sv.context = FPCreateContext();
        ASSERT_NE(sv.context, nullptr);
        FPSelectContext(sv.context);
        EXPECT_GT(InitFPport(kFirstCom + i, 19200), 2) << "port " << i << ": " << OpenErrorText(GetOpenError());
        SetFastEnd(1);
        FPSelectContext(nullptr);
    }
    // Each server NAKs every frame it gets, so an exchange's result shows
    // that its request reached its own server and the answer came back.
    for (Server &sv : servers) {
        pollfd p{sv.listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        sv.client = ::accept(sv.listener, nullptr, nullptr);
        ASSERT_GE(sv.client, 0);
    }
    std::atomic<bool> stop{false};
    std::vector<size_t> frames(kPorts);
    std::thread printers([&] {
        while (!stop) {
            std::vector<pollfd> p;
            for (const Server &sv : servers) p.push_back({sv.client, POLLIN, 0});
            if (::poll(p.data(), p.size(), 50) <= 0) continue;
            for (size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                uint8_t buf[256];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                for (ssize_t k = 0; k < n; ++k)
                    if (buf[k] == 0x03) {
                        ++frames[i];
                        (void)!::write(p[i].fd, "\x15", 1);
                    }
            }
        }
    });
    for (int round = 0; round < 2; ++round)
        for (const Server &sv : servers) {
            FPSelectContext(sv.context);
            EXPECT_EQ(exchange(62).errorWord, static_cast<uint32_t>(ErrNak));
            FPSelectContext(nullptr);
        }
    stop = true;
    printers.join();
    for (int i = 0; i < kPorts; ++i) {
        Server &sv = servers[static_cast<size_t>(i)];
        EXPECT_EQ(frames[static_cast<size_t>(i)], 2u) << "server " << i;
        FPSelectContext(sv.context);
        EXPECT_EQ(CloseFPport(), 1);
        FPSelectContext(nullptr);
        EXPECT_EQ(FPDestroyContext(sv.context), 1);
        ::unsetenv(sv.var.c_str());
        ::close(sv.client);
        ::close(sv.listener);
    }
}

// ser2net in front of fpemu's terminal: exchanges both ways; over RFC 2217
// the speed asked for is the one the terminal's server side reports; the
// server killed, the next exchanges end at once.
TEST_F(NetworkPort, Ser2netRawAndRfc2217) {
    const std::string emuLog = (dir / "fpemu.err").string();
    EmulatorProcess printer(fpemu, {"--verbose"}, emuLog);
    Ser2net server(printer.path(), dir.string());
    auto lastSpeed = [&] {
        const std::string text = ReadFile(emuLog);
        static const std::regex line("fpemu line (\\d+)\n");
        std::string speed;
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) speed = (*it)[1];
        return speed;
    };

    struct Case {
        std::string url;
        int speed;
        const char *onTerminal;  // raw TCP leaves the server's own setting
    };
    const Case cases[] = {
        {server.rawUrl(), 9600, "19200"},
        {server.rfc2217Url(), 57600, "57600"},
        {server.rfc2217Url(), 115200, "115200"},
        {server.rfc2217Url(), 9600, "9600"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url + " at " + std::to_string(c.speed));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // ser2net lets the terminal go after a disconnect
        ASSERT_NE(open(c.url, c.speed), -1);
        const Outcome o = exchange(90);
        EXPECT_EQ(o.errorWord & 0x07000000u, 0u);
        EXPECT_NE(o.reply.find("KL4470M"), std::string::npos);
        EXPECT_EQ(exchange(62).errorWord & 0x07000000u, 0u);
        EXPECT_EQ(lastSpeed(), c.onTerminal);
        CloseFPport();
    }

    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_NE(open(server.rfc2217Url(), 19200), -1);
    EXPECT_EQ(exchange(62).errorWord & 0x07000000u, 0u);
    server.Kill();
    const auto start = Clock::now();
    EXPECT_EQ(exchange(62).errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(exchange(62).errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_LT(SecondsSince(start), 2.0);
}

}  // namespace
}  // namespace fptest
