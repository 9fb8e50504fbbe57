// SPDX-License-Identifier: MIT
// One exchange with a printer on a pseudo-terminal, end to end through the
// termios backend, with the default end of the wait and the fast one. Its
// wall time is measured against the floor the protocol sets - the printer's
// reply time, plus one 130 ms read time-out after the last byte with the
// default wait - and its CPU time is the whole process's (driver and printer).
// The paced benchmark runs fpemu with its bytes at the line's speed, as a
// real line delivers them; its floor is the line time of request and reply
// plus the printer model's own time. The in-memory benchmark runs the same
// exchange on virtual time: the driver's own cost with no system calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fpdriver.h"
#include "platform/clock.h"
#include "fptesting/memory_port.h"
#include "state.h"

#include "emulator.h"
#include "line_floor.h"
#include "paced_run.h"
#include "../tests/e2e/process_util.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A fixed answer, framed as the emulator frames its replies.
std::vector<uint8_t> replyFrame(uint8_t seq, uint8_t cmd, const std::string &data) {
    return fpemu::Emulator::replyFrame(seq, cmd, data, {0x80, 0x80, 0x80, 0x80, 0x80, 0xB2});
}

// The printer: the emulator's model, or a fixed answer to each request
// frame. Notes when the last byte of each answer went out.
class Printer {
public:
    Printer(int master, bool useEmulator) : master_(master), useEmulator_(useEmulator), thread_([this] { run(); }) {}
    ~Printer() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int64_t> lastReplyNs{0};

private:
    void send(const uint8_t *p, size_t n) {
        while (n) {
            const ssize_t w = ::write(master_, p, n);
            if (w <= 0) return;
            p += w;
            n -= static_cast<size_t>(w);
        }
        lastReplyNs = nowNs();
    }

    void run() {
        std::vector<uint8_t> pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 250) <= 0) continue;
            uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (useEmulator_) {
                for (const fpemu::Chunk &c : emulator_.feed(buf, static_cast<size_t>(n))) {
                    if (c.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
                    send(c.bytes.data(), c.bytes.size());
                }
                continue;
            }
            pending.insert(pending.end(), buf, buf + n);
            // A request ends with 03h; answer it with the date and time.
            for (auto it = std::find(pending.begin(), pending.end(), 0x03); it != pending.end();
                 it = std::find(pending.begin(), pending.end(), 0x03)) {
                const uint8_t seq = pending.size() > 2 ? pending[2] : 0x20, cmd = pending.size() > 3 ? pending[3] : 0;
                pending.erase(pending.begin(), it + 1);
                const auto f = replyFrame(seq, cmd, "24-12-26 13:45:10");
                send(f.data(), f.size());
            }
        }
    }

    int master_;
    bool useEmulator_;
    std::atomic<bool> stop_{false};
    fpemu::Emulator emulator_;
    std::thread thread_;
};

int delivered = 0;
void onResult(RetData *r) {
    if (r->ErrorWord & (ErrChecksum | ErrNak | ErrTimeout)) std::abort();
    ++delivered;
}

