// SPDX-License-Identifier: MIT
// Several printers in one process: a driver context and a thread per printer,
// each against its own emulator on an in-memory port, each thread on its own
// virtual clock. Every printer answers with its own serial and tax numbers and
// shows its own fault, so a result that reached the wrong context, or a
// context disturbed by another, shows as a difference from the same printer
// driven alone. Built for ThreadSanitizer as well (the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../support/bounded_wait.h"
#include "../../support/temp_folder.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "../driver_test_support.h"
#include "../pty_support.h"
#endif

#include "emulator.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "platform/clock.h"
#include "state.h"

namespace {

struct PrinterSetup {
    const char *name;
    bool faulty;
    fpemu::FaultKind kind;
    uint32_t param;
    uint32_t taxWord;  // what a GetTaxNumber ends with (link bits and kErrNoPaper)
};

constexpr uint32_t kLinkBits = ErrChecksum | ErrNak | ErrTimeout;

// Faults on GetTaxNumber only; the other commands answer normally.
const PrinterSetup kPrinters[] = {
    {"clean", false, fpemu::FaultKind::Nak, 0, 0},
    {"nak", true, fpemu::FaultKind::Nak, 0, ErrNak},
    {"badsum", true, fpemu::FaultKind::BadChecksum, 0, ErrChecksum},
    {"cut", true, fpemu::FaultKind::EarlyEtx, 0, ErrChecksum},
    {"busy", true, fpemu::FaultKind::Busy, 3, 0},
    {"split", true, fpemu::FaultKind::Split, 40, 0},
    {"nopaper", true, fpemu::FaultKind::ErrorBits, ErrNoPaper, ErrNoPaper},
    // Past the wait: a timeout, and the reply arrives during the next
    // exchange, which must pass over it.
    {"late", true, fpemu::FaultKind::Late, 4000, ErrTimeout},
};
constexpr int kPrinterCount = sizeof kPrinters / sizeof kPrinters[0];

struct Outcome {
    int32_t cmd, userParam;
    uint32_t errorWord;
    std::string reply;
    const RetData *record;
    bool operator==(const Outcome &o) const {
        return cmd == o.cmd && userParam == o.userParam && errorWord == o.errorWord && reply == o.reply;
    }
};

thread_local std::vector<Outcome> *sink = nullptr;

void keep(const RetData *r) {
    sink->push_back({r->CmdCode, r->UserParam, r->ErrorWord, r->ReplyText ? r->ReplyText : "(null)", r});
}
void FPCALLBACK onResult(RetData *r) { keep(r); }

std::string serialOf(int i) { return "KL9000000" + std::to_string(i); }
std::string taxNumberOf(int i) { return "77700000000" + std::to_string(i); }

// Printer <i> on COM<20 + i>, driven through <exchanges> commands on the
// calling thread's current context: through the callback, through the
// thread's queue and through a window's queue in turn.
std::vector<Outcome> drive(int i, int exchanges) {
    fp::platform::clockUseThreadVirtual(true);
    const int com = 20 + i;
    fpemu::InProcessPrinter printer(com);
    printer.emulator.setKeepHistory(false);
    printer.emulator.state().serialNumber = serialOf(i);
    printer.emulator.state().taxNumber = taxNumberOf(i);
    const PrinterSetup &p = kPrinters[i];
    if (p.faulty) printer.emulator.addFault({p.kind, FP_CMD_GET_TAX_NUMBER, 0, p.param});

    std::vector<Outcome> out;
    out.reserve(static_cast<size_t>(exchanges));
    sink = &out;
    EXPECT_NE(InitFPport(com, 19200), -1);
    SetFastEnd(i % 2);
#if defined(_WIN32)
    const FPWindow window = nullptr;  // Windows posts only to real windows: the thread's queue twice
#else
    const FPWindow window = reinterpret_cast<FPWindow>(static_cast<uintptr_t>(0x5100 + i));
#endif
    FPMessage none{};
    EXPECT_EQ(FPPeekMessage(nullptr, &none), 0);  // also gives the thread its queue where the system keeps one
    for (int n = 0; n < exchanges; ++n) {
        FPMessage m{};
        switch (n % 3) {
            case 0:
                EXPECT_EQ(GetDiagnosticInfo(nullptr, onResult, n, 0), 0);
                break;
            case 1:
                EXPECT_EQ(GetTaxNumber(nullptr, nullptr, n), 0);  // to the thread's queue
                EXPECT_EQ(FPPeekMessage(nullptr, &m), 1);
                keep(reinterpret_cast<const RetData *>(m.lParam));
                break;
            case 2:
                EXPECT_EQ(GetStatus(window, nullptr, n, 0), 0);
                EXPECT_EQ(FPPeekMessage(window, &m), 1);
                keep(reinterpret_cast<const RetData *>(m.lParam));
                break;
        }
    }
    EXPECT_EQ(CloseFPport(), 1);
    sink = nullptr;
    fp::platform::clockUseThreadVirtual(false);
    return out;
}

// What each printer's results must look like, whoever else runs.
void checkOwnPrinter(int i, const std::vector<Outcome> &out, int exchanges) {
    SCOPED_TRACE(kPrinters[i].name);
    ASSERT_EQ(out.size(), static_cast<size_t>(exchanges));
    for (int n = 0; n < exchanges; ++n) {
        const Outcome &o = out[static_cast<size_t>(n)];
        ASSERT_EQ(o.userParam, n);
        ASSERT_EQ(o.record, out[0].record) << "one record per context";
        switch (n % 3) {
            case 0:
                ASSERT_EQ(o.errorWord & kLinkBits, 0u) << n;
                ASSERT_NE(o.reply.find(serialOf(i)), std::string::npos) << o.reply;
                break;
            case 1:
                ASSERT_EQ(o.errorWord & (kLinkBits | ErrNoPaper), kPrinters[i].taxWord) << n;
                if (kPrinters[i].taxWord == 0) {
                    ASSERT_EQ(o.reply, taxNumberOf(i));
                }
                break;
            case 2:
                ASSERT_EQ(o.errorWord & kLinkBits, 0u) << n;
                break;
        }
    }
}

constexpr int kExchanges = 3000;

TEST(Contexts, EightPrintersOnEightThreadsEachGetTheirOwnResults) {
    // Each printer alone first, one after another on the default context:
    // the results every context must reproduce exactly.
    std::vector<std::vector<Outcome>> alone(kPrinterCount);
    std::thread([&] {
        for (int i = 0; i < kPrinterCount; ++i) alone[static_cast<size_t>(i)] = drive(i, kExchanges);
    }).join();
    for (int i = 0; i < kPrinterCount; ++i) checkOwnPrinter(i, alone[static_cast<size_t>(i)], kExchanges);

    std::vector<FPContext> contexts(kPrinterCount);
    for (FPContext &c : contexts) ASSERT_NE(c = FPCreateContext(), nullptr);
    std::vector<std::vector<Outcome>> together(kPrinterCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPrinterCount; ++i)
        threads.emplace_back([&, i] {
            EXPECT_EQ(FPSelectContext(contexts[static_cast<size_t>(i)]), nullptr);
            together[static_cast<size_t>(i)] = drive(i, kExchanges);
            EXPECT_EQ(FPSelectContext(nullptr), contexts[static_cast<size_t>(i)]);
        });
    for (std::thread &t : threads) t.join();

    std::set<const RetData *> records;
    for (int i = 0; i < kPrinterCount; ++i) {
        const auto &got = together[static_cast<size_t>(i)];
        checkOwnPrinter(i, got, kExchanges);
        ASSERT_EQ(got.size(), alone[static_cast<size_t>(i)].size());
        for (size_t n = 0; n < got.size(); ++n)
            ASSERT_EQ(got[n], alone[static_cast<size_t>(i)][n]) << kPrinters[i].name << " exchange " << n;
        records.insert(got[0].record);
        EXPECT_NE(got[0].record, alone[static_cast<size_t>(i)][0].record) << "not the default context's record";
    }
    EXPECT_EQ(records.size(), static_cast<size_t>(kPrinterCount));
    for (FPContext c : contexts) EXPECT_EQ(FPDestroyContext(c), 1);
}

// A thread that never selects a context shares the default one with every
// other such thread, as a program of one printer expects.
TEST(Contexts, ThreadsThatSelectNothingShareTheDefaultContext) {
    fpemu::InProcessPrinter printer(30);
    fp::resetDriverState();
    ASSERT_NE(InitFPport(30, 19200), -1);
    std::vector<Outcome> mine, theirs;
    sink = &mine;
    ASSERT_EQ(GetTaxNumber(nullptr, onResult, 1), 0);
    std::thread([&] {
        sink = &theirs;
        // The callback this thread never stored, the port it never opened.
        EXPECT_EQ(SendCmdMsg(nullptr, 2, FP_CMD_GET_TAX_NUMBER, ""), 0);
        EXPECT_EQ(CloseFPport(), 1);
        sink = nullptr;
    }).join();
    sink = nullptr;
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].userParam, 2);
    EXPECT_EQ(theirs[0].reply, mine[0].reply);
    EXPECT_EQ(mine[0].record, &fp::defaultContext.Result);
    EXPECT_EQ(theirs[0].record, &fp::defaultContext.Result);
    fp::platform::clockUseVirtual(false);
}

