// SPDX-License-Identifier: MIT
// Each run session's monitor takes its own context's trace and no other
// session's, on whatever thread the session runs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "exchange_monitor.h"
#include "fake_window.h"
#include "fpdriver.h"
#include "run_session.h"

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

}  // namespace
}  // namespace fptest
