// SPDX-License-Identifier: MIT
// The frame trace read back: every byte in order with its direction, the
// line faults named as such, one closing line per exchange; and a target
// that cannot take the trace leaves every result as it was.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <random>
#include <sstream>
#include <thread>

#include "../support/bounded_wait.h"
#include "../support/temp_folder.h"
#include "driver_test_support.h"
#include "trace.h"

namespace fptest {
namespace {

namespace fs = std::filesystem;

Bytes withBadChecksum(Bytes frame) {
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

Answer splitReply(const Bytes &f) {
    auto part = [&](size_t from, size_t to) { return Bytes(f.begin() + from, f.begin() + to); };
    return {{0, part(0, 2)}, {200, part(2, 7)}, {400, part(7, 14)}, {410, part(14, f.size())}};
}

// One exchange per answer: filler before the reply, a NAK, a bad checksum,
// silence, a reply split over three reads' time-outs, a frame dropped at its
// LEN and a good one after it, a frame cut short by 03h, Cyrillic text and signs.
std::vector<Answer> faultScript() {
    return {
        {{0, Bytes{0x16, 0x16}}, {60, replyFrame("A,B")}},
        {{0, Bytes{0x15}}},
        {{0, withBadChecksum(replyFrame("12"))}},
        {},
        splitReply(replyFrame("45")),
        {{0, Bytes{0x01, 0x2A}}, {20, replyFrame("OK")}},
        {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x03}}},
        {{0, replyFrame("\x8F\xE0\xA8\xF2\xB0")}},  // "При" in CP866, then Є and a box-drawing sign
    };
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The hex bytes of the trace's tx or rx lines between two "begin" lines.
struct TracedExchange {
    Bytes tx, rx;
    std::vector<std::string> lines;  // every line, time stamp removed
    std::string end;
};

std::vector<TracedExchange> parseTrace(const std::string &text) {
    std::vector<TracedExchange> out;
    std::istringstream in(text);
    std::string line;
    const std::regex stamped(R"(^ *\d+ (\S+)(.*)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, stamped)) {
            ADD_FAILURE() << "line without a time stamp: " << line;
            continue;
        }
        const std::string tag = m[1], rest = m[2];
        if (tag == "begin") out.emplace_back();
        if (out.empty()) continue;
        out.back().lines.push_back(tag + rest);
        if (tag == "end") out.back().end = tag + rest;
        if (tag != "tx" && tag != "rx") continue;
        std::istringstream hex(rest.substr(0, rest.find('|')));
        std::string cell;
        while (hex >> cell) (tag == "tx" ? out.back().tx : out.back().rx).push_back(static_cast<uint8_t>(std::stoul(cell, nullptr, 16)));
    }
    return out;
}

bool hasLine(const TracedExchange &e, const std::string &pattern) {
    const std::regex re(pattern);
    for (const std::string &l : e.lines)
        if (std::regex_search(l, re)) return true;
    return false;
}

class Trace : public MemoryLinkTest {
protected:
    void TearDown() override {
        MemoryLinkTest::TearDown();
        setDriverEnv("FPDRIVER_TRACE", nullptr);
        fp::trace::configure();
    }

    // Reopens the port with FPDRIVER_TRACE set to <target> (empty: unset).
    void reopenTracingTo(const std::string &target) {
        CloseFPport();
        setDriverEnv("FPDRIVER_TRACE", target.empty() ? nullptr : target.c_str());
        ASSERT_NE(InitFPport(kCom, 19200), -1);
    }

    std::vector<Captured> runScript() {
        peer.answers = faultScript();
        peer.served = 0;
        peer.requests.clear();
        std::vector<Captured> results;
        for (size_t i = 0; i < peer.answers.size(); ++i) results.push_back(exchange(62));
        return results;
    }

