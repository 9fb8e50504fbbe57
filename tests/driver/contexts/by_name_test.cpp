// SPDX-License-Identifier: MIT
// Ports opened by name on eight threads at once - a COM name, a device path,
// a raw TCP server and an RFC 2217 one - with the environment left as it
// was; and one thread's exchange cancelled by another, or by a signal
// handler, in the middle of a flood of busy bytes.
#if !defined(_WIN32)
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/temp_folder.h"
#include "../driver_test_support.h"
#include "../pty_support.h"
#include "net_support.h"

extern char **environ;

namespace fptest {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> environment() {
    std::vector<std::string> all;
    for (char **e = environ; *e; ++e) all.emplace_back(*e);
    return all;
}

// Waits until <done> holds or <seconds> have passed; whether it held.
template <class Done>
bool waitFor(Done done, double seconds) {
    const auto start = Clock::now();
    while (!done()) {
        if (SecondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A printer behind a loopback TCP port: each client is answered by a
// responder of its own (a socket reads and writes as a terminal's master).
class TcpResponder {
public:
    explicit TcpResponder(PtyResponder::AnswerFn answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0)
            throw std::runtime_error("listen");
        port_ = BoundPort(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpResponder() {
        stop_ = true;
        thread_.join();
        for (auto &r : responders_) r->stop();
        for (int c : clients_) ::close(c);
        ::close(listener_);
    }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            clients_.push_back(c);
            responders_.push_back(std::make_unique<PtyResponder>(c, answer_));
        }
    }
    PtyResponder::AnswerFn answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
    std::vector<std::unique_ptr<PtyResponder>> responders_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    int32_t userParam;
    uint32_t errorWord;
    std::string reply;
};
thread_local std::vector<Outcome> *sink = nullptr;
void FPCALLBACK keep(RetData *r) { sink->push_back({r->UserParam, r->ErrorWord, r->ReplyText ? r->ReplyText : ""}); }

constexpr uint32_t kLinkBits = ErrChecksum | ErrNak | ErrTimeout;

PtyResponder::AnswerFn markedBy(int i) {
    return [i](const PtyResponder::Request &r) {
        return replyFrame("P" + std::to_string(i) + "," + r.data, kQuietStatus, r.seq, r.cmd);
    };
}

TEST(OpenByName, EightThreadsOpenEveryKindOfNameAtOnce) {
    constexpr int kThreads = 8, kRounds = 3, kEach = 30;
    const fptest::TempFolder scratch("fp_by_name");
    const std::string dir = scratch.str();

    // The printers, and the one variable the COM names need, before any
    // thread starts.
    struct Printer {
        std::unique_ptr<Pty> pty;
        std::unique_ptr<PtyResponder> responder;
        std::unique_ptr<TcpResponder> tcp;
        std::unique_ptr<Ser2net> ser2net;
        std::string name;
    };
    std::vector<Printer> printers(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        Printer &p = printers[static_cast<size_t>(i)];
        const int kind = i % 4;
        if (kind == 2) {
            p.tcp = std::make_unique<TcpResponder>(markedBy(i));
            p.name = p.tcp->url();
            continue;
        }
        p.pty = kind == 0 ? std::make_unique<Pty>(70 + i) : std::make_unique<Pty>();
        ASSERT_TRUE(p.pty->ok());
        p.responder = std::make_unique<PtyResponder>(p.pty->master(), markedBy(i));
        if (kind == 0) p.name = "COM" + std::to_string(70 + i);
        if (kind == 1) p.name = p.pty->slavePath();
        if (kind == 3) {
            const std::string own = std::string(dir) + "/" + std::to_string(i);
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            p.ser2net = std::make_unique<Ser2net>(p.pty->slavePath(), own);
            p.name = p.ser2net->rfc2217Url();
        }
    }
    const std::vector<std::string> before = environment();

    std::vector<std::vector<Outcome>> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const FPContext c = FPCreateContext();
            FPSelectContext(c);
            sink = &results[static_cast<size_t>(i)];
            SetFastEnd(1);
            const std::string &name = printers[static_cast<size_t>(i)].name;
            // All openings at once, as near as threads start.
            ++ready;
            waitFor([&] { return ready == kThreads; }, 10);
            for (int round = 0; round < kRounds; ++round) {
                // ser2net lets its terminal go a moment after a disconnect.
                if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
                const int h = OpenFPport(name.c_str(), 19200);
                EXPECT_NE(h, -1) << name << ": " << OpenErrorText(GetOpenError());
                if (h == -1) break;
                for (int n = 0; n < kEach; ++n) {
                    const std::string data = std::to_string(round * kEach + n);
                    EXPECT_EQ(SendCmdCbk(keep, round * kEach + n, FP_CMD_PRINT_NONFISCAL_TEXT, data.c_str()), 0);
                }
                EXPECT_EQ(CloseFPport(), 1);
            }
            sink = nullptr;
            FPSelectContext(nullptr);
            EXPECT_EQ(FPDestroyContext(c), 1);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(environment(), before) << "no variable written";

    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(printers[static_cast<size_t>(i)].name);
        const auto &got = results[static_cast<size_t>(i)];
        ASSERT_EQ(got.size(), static_cast<size_t>(kRounds * kEach));
        for (size_t n = 0; n < got.size(); ++n) {
            ASSERT_EQ(got[n].errorWord & kLinkBits, 0u) << n;
            ASSERT_EQ(got[n].reply, "P" + std::to_string(i) + "," + std::to_string(n));
        }
    }
    printers.clear();
}

// ---- cancelling another thread's exchange ---------------------------------

enum class CancelFrom {
    OtherThread,    // FPCancelContext(its context) from a thread on another one
    DefaultByNull,  // FPCancelContext(NULL) for the default context, from a thread on a created one
    SignalHandler,  // FPCancelContext in a signal handler run on the exchanging thread
};

std::atomic<FPContext> signalTarget{nullptr};
std::atomic<int> signalAnswer{-1};  // lock-free: written in the handler, read by the test's thread
void onSignal(int) {
    const int saved = errno;
    signalAnswer = FPCancelContext(signalTarget.load());
    errno = saved;
}

// A printer that answers GetStatus with 16h every 2 ms and no reply, until
// the next request; any other request it answers at once.
class FloodingPrinter {
public:
    FloodingPrinter() {
        flooder_ = std::thread([this] {
            const uint8_t syn = 0x16;
            while (!stop_) {
                if (flooding_) (void)!::write(pty_.master(), &syn, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~FloodingPrinter() {
        stop_ = true;
        flooder_.join();
        responder_.stop();
    }
    bool ok() const { return pty_.ok(); }
    const std::string &path() const { return pty_.slavePath(); }
    void calm() { flooding_ = false; }

private:
    Pty pty_;
    std::atomic<bool> flooding_{false}, stop_{false};
    PtyResponder responder_{pty_.master(), [this](const PtyResponder::Request &r) {
                                flooding_ = r.cmd == FP_CMD_GET_STATUS;
                                if (flooding_) return std::vector<uint8_t>{};
                                return replyFrame("P," + r.data, kQuietStatus, r.seq, r.cmd);
                            }};
    std::thread flooder_;
};

class CancelDuringFlood : public ::testing::TestWithParam<CancelFrom> {};

TEST_P(CancelDuringFlood, EndsTheWaitAndTheNextCommandWorks) {
    fp::platform::clockUseVirtual(false);
    FloodingPrinter printer;
    ASSERT_TRUE(printer.ok());
    const CancelFrom from = GetParam();
    const FPContext target = from == CancelFrom::DefaultByNull ? nullptr : FPCreateContext();
    fp::DriverState &state = target ? *reinterpret_cast<fp::DriverState *>(target) : fp::defaultContext;

    std::atomic<int> fillerLines{0};
    std::atomic<bool> cancelledLine{false}, done{false};
    Clock::time_point returnedAt{};  // the cancelled command's return, read after the join
    std::vector<Outcome> results;
    int idleAnswer = -1;
    struct Seen {
        std::atomic<int> *filler;
        std::atomic<bool> *cancelled;
    } seen{&fillerLines, &cancelledLine};
    std::thread exchanging([&] {
        FPSelectContext(target);
        sink = &results;
        FPSetTraceHandler(
            [](void *user, const char *line) {
                auto *s = static_cast<Seen *>(user);
                const std::string l = line;
                if (l.find(" filler") != std::string::npos) ++*s->filler;
                if (l.find(" stop cancelled") != std::string::npos) *s->cancelled = true;
            },
            &seen);
        EXPECT_GT(OpenFPport(printer.path().c_str(), 115200), 2);
        EXPECT_EQ(GetStatus(nullptr, keep, 1, 0), 0);
        returnedAt = Clock::now();
        // Nothing waits now: a cancel changes nothing, the next exchange runs.
        idleAnswer = FPCancelContext(target);
        EXPECT_EQ(PrintNonfiscalText(nullptr, keep, 2, "next"), 0);
        CloseFPport();
        FPSetTraceHandler(nullptr, nullptr);
        sink = nullptr;
        FPSelectContext(nullptr);
        done = true;
    });

    // Well inside the flood: waiting, and busy bytes read and traced.
    const bool flooded = waitFor([&] { return state.Waiting.raised.load() && fillerLines >= 5; }, 10);
    EXPECT_TRUE(flooded);
    const auto cancelledAt = Clock::now();
    if (flooded) switch (from) {
        case CancelFrom::OtherThread:
            EXPECT_EQ(FPCancelContext(target), 1);
            break;
        case CancelFrom::DefaultByNull: {
            const FPContext mine = FPCreateContext();
            FPSelectContext(mine);
            EXPECT_EQ(FPCancelContext(nullptr), 1);
            FPSelectContext(nullptr);
            FPDestroyContext(mine);
            break;
        }
        case CancelFrom::SignalHandler: {
            signalTarget = target;
            signalAnswer = -1;
            struct sigaction action {}, previous{};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
            ASSERT_EQ(::pthread_kill(exchanging.native_handle(), SIGUSR1), 0);
            EXPECT_TRUE(waitFor([&] { return signalAnswer != -1; }, 10));
            EXPECT_EQ(signalAnswer, 1);
            ::sigaction(SIGUSR1, &previous, nullptr);
            break;
        }
    }
    // The exchange's own bound is one read time-out; this deadline only
    // keeps a fault from hanging the run (calm: silence then ends it).
    if (!waitFor([&] { return done.load(); }, 30)) {
        ADD_FAILURE() << "the cancelled exchange did not end";
        printer.calm();
    }
    exchanging.join();
    // Shown, not judged: how long the cancelled command took to return.
    const double ms = std::chrono::duration<double, std::milli>(returnedAt - cancelledAt).count();
    ::testing::Test::RecordProperty("cancel_to_return_ms", std::to_string(ms));

    EXPECT_TRUE(cancelledLine) << "the wait ended by the cancel, not by a bound";
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].userParam, 1);
    EXPECT_EQ(results[0].errorWord & kLinkBits, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(idleAnswer, 0);
    EXPECT_EQ(results[1].userParam, 2);
    EXPECT_EQ(results[1].errorWord & kLinkBits, 0u);
    EXPECT_EQ(results[1].reply, "P,next");
    if (target) {
        EXPECT_EQ(FPDestroyContext(target), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(From, CancelDuringFlood,
                         ::testing::Values(CancelFrom::OtherThread, CancelFrom::DefaultByNull, CancelFrom::SignalHandler),
                         [](const ::testing::TestParamInfo<CancelFrom> &info) {
                             switch (info.param) {
                                 case CancelFrom::OtherThread: return std::string("OtherThread");
                                 case CancelFrom::DefaultByNull: return std::string("DefaultByNull");
                                 case CancelFrom::SignalHandler: return std::string("SignalHandler");
                             }
                             return std::string("?");
                         });

}  // namespace
}  // namespace fptest
#endif