TEST(Contexts, SelectingAndDestroying) {
    fpemu::InProcessPrinter printer(31);
    const FPContext a = FPCreateContext(), b = FPCreateContext();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    // Selecting returns what it replaces; something that is no context
    // changes nothing.
    EXPECT_EQ(FPSelectContext(a), nullptr);
    EXPECT_EQ(FPSelectContext(b), a);
    int junk = 0;
    EXPECT_EQ(FPSelectContext(reinterpret_cast<FPContext>(&junk)), b);
    EXPECT_EQ(FPSelectContext(nullptr), b);
    EXPECT_EQ(&fp::ctx(), &fp::defaultContext);

    // A new context starts as a program does: nothing is sent before its
    // own opening, whatever the default context has open.
    FPSelectContext(a);
    EXPECT_EQ(SendCmdCbk(onResult, 0, 74, "W"), -1);
    EXPECT_EQ(GetRSId(), 0);

    // Destroying closes a port the context holds and leaves the calling
    // thread on the default context.
    ASSERT_NE(InitFPport(31, 19200), -1);
    EXPECT_TRUE(printer.port.isOpen());
    EXPECT_EQ(FPDestroyContext(a), 1);
    EXPECT_FALSE(printer.port.isOpen());
    EXPECT_EQ(&fp::ctx(), &fp::defaultContext);
    EXPECT_EQ(FPDestroyContext(a), 0);  // already gone
    EXPECT_EQ(FPSelectContext(a), nullptr);
    EXPECT_EQ(&fp::ctx(), &fp::defaultContext);

    // Not while another thread has it selected. That thread's end lets go
    // where the system runs the thread's end handlers (not on Windows: there
    // the thread selects NULL before it ends, as the header asks).
    std::thread holder([&] {
        FPSelectContext(b);
#if defined(_WIN32)
        FPSelectContext(nullptr);
#endif
    });
    holder.join();
    EXPECT_EQ(FPDestroyContext(b), 1);
    {
        const FPContext c = FPCreateContext();
        std::atomic<int> step{0};
        // Each side waits for the other's step; a lost step fails instead of spinning.
        constexpr std::chrono::seconds kHandshake{30};
        std::thread other([&] {
            FPSelectContext(c);
            step = 1;
            EXPECT_TRUE(fptest::WaitUntil(kHandshake, [&] { return step == 2; }, std::chrono::milliseconds(1)));
            FPSelectContext(nullptr);
            step = 3;
        });
        EXPECT_TRUE(fptest::WaitUntil(kHandshake, [&] { return step == 1; }, std::chrono::milliseconds(1)));
        EXPECT_EQ(FPDestroyContext(c), 0);
        step = 2;
        EXPECT_TRUE(fptest::WaitUntil(kHandshake, [&] { return step == 3; }, std::chrono::milliseconds(1)));
        EXPECT_EQ(FPDestroyContext(c), 1);
        other.join();
    }
    EXPECT_EQ(FPDestroyContext(nullptr), 0);
    EXPECT_EQ(FPDestroyContext(reinterpret_cast<FPContext>(&junk)), 0);
    fp::platform::clockUseVirtual(false);
}

