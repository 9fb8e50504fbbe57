/* SPDX-License-Identifier: MIT */
// Shared by the driver tests: reply frames, a scripted printer on an
// in-memory port, a fixture that opens it as COM3 on virtual time, and a
// callback that keeps a copy of each delivered record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "fpdriver.h"
#include "platform/clock.h"
#include "fptesting/memory_port.h"
#include "fptesting/killed_timers.h"
#include "platform/messages.h"
#include "state.h"

namespace fptest {

// Sets (or with null, removes) a variable the driver reads. On Windows the
// system's environment, where the driver looks.
inline void setDriverEnv(const char *name, const char *value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

using Bytes = std::vector<uint8_t>;
using Status = std::array<uint8_t, 6>;
inline constexpr Status kQuietStatus = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

inline Bytes operator+(const Bytes &a, const Bytes &b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

// A well-formed reply frame carrying <data> (bytes as they go on the wire).
inline Bytes replyFrame(const std::string &data, const Status &status = kQuietStatus, uint8_t seq = 0x21,
                        uint8_t cmd = 0x5A) {
    Bytes f;
    f.reserve(data.size() + 17);
    for (uint8_t b : {uint8_t{0x01}, static_cast<uint8_t>(0x2B + data.size()), seq, cmd}) f.push_back(b);
    for (char c : data) f.push_back(static_cast<uint8_t>(c));
    f.push_back(0x04);
    for (uint8_t b : status) f.push_back(b);
    f.push_back(0x05);
    uint32_t sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    for (int k = 3; k >= 0; --k) f.push_back(static_cast<uint8_t>(((sum >> (4 * k)) & 0x0F) + 0x30));
    f.push_back(0x03);
    return f;
}

// A piece of an answer, readable <atMs> after the request was written.
struct Chunk {
    uint64_t atMs = 0;
    Bytes bytes;
};
using Answer = std::vector<Chunk>;

// Answers the n-th request with the n-th scripted answer (the last one over
// and over when <repeatLast>); records what was written unless told not to.
class ScriptedPeer : public fp::platform::MemoryPeer {
public:
    std::vector<Answer> answers;
    bool repeatLast = false;
    bool record = true;
    std::vector<Bytes> requests;
    size_t served = 0;

    void onWrite(fp::platform::MemoryPort &port, const uint8_t *data, size_t size) override {
        if (record) requests.emplace_back(data, data + size);
        if (answers.empty()) return;
        if (served >= answers.size() && !repeatLast) return;
        const Answer &a = answers[served < answers.size() ? served : answers.size() - 1];
        ++served;
        for (const Chunk &c : a) port.queueRead(c.bytes.data(), c.bytes.size(), c.atMs);
    }
};

// A copy of a delivered record that outlives the next exchange.
struct Captured {
    int32_t itemCount = 0, cmdCode = 0, userParam = 0;
    uint32_t errorWord = 0;
    std::string cmdName, sentData, replyText;
    std::vector<std::string> items;
    Status status{};
    const RetData *address = nullptr;
};

inline std::vector<Captured> &captured() {
    static std::vector<Captured> v;
    return v;
}

inline void captureResult(RetData *r) {
    Captured c;
    c.itemCount = r->ItemCount;
    c.cmdCode = r->CmdCode;
    c.userParam = r->UserParam;
    c.errorWord = r->ErrorWord;
    c.cmdName = r->CmdName ? r->CmdName : "(null)";
    c.sentData = r->SentData ? r->SentData : "(null)";
    c.replyText = r->ReplyText ? r->ReplyText : "(null)";
    for (int i = 0; i < r->ItemCount && i < 20; ++i) c.items.emplace_back(r->Items[i]);
    for (int i = 0; i < 6; ++i) c.status[i] = r->Status[i];
    c.address = r;
    captured().push_back(std::move(c));
}

inline void drainThreadQueue() {
    FPMessage m;
    while (FPPeekMessage(nullptr, &m)) {
    }
}

// Program start, virtual time, a scripted printer on COM3, the port open.
class MemoryLinkTest : public ::testing::Test {
protected:
    static constexpr int kCom = 3;

    void SetUp() override {
        fp::resetDriverState();
        fp::platform::clockUseVirtual(true);
        fp::platform::registerMemoryPort(kCom, &port);
        port.attach(&peer);
        captured().clear();
        drainThreadQueue();
        ASSERT_NE(InitFPport(kCom, 19200), -1);
    }

    void TearDown() override {
        CloseFPport();
        port.attach(nullptr);
        fp::platform::unregisterMemoryPort(kCom);
        fp::platform::clockUseVirtual(false);
        drainThreadQueue();
    }

    // One exchange through the callback path; the delivered copy.
    Captured exchange(int32_t cmd, const char *data = "", int32_t userParam = 0) {
        captured().clear();
        EXPECT_EQ(SendCmdCbk(captureResult, userParam, cmd, data), 0);
        EXPECT_EQ(captured().size(), 1u);
        return captured().empty() ? Captured{} : captured().back();
    }

    // The next exchange is answered with <answer>.
    void answerWith(Answer answer) { peer.answers.push_back(std::move(answer)); }
    void answerWith(const Bytes &bytes) { answerWith(Answer{{0, bytes}}); }

    fp::platform::MemoryPort port;
    ScriptedPeer peer;
};

// A window that posted results can go to. On Windows a real (message-only)
// window, one per token, since the system refuses a post to anything else;
// elsewhere the token itself names a queue.
FPWindow testWindow(uintptr_t token);
#if !defined(_WIN32)
inline FPWindow testWindow(uintptr_t token) { return reinterpret_cast<FPWindow>(token); }
#endif

}  // namespace fptest
