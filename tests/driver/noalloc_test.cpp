// SPDX-License-Identifier: MIT
// An exchange must not touch the heap: the driver runs inside other programs
// for hours, one command after another. This file replaces the global
// operator new for the whole test program and counts calls while asked to.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "../support/temp_folder.h"
#include "driver_test_support.h"
#include "trace.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void *allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace fptest {
namespace {

int delivered = 0;
void countResult(RetData *) { ++delivered; }

int traceLines = 0;
void FPCALLBACK countLine(void *, const char *) { ++traceLines; }

struct Setting {
    bool trace;    // on, to a file
    bool context;  // a context of its own rather than the default one
    bool handler = false;  // the trace to a handler instead (own context)
};
void PrintTo(const Setting &s, std::ostream *os) {
    *os << (s.handler ? "trace to a handler" : s.trace ? "trace on" : "trace off")
        << (s.context ? ", own context" : ", default context");
}

// With the trace off, and with it on (to a file), which must not allocate
// either: it runs inside the same exchanges. On the default context and on a
// created one, which costs an allocation when made and none afterwards.
class NoAllocation : public MemoryLinkTest, public ::testing::WithParamInterface<Setting> {
protected:
    void SetUp() override {
        MemoryLinkTest::SetUp();
        if (GetParam().context) {
            CloseFPport();  // the port is exclusive: the default context lets go
            context = FPCreateContext();
            ASSERT_NE(context, nullptr);
            FPSelectContext(context);
            ASSERT_NE(InitFPport(kCom, 19200), -1);
        }
        if (GetParam().handler) {
            ASSERT_EQ(FPSetTraceHandler(countLine, nullptr), 1);
            ASSERT_TRUE(fp::trace::active());
        }
        if (!GetParam().trace) return;
        path = (scratch / "trace.txt").string();
        setDriverEnv("FPDRIVER_TRACE", path.c_str());
        CloseFPport();
        ASSERT_NE(InitFPport(kCom, 19200), -1);
        ASSERT_TRUE(fp::trace::active());
    }
    void TearDown() override {
        if (GetParam().trace || GetParam().handler) {
            EXPECT_TRUE(fp::trace::active());  // still writing at the end
        }
        if (GetParam().handler) {
            EXPECT_GT(traceLines, 300 * 4);
        }
        if (context) {
            FPSelectContext(nullptr);
            EXPECT_EQ(FPDestroyContext(context), 1);  // closes the port and the trace
        }
        MemoryLinkTest::TearDown();
        if (!GetParam().trace) return;
        setDriverEnv("FPDRIVER_TRACE", nullptr);
        fp::trace::configure();
        std::remove(path.c_str());
    }
    TempFolder scratch{"fp_noalloc"};
    std::string path;
    FPContext context = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Trace, NoAllocation,
                         ::testing::Values(Setting{false, false}, Setting{true, false}, Setting{false, true},
                                           Setting{true, true}, Setting{false, true, true}),
                         [](const ::testing::TestParamInfo<Setting> &i) {
                             return std::string(i.param.handler ? "TraceToHandler"
                                                : i.param.trace ? "TraceOn"
                                                                : "TraceOff") +
                                    (i.param.context ? "OwnContext" : "DefaultContext");
                         });

TEST_P(NoAllocation, HundredsOfExchanges) {
    // Every kind of ending, over and over: a reply with fields, a split reply,
    // a NAK, a cut-short frame, silence.
    peer.record = false;
    peer.answers = {
        {{0, replyFrame("12,34,56 78")}},
        {{0, Bytes{0x16, 0x16}}, {60, replyFrame("A,B")}},
        {{0, Bytes{0x15}}},
        {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x03}}},
        {},
    };
    const size_t kinds = peer.answers.size();
    for (size_t i = 0; i < 300; ++i) peer.answers.push_back(peer.answers[i % kinds]);
    FPWindow window = testWindow(0x9000);

    // Both ends of the wait.
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        SetFastEnd(fast);
        peer.served = 0;

        // One round outside the count: first-use set-up (thread-local queues) is
        // not per exchange.
        SendCmdCbk(countResult, 0, 90, "");
        SendCmdCbk(nullptr, 0, 90, "");
        SendCmdMsg(window, 0, 90, "");
        drainThreadQueue();
        FPMessage m;
        while (FPPeekMessage(window, &m)) {
        }

        delivered = 0;
        allocations = 0;
        counting = true;
        int posted = 0;
        for (int i = 0; i < 300; ++i) {
            switch (i % 3) {
                case 0: SendCmdCbk(countResult, i, 53, "Тест"); break;
                case 1: SendCmdCbk(nullptr, i, 62, ""); break;
                case 2: SendCmdMsg(window, i, 90, "1,2"); break;
            }
            while (FPPeekMessage(nullptr, &m)) ++posted;
            while (FPPeekMessage(window, &m)) ++posted;
            if (i % 50 == 0) SendLast(0);
        }
        counting = false;
        EXPECT_EQ(allocations.load(), 0);
        while (FPPeekMessage(nullptr, &m)) ++posted;
        while (FPPeekMessage(window, &m)) ++posted;
        EXPECT_EQ(delivered + posted, 300 + 6);  // every exchange delivered once
    }
}

}  // namespace
}  // namespace fptest