    TempFolder scratch{"fp_trace"};
    const fs::path dir = scratch.path();
};

TEST_F(Trace, EveryByteInOrderWithTheFaultsNamed) {
    const fs::path file = dir / "trace.txt";
    reopenTracingTo(file.string());
    const std::vector<Captured> results = runScript();
    CloseFPport();

    const std::string text = slurp(file);
    const std::vector<TracedExchange> ex = parseTrace(text);
    ASSERT_EQ(ex.size(), results.size()) << text;
    const std::vector<Answer> script = faultScript();
    for (size_t i = 0; i < ex.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i) + "\n" + text);
        EXPECT_EQ(ex[i].tx, peer.requests.at(i));
        Bytes sent;
        for (const Chunk &c : script[i]) sent = sent + c.bytes;
        EXPECT_EQ(ex[i].rx, sent);
        char word[16];
        std::snprintf(word, sizeof word, "0x%08X", results[i].errorWord);
        EXPECT_NE(ex[i].end.find(std::string("error=") + word), std::string::npos) << ex[i].end;
        EXPECT_TRUE(hasLine(ex[i], R"(^end cmd=62 "Получить дату и время" )")) << ex[i].end;
        EXPECT_TRUE(hasLine(ex[i], R"(^begin \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z cmd=62 seq=[2-7][0-9A-F]$)"));
    }
    // What each fault looks like.
    EXPECT_TRUE(hasLine(ex[0], R"(^rx 16 16 +\|\.\.\| filler$)"));
    EXPECT_TRUE(hasLine(ex[0], R"( -  *\d+ms$)"));
    EXPECT_TRUE(hasLine(ex[1], R"(^nak on 15$)"));
    EXPECT_TRUE(hasLine(ex[1], R"( ErrNak \d+ms$)"));
    EXPECT_TRUE(hasLine(ex[2], R"( ErrChecksum \d+ms$)"));
    EXPECT_TRUE(hasLine(ex[3], R"(^idle 24$)"));
    EXPECT_TRUE(hasLine(ex[3], R"( ErrTimeout 3120ms$)"));  // virtual time: 24 reads of 130 ms
    EXPECT_TRUE(hasLine(ex[4], R"(^idle 1$)"));                     // the gaps of the split reply
    EXPECT_TRUE(hasLine(ex[5], R"(^drop in Len on 2A$)"));
    EXPECT_TRUE(hasLine(ex[6], R"(^cut in Data on 03$)"));
    // Only the Russian letters show as such; Є, box drawing and controls are dots.
    EXPECT_TRUE(hasLine(ex[7], R"(^rx 01 30 .*\|\.0!ZПри\.\.\.)"));
}

// The results of the fault script do not depend on where the trace goes,
// nor on whether it can be written at all.
TEST_F(Trace, UnwritableTargetsLeaveTheResultsAlone) {
    reopenTracingTo("");
    const std::vector<Captured> reference = runScript();

#if defined(_WIN32)
    using rlim_t = unsigned long long;
    constexpr rlim_t RLIM_INFINITY = ~0ull;
#endif
    struct Case {
        const char *name;
        std::string target;
        rlim_t sizeLimit;
    };
    const Case cases[] = {
        {"file", (dir / "ok.txt").string(), RLIM_INFINITY},
        {"directory", dir.string(), RLIM_INFINITY},
        {"missing folder", (dir / "no" / "such.txt").string(), RLIM_INFINITY},
#if !defined(_WIN32)
        {"file size limit", (dir / "limited.txt").string(), 700},
#endif
    };
#if !defined(_WIN32)
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(_WIN32)
        rlimit lim = saved;
        lim.rlim_cur = c.sizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
#endif
        reopenTracingTo(c.target);
        const std::vector<Captured> got = runScript();
#if !defined(_WIN32)
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
#endif
        ASSERT_EQ(got.size(), reference.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].errorWord, reference[i].errorWord) << i;
            EXPECT_EQ(got[i].replyText, reference[i].replyText) << i;
            EXPECT_EQ(got[i].items, reference[i].items) << i;
        }
        if (c.sizeLimit != RLIM_INFINITY) {
            const auto size = fs::file_size(c.target);
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, c.sizeLimit);
        }
    }
}

#if !defined(_WIN32)
// A FIFO nobody reads never holds the driver: with no reader the trace is
// not opened at all; with a reader that stopped reading it is given up after
// a short wait. The results stay what they are without a trace.
TEST_F(Trace, FifoTargetsNeverBlock) {
    reopenTracingTo("");
    const std::vector<Captured> reference = runScript();
    const fs::path fifo = dir / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    reopenTracingTo(fifo.string());
    EXPECT_FALSE(fp::trace::active());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    reopenTracingTo(fifo.string());
    EXPECT_TRUE(fp::trace::active());
    start = Clock::now();
    std::vector<Captured> got;
    for (int i = 0; i < 20 && fp::trace::active(); ++i) got = runScript();
    EXPECT_FALSE(fp::trace::active()) << "the reader never reads: the trace is given up";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), reference.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].errorWord, reference[i].errorWord) << i;
        EXPECT_EQ(got[i].replyText, reference[i].replyText) << i;
    }
    ::close(reader);
}
#endif