#if !defined(_WIN32)
// Contexts tracing into one file at once: every line arrives whole.
TEST(Contexts, TraceLinesFromSeveralContextsStayWhole) {
    const fptest::TempFolder scratch("contexts_trace");
    const std::string path = (scratch / "trace.txt").string();
    ::setenv("FPDRIVER_TRACE", path.c_str(), 1);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i] {
            const FPContext c = FPCreateContext();
            FPSelectContext(c);
            std::vector<Outcome> out;
            sink = &out;
            fp::platform::clockUseThreadVirtual(true);
            {
                fpemu::InProcessPrinter printer(40 + i);
                if (i % 2) printer.emulator.addFault({fpemu::FaultKind::Busy, -1, 0, 2});
                EXPECT_NE(InitFPport(40 + i, 19200), -1);
                for (int n = 0; n < kEach; ++n) GetTaxNumber(nullptr, onResult, n);
                EXPECT_TRUE(fp::trace::active());
                CloseFPport();
            }
            sink = nullptr;
            FPSelectContext(nullptr);
            FPDestroyContext(c);
            fp::platform::clockUseThreadVirtual(false);
        });
    for (std::thread &t : threads) t.join();
    ::unsetenv("FPDRIVER_TRACE");

    std::ifstream in(path);
    const std::regex whole(R"(^ *\d+ (open COM4\d 19200 handle=\d+|close handle=\d+|begin \S+ cmd=99 seq=[0-9A-F]{2})"
                           R"(|[tr]x( ([0-9A-F]{2}|  )){16}  \|.*\|( filler)?|idle \d+|end cmd=99 .*\d+ms)$)");
    std::string line;
    int lines = 0, ends = 0, opens = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        ends += line.find(" end cmd=99 ") != std::string::npos;
        opens += line.find(" open COM4") != std::string::npos;
    }
    EXPECT_EQ(ends, kThreads * kEach);
    EXPECT_EQ(opens, kThreads);
    EXPECT_GT(lines, kThreads * kEach * 4);
    std::remove(path.c_str());
}
#endif

