/* SPDX-License-Identifier: MIT */
// What fpemu's attachments to a real line share: the emulator served to one
// host at a time, replies queued at their own times, the bytes logged with
// --verbose. A pseudo-terminal and a TCP port differ only in how bytes come
// and go.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "reply_queue.h"

namespace fpemu {

// A frame broken off for this long is dropped, so that the next one is read
// from its own start.
inline constexpr int kInterByteTimeoutMs = 500;
inline constexpr uint64_t kInterByteTimeoutUs = kInterByteTimeoutMs * 1000ull;

class LineServer {
public:
    virtual ~LineServer() = default;
    LineServer(const LineServer &) = delete;
    LineServer &operator=(const LineServer &) = delete;

    virtual bool open(std::string *error) = 0;
    // Where a host finds the printer, as fpemu prints it once open.
    virtual const std::string &where() const = 0;

    // Serves until *stop becomes nonzero or the emulator's port goes away.
    // A signal handler that sets *stop writes a byte to the pipe whose read
    // end is <wakeFd> (-1: none), so that a wait ends at once. Returns 0, or
    // 1 after a system error.
    int run(const volatile sig_atomic_t *stop, int wakeFd);

    // Replies that did not fit the output queue (a host that does not read).
    uint64_t droppedReplies() const { return replies_.dropped(); }

protected:
    LineServer(Emulator &emulator, bool verbose);

    // The steps of one round of serving, as each line does them.
    enum class Waited {
        Interrupted,  // by a signal: look at the stop flag again
        Failed,       // a system error, told already
        Idle,         // nothing from the host
        Readable,     // the host has written
    };
    // Microseconds of a monotonic clock.
    virtual uint64_t clockUs() const = 0;
    // Moves the replies due by <nowUs> towards the host; false after a
    // system error, told already.
    virtual bool flush(uint64_t nowUs) = 0;
    // Waits for the host, a wake-up or the next thing due; <partial>: a
    // frame is unfinished, so its timeout is due as well.
    virtual Waited wait(uint64_t nowUs, bool partial, int wakeFd) = 0;
    // Reads and answers what the host wrote; an exit code once serving ends.
    virtual std::optional<int> receive() = 0;

    // Hands each reply chunk due by <nowUs> to <deliver>, logged as it goes.
    template <class Deliver>
    void takeDue(uint64_t nowUs, Deliver deliver) {
        replies_.takeDue(nowUs, [&](const ReplyQueue::Due &due) {
            logBytes("<-", due.bytes.data(), due.bytes.size());
            deliver(due);
        });
    }
    // Forgets a frame the host began and left unfinished for too long; <partial>
    // is whether one was pending before the wait that ended at <nowUs>.
    void dropStalePartial(bool partial, uint64_t nowUs);
    // Feeds what the host wrote and queues the answer from <arrivedUs> on,
    // behind <alsoWaiting> bytes not yet written. False once the emulator's
    // port has gone: the attachment is to close.
    bool answer(const uint8_t *data, size_t size, uint64_t arrivedUs, size_t alsoWaiting);
    void logBytes(const char *direction, const uint8_t *data, size_t size) const;
    // A system error that ends the serving: told on standard error.
    static int fail(const std::string &error);

    Emulator &emulator_;
    const bool verbose_;
    ReplyQueue replies_{emulator_};
    std::vector<uint8_t> out_;
    uint64_t lastInputUs_ = 0;  // when the host last wrote
};

}  // namespace fpemu