// FPDRIVER_TRACE_MAX bounds the file: at the bound it moves to <file>.1 and
// a new one begins, so the newest part is kept and the whole stays below
// twice the bound.
TEST_F(Trace, SizeBoundKeepsTheNewestPart) {
    const fs::path file = dir / "bounded.txt";
    setDriverEnv("FPDRIVER_TRACE_MAX", "1");
    reopenTracingTo(file.string());
    setDriverEnv("FPDRIVER_TRACE_MAX", nullptr);
    constexpr uintmax_t kBound = 1024 * 1024;
    // Until the first move; bounded, so a trace that never moves fails here.
    ASSERT_TRUE(WaitUntil(
        std::chrono::seconds(60),
        [&] {
            if (fs::exists(dir / "bounded.txt.1")) return true;
            runScript();
            return false;
        },
        std::chrono::milliseconds(0)))
        << "no move to bounded.txt.1";
    for (int i = 0; i < 5; ++i) runScript();
    answerWith(Answer{{5, replyFrame("LAST")}});
    exchange(74, "W");
    CloseFPport();
    EXPECT_LE(fs::file_size(file), kBound);
    EXPECT_LE(fs::file_size(dir / "bounded.txt.1"), kBound);
    EXPECT_GT(fs::file_size(dir / "bounded.txt.1"), kBound - 4096);
    EXPECT_NE(slurp(file).find("LAST"), std::string::npos);
}

// The calls an exchange goes on without (flush, purge, line settings) are
// named when they fail; a port that works leaves no such line.
TEST_F(Trace, FailedPortCallsAreNamedWithTheirBackend) {
    const fs::path file = dir / "trace.txt";
    reopenTracingTo(file.string());
    exchange(74, "W");  // a working, silent port
    EXPECT_EQ(slurp(file).find(" fail "), std::string::npos) << slurp(file);

    port.setGone(true);
    const Captured r = exchange(74, "W");
    EXPECT_EQ(r.errorWord, static_cast<uint32_t>(ErrTimeout));  // the result is as without a trace
    const std::string text = slurp(file);
    const std::string handle = std::to_string(fp::ctx().Port);
    for (const char *op : {"flush", "purge"})
        EXPECT_NE(text.find(std::string(" fail memory ") + op + " handle=" + handle + "\n"), std::string::npos)
            << op << " in:\n" << text;
    EXPECT_NE(text.find("write failed"), std::string::npos) << text;
}

}  // namespace
}  // namespace fptest