#if !defined(_WIN32)
// Over pseudo-terminals, through the system's serial backend: eight ports
// opened, read and closed again on eight threads at once, each printer
// answering with its own mark.
TEST(Contexts, EightPseudoTerminalsOnEightThreads) {
    constexpr int kThreads = 8, kRounds = 4, kEach = 60;
    fp::platform::clockUseVirtual(false);
    std::vector<std::unique_ptr<fptest::Pty>> ptys;
    std::vector<std::unique_ptr<fptest::PtyResponder>> printers;
    for (int i = 0; i < kThreads; ++i) {
        ptys.push_back(std::make_unique<fptest::Pty>(50 + i));
        ASSERT_TRUE(ptys.back()->ok());
        printers.push_back(std::make_unique<fptest::PtyResponder>(
            ptys.back()->master(), [i](const fptest::PtyResponder::Request &r) {
                return fptest::replyFrame("P" + std::to_string(i) + "," + r.data, fptest::kQuietStatus, r.seq, r.cmd);
            }));
    }
    std::vector<std::vector<Outcome>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const FPContext c = FPCreateContext();
            FPSelectContext(c);
            sink = &results[static_cast<size_t>(i)];
            SetFastEnd(1);
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_GT(InitFPport(50 + i, 115200), 2);
                for (int n = 0; n < kEach; ++n) {
                    const std::string data = std::to_string(round * kEach + n);
                    EXPECT_EQ(SendCmdCbk(onResult, round * kEach + n, FP_CMD_PRINT_NONFISCAL_TEXT, data.c_str()), 0);
                }
                EXPECT_EQ(CloseFPport(), 1);
            }
            sink = nullptr;
            FPSelectContext(nullptr);
            EXPECT_EQ(FPDestroyContext(c), 1);
        });
    for (std::thread &t : threads) t.join();
    for (auto &p : printers) p->stop();

    for (int i = 0; i < kThreads; ++i) {
        const auto &got = results[static_cast<size_t>(i)];
        ASSERT_EQ(got.size(), static_cast<size_t>(kRounds * kEach));
        for (size_t n = 0; n < got.size(); ++n) {
            ASSERT_EQ(got[n].errorWord & kLinkBits, 0u) << i << " " << n;
            ASSERT_EQ(got[n].reply, "P" + std::to_string(i) + "," + std::to_string(n)) << i;
        }
    }
}
#endif