void BM_ExchangeOverPty(benchmark::State &state) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0 || ::grantpt(master) || ::unlockpt(master) || ::ptsname_r(master, slave, sizeof slave)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    ::setenv("FPDRIVER_COM15", slave, 1);
    fp::resetDriverState();
    fp::platform::clockUseVirtual(false);
    double wallMs = 0, floorMs = 0;
    {
        const bool useEmulator = state.range(0) != 0;
        const bool fast = state.range(1) != 0;
        Printer printer(master, useEmulator);
        if (InitFPport(15, 115200) < 0) {
            state.SkipWithError("cannot open the port");
        } else {
            SetFastEnd(fast);
            SendCmdCbk(onResult, 0, 62, "");  // warm up
            for (auto _ : state) {
                const int64_t t0 = nowNs();
                SendCmdCbk(onResult, 0, 62, "");
                const int64_t t1 = nowNs();
                wallMs += (t1 - t0) / 1e6;
                floorMs += (printer.lastReplyNs.load() - t0) / 1e6 + (fast ? 0 : fp::kReadTimeoutMs);
            }
            CloseFPport();
        }
    }
    ::close(master);
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / n;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["over_floor_pct"] = (wallMs / floorMs - 1.0) * 100.0;
    state.SetLabel(std::string(state.range(0) ? "emulator" : "fixed responder") +
                   (state.range(1) ? ", fast end" : ", default end"));
}
BENCHMARK(BM_ExchangeOverPty)
    ->ArgNames({"emulator", "fast"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(40);

constexpr uint32_t kBaud = fpbench::kPacedBaud;

// fpemu on a pseudo-terminal with its bytes paced at the port's speed.
void BM_ExchangePaced(benchmark::State &state) {
    const fpbench::LineFloor one = fpbench::measureFloor([] { SendCmdCbk(onResult, 0, FP_CMD_GET_DATE_TIME, ""); });
    fpbench::runPaced(state, 17, state.range(0) != 0, one, [] { SendCmdCbk(onResult, 0, FP_CMD_GET_DATE_TIME, ""); });
}
BENCHMARK(BM_ExchangePaced)
    ->ArgName("fast")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(40);

// The driver alone: the same exchange against a scripted printer on the
// in-memory port, on virtual time. The reply becomes readable after the line
// time of request and reply (whole milliseconds, as virtual time counts), so
// the virtual time per exchange stands against the line's floor. On the
// default context and on a created one, which must cost no more; and with
// the trace going to a handler that does nothing, against none: the cost of
// making the lines.
struct MemoryPrinter : fp::platform::MemoryPeer {
    std::vector<uint8_t> reply = replyFrame(0x21, 62, "24-12-26 13:45:10");
    uint64_t delayMs = 0;
    void onWrite(fp::platform::MemoryPort &port, const uint8_t *, size_t) override {
        port.queueRead(reply.data(), reply.size(), delayMs);
    }
};

void FPCALLBACK ignoreLine(void *, const char *line) { benchmark::DoNotOptimize(line); }

void BM_ExchangeInMemory(benchmark::State &state) {
    const bool fast = state.range(0) != 0;
    const bool handler = state.range(2) != 0;
    const FPContext context = state.range(1) ? FPCreateContext() : nullptr;
    FPSelectContext(context);
    fp::resetDriverState();
    if (handler) FPSetTraceHandler(ignoreLine, nullptr);  // on a created context only: see the rows below
    fp::platform::clockUseVirtual(true);
    fp::platform::MemoryPort port;
    MemoryPrinter printer;
    const double lineMs = (10 + printer.reply.size()) * 10.0 * 1000.0 / kBaud;
    printer.delayMs = static_cast<uint64_t>(lineMs + 0.999);
    port.attach(&printer);
    fp::platform::registerMemoryPort(16, &port);
    InitFPport(16, static_cast<int>(kBaud));
    SetFastEnd(fast);
    const uint64_t v0 = fp::platform::clockNowMs();
    for (auto _ : state) {
        SendCmdCbk(onResult, 0, 62, "");
        port.clearWritten();
    }
    const double virtualMs = static_cast<double>(fp::platform::clockNowMs() - v0) / static_cast<double>(state.iterations());
    CloseFPport();
    FPSelectContext(nullptr);
    if (context) FPDestroyContext(context);
    fp::platform::unregisterMemoryPort(16);
    fp::platform::clockUseVirtual(false);
    state.counters["virtual_ms"] = virtualMs;
    state.counters["floor_ms"] = lineMs;
    state.counters["ratio"] = virtualMs / lineMs;
    state.SetLabel(std::string(fast ? "fast end" : "default end") + (context ? ", own context" : ", default context") +
                   (handler ? ", trace to a handler" : ""));
}
BENCHMARK(BM_ExchangeInMemory)
    ->ArgNames({"fast", "context", "handler"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
