// SPDX-License-Identifier: MIT
// Each run session's monitor takes its own context's trace and no other
// session's, on whatever thread the session runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "exchange_monitor.h"
#include "fake_window.h"
#include "fpdriver.h"
#include "run_session.h"
#include "../../support/temp_folder.h"

namespace fptest {
namespace {

std::vector<std::string> Texts(fpcore::MonitorQueue *queue) {
    std::vector<std::string> texts;
    if (!queue) return texts;
    for (const fpcore::MonitorLine &line : queue->Take()) texts.push_back(line.text);
    return texts;
}

// An opening that fails is traced too, and needs no printer.
void OpenOn(fpcore::RunSession &session, const std::string &path) {
    const fpcore::SessionScope scope(session);
    EXPECT_EQ(OpenFPport(path.c_str(), 19200), -1);
}

bool Names(const std::vector<std::string> &texts, const std::string &path) {
    for (const std::string &t : texts)
        if (t.find(" open " + path + " ") != std::string::npos) return true;
    return false;
}

TEST(SessionMonitor, EachSessionSeesItsOwnLinesOnly) {
    FakeWindow a, b;
    ASSERT_TRUE(a.Session().OwnContext());
    ASSERT_TRUE(b.Session().OwnContext());
    fpcore::MonitorQueue &queueA = a.Session().OpenMonitor();
    EXPECT_EQ(&a.Session().OpenMonitor(), &queueA) << "a second opening keeps the queue";
    b.Session().OpenMonitor();

    std::thread ta([&] { OpenOn(a.Session(), "/nonexistent/monitor-a"); });
    std::thread tb([&] { OpenOn(b.Session(), "/nonexistent/monitor-b"); });
    ta.join();
    tb.join();
    const std::vector<std::string> seenA = Texts(a.Session().Monitor()), seenB = Texts(b.Session().Monitor());
    EXPECT_TRUE(Names(seenA, "/nonexistent/monitor-a"));
    EXPECT_FALSE(Names(seenA, "/nonexistent/monitor-b"));
    EXPECT_TRUE(Names(seenB, "/nonexistent/monitor-b"));
    EXPECT_FALSE(Names(seenB, "/nonexistent/monitor-a"));

    // One session's monitor closed: the other one goes on.
    a.Session().CloseMonitor();
    EXPECT_EQ(a.Session().Monitor(), nullptr);
    OpenOn(a.Session(), "/nonexistent/monitor-a2");
    OpenOn(b.Session(), "/nonexistent/monitor-b2");
    EXPECT_TRUE(Names(Texts(b.Session().Monitor()), "/nonexistent/monitor-b2"));
}

// Opened on the thread's default context, the monitor moves with the
// session when it takes a context of its own; the default one is left with
// no handler.
TEST(SessionMonitor, FollowsTheSessionToItsOwnContext) {
    FakeWindow w;
    w.Session().OpenMonitor();
    w.Session().OwnContext();
    OpenOn(w.Session(), "/nonexistent/monitor-own");
    EXPECT_EQ(OpenFPport("/nonexistent/monitor-default", 19200), -1);  // the default context
    const std::vector<std::string> seen = Texts(w.Session().Monitor());
    EXPECT_TRUE(Names(seen, "/nonexistent/monitor-own"));
    EXPECT_FALSE(Names(seen, "/nonexistent/monitor-default"));
}

#if !defined(_WIN32)
// The monitor writes the trace file FPDRIVER_TRACE names itself, and the
// exchanges wait for it: a FIFO there must not hold the window (a FIFO with
// no reader gets no copy, one whose reader stops reading loses it), as the
// driver never waits for the file either.
class TraceCopyOnAFifo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        ::setenv("FPDRIVER_TRACE", fifo_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("FPDRIVER_TRACE");
        if (reader_ >= 0) ::close(reader_);
    }
    // Runs <step> on a thread of its own; false when it is still running
    // after 10 s, and then the FIFO is read (for 30 s at most) so that the
    // step can end and the test fail rather than hang.
    bool EndsWithin(const std::function<void()> &step) {
        std::future<void> done = std::async(std::launch::async, step);
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
        OpenReader();
        char sink[4096];
        for (int i = 0; i < 3000 && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
            while (::read(reader_, sink, sizeof sink) > 0) {
            }
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) std::_Exit(1);
        return false;
    }
    void OpenReader() {
        if (reader_ < 0) reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    TempFolder folder_;
    const std::string fifo_ = (folder_ / "trace.fifo").string();
    int reader_ = -1;
};

TEST_F(TraceCopyOnAFifo, NoReaderGetsNoCopy) {
    FakeWindow w;
    ASSERT_TRUE(EndsWithin([&] { w.Session().OpenMonitor(); })) << "the monitor waited for the FIFO's reader";
    OpenOn(w.Session(), "/nonexistent/monitor-fifo");
    EXPECT_TRUE(Names(Texts(w.Session().Monitor()), "/nonexistent/monitor-fifo"));
}

TEST_F(TraceCopyOnAFifo, AReaderThatStopsReadingLosesItButHoldsNothing) {
    OpenReader();
    ASSERT_GE(reader_, 0);
    FakeWindow w;
    fpcore::MonitorQueue *queue = nullptr;
    ASSERT_TRUE(EndsWithin([&] { queue = &w.Session().OpenMonitor(); }));
    OpenOn(w.Session(), "/nonexistent/monitor-first");
    char first[256] = {};
    ASSERT_GT(::read(reader_, first, sizeof first - 1), 0) << "the copy took no line while it was read";
    EXPECT_NE(std::string(first).find("monitor-first"), std::string::npos) << first;

    // Far more than a pipe holds, with nobody reading: every line still
    // reaches the monitor, and none waits.
    queue->Take();
    const std::string line(200, 'x');
    ASSERT_TRUE(EndsWithin([&] {
        for (int i = 0; i < 2000; ++i) fpcore::MonitorQueue::Handler(queue, line.c_str());
    })) << "a full FIFO held the trace";
    EXPECT_EQ(queue->Take().size(), 2000u);
}
#endif

}  // namespace
}  // namespace fptest