#if !defined(_WIN32)
// A second thread ticking FPtimer on the context a command is waiting on
// (outside the threading rule, but a mistake a host can make): it must not
// take the wait's bytes, deliver results of its own or leave a command
// hanging in a read another thread emptied. Every command returns within the
// documented bound, each result is delivered once, to its own command.
std::mutex tickedMutex;
std::vector<Outcome> ticked;
void FPCALLBACK onTickedResult(RetData *r) {
    std::lock_guard<std::mutex> lock(tickedMutex);
    ticked.push_back({r->CmdCode, r->UserParam, r->ErrorWord, r->ReplyText ? r->ReplyText : "(null)", r});
}

TEST(Contexts, TimerTicksFromASecondThreadNeverStealTheWait) {
    constexpr int kCom = 61, kCommands = 40;
    fp::platform::clockUseVirtual(false);
    fptest::Pty pty(kCom);
    ASSERT_TRUE(pty.ok());
    fptest::PtyResponder printer(pty.master(), [](const fptest::PtyResponder::Request &r) {
        return fptest::replyFrame("R," + r.data, fptest::kQuietStatus, r.seq, r.cmd);
    });
    ASSERT_GT(InitFPport(kCom, 115200), 2);
    for (int fast : {1, 0}) {
        SCOPED_TRACE(fast ? "fast end" : "default end");
        SetFastEnd(fast);
        ticked.clear();
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            for (uintptr_t id = 1; !done.load(); ++id) {
                FPtimer(nullptr, 0x113, id, 0);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // A read left blocking by a stolen byte is woken by noise from the
        // printer's side once the run is overdue, so the test ends either way.
        std::thread watchdog([&] {
            const auto overdue = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!done.load()) {
                if (std::chrono::steady_clock::now() > overdue) (void)!::write(pty.master(), "\x7f", 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (int n = 0; n < kCommands; ++n) {
            const std::string data = std::to_string(n);
            // A command that meets a tick in progress is refused, and sent
            // again: refused, never lost or half sent.
            int rc = -1;
            const auto retryEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (rc != 0 && std::chrono::steady_clock::now() < retryEnd) {
                const auto start = std::chrono::steady_clock::now();
                rc = SendCmdCbk(onTickedResult, n, FP_CMD_PRINT_NONFISCAL_TEXT, data.c_str());
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_TRUE(rc == 0 || rc == -1) << rc;
                EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), fp::kFrameLimitMs)
                    << "command " << n;
            }
            EXPECT_EQ(rc, 0) << "command " << n << " never accepted";
        }
        done = true;
        ticker.join();
        watchdog.join();
        std::lock_guard<std::mutex> lock(tickedMutex);
        ASSERT_EQ(ticked.size(), static_cast<size_t>(kCommands));
        for (int n = 0; n < kCommands; ++n) {
            const Outcome &o = ticked[static_cast<size_t>(n)];
            EXPECT_EQ(o.userParam, n);
            EXPECT_EQ(o.errorWord & kLinkBits, 0u) << n;
            EXPECT_EQ(o.reply, "R," + std::to_string(n));
        }
    }
    EXPECT_EQ(CloseFPport(), 1);
    printer.stop();
}
#endif

}  // namespace