namespace fptest {
namespace {

// The trace of the fault script on a context of its own, on a thread with a
// virtual clock of its own from 0, so that two runs have equal times: to a
// file (read back) or to a handler (the lines it was given).
struct HandlerLines {
    std::vector<std::string> lines;
    static void FPCALLBACK take(void *user, const char *line) { static_cast<HandlerLines *>(user)->lines.push_back(line); }
};

std::vector<std::string> traceOfScript(const fs::path &file) {
    std::vector<std::string> lines;
    std::thread([&] {
        fp::platform::clockUseThreadVirtual(true);
        fp::platform::MemoryPort port;
        ScriptedPeer peer;
        peer.answers = faultScript();
        port.attach(&peer);
        fp::platform::registerMemoryPort(9, &port);
        const FPContext c = FPCreateContext();
        FPSelectContext(c);
        HandlerLines got;
        if (file.empty())
            EXPECT_EQ(FPSetTraceHandler(HandlerLines::take, &got), 1);
        else
            EXPECT_EQ(FPSetTraceFile(file.string().c_str()), 1);
        EXPECT_NE(OpenFPport("COM9", 19200), -1);
        for (size_t i = 0; i < peer.answers.size(); ++i) EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
        port.setGone(true);  // the calls the exchange goes on without fail, and are traced
        EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
        port.setGone(false);
        CloseFPport();
        FPSelectContext(nullptr);
        FPDestroyContext(c);
        fp::platform::unregisterMemoryPort(9);
        fp::platform::clockUseThreadVirtual(false);
        if (file.empty()) {
            lines = got.lines;
        } else {
            std::istringstream in(slurp(file));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
    }).join();
    // The wall-clock time of each exchange's start is the one part that
    // differs between two runs.
    const std::regex wall(R"(begin \S+Z )");
    for (std::string &l : lines) l = std::regex_replace(l, wall, "begin <wall> ");
    return lines;
}

TEST(TraceHandler, GetsTheLinesTheFileGets) {
    const TempFolder scratch("fp_trace_handler");
    const fs::path dir = scratch.path();
    const std::vector<std::string> fromFile = traceOfScript(dir / "trace.txt");
    const std::vector<std::string> fromHandler = traceOfScript({});

    ASSERT_GT(fromFile.size(), faultScript().size() * 3);
    EXPECT_EQ(fromHandler, fromFile);
    EXPECT_NE(fromHandler.front().find(" open COM9 19200 handle="), std::string::npos) << fromHandler.front();
    EXPECT_NE(fromHandler.back().find(" close handle="), std::string::npos) << fromHandler.back();
    for (const std::string &l : fromHandler) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
}

// Once the program chooses the trace, FPDRIVER_TRACE no longer counts on
// that context, whatever it chose; other contexts still read it.
TEST(TraceHandler, ChosenTargetOutranksTheEnvironment) {
    const TempFolder scratch("fp_trace_chosen");
    const fs::path dir = scratch.path();
    const fs::path envFile = dir / "env.txt", chosenFile = dir / "chosen.txt";
    setDriverEnv("FPDRIVER_TRACE", envFile.string().c_str());
    fp::platform::clockUseVirtual(true);
    fp::platform::MemoryPort port;
    fp::platform::registerMemoryPort(9, &port);

    const FPContext c = FPCreateContext();
    FPSelectContext(c);
    HandlerLines got;
    EXPECT_EQ(FPSetTraceHandler(HandlerLines::take, &got), 1);
    ASSERT_NE(OpenFPport("COM9", 19200), -1);
    EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
    ASSERT_FALSE(got.lines.empty());
    EXPECT_NE(got.lines.back().find(" end cmd=62 "), std::string::npos);

    // Off, for good: the next opening does not switch it on again.
    EXPECT_EQ(FPSetTraceFile(nullptr), 1);
    const size_t before = got.lines.size();
    CloseFPport();
    ASSERT_NE(OpenFPport("COM9", 19200), -1);
    EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
    EXPECT_FALSE(fp::trace::active());
    EXPECT_EQ(got.lines.size(), before);

    EXPECT_EQ(FPSetTraceFile((dir / "no" / "such.txt").string().c_str()), 0);
    EXPECT_FALSE(fp::trace::active());
    EXPECT_EQ(FPSetTraceFile(chosenFile.string().c_str()), 1);
    EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
    CloseFPport();
    ASSERT_NE(OpenFPport("COM9", 19200), -1);  // the chosen file stays
    EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
    CloseFPport();
    EXPECT_FALSE(fs::exists(envFile));
    const std::vector<TracedExchange> chosen = parseTrace(slurp(chosenFile));
    EXPECT_EQ(chosen.size(), 2u);

    // A context that chose nothing reads the variable at its opening.
    FPSelectContext(nullptr);
    EXPECT_EQ(FPDestroyContext(c), 1);
    const FPContext fresh = FPCreateContext();
    FPSelectContext(fresh);
    ASSERT_NE(OpenFPport("COM9", 19200), -1);
    EXPECT_EQ(SendCmdCbk(captureResult, 0, 62, ""), 0);
    CloseFPport();
    FPSelectContext(nullptr);
    EXPECT_EQ(FPDestroyContext(fresh), 1);
    EXPECT_EQ(parseTrace(slurp(envFile)).size(), 1u);
    EXPECT_EQ(got.lines.size(), before);

    setDriverEnv("FPDRIVER_TRACE", nullptr);
    fp::platform::unregisterMemoryPort(9);
    fp::platform::clockUseVirtual(false);
}

}  // namespace
}  // namespace fptest
