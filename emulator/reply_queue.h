/* SPDX-License-Identifier: MIT */
// Replies on their way from the emulator to a host over a real line (a
// pseudo-terminal or a TCP connection): each chunk falls due at a time of its
// own, after the reply before it, since the printer answers in order. The
// queue is bounded, so a host that never reads cannot make the emulator grow.
//
// The queue also carries out the faults that send bytes of their own accord
// (a flood of 16h), so that every attachment to a real line behaves alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "emulator.h"

namespace fpemu {

class ReplyQueue {
public:
    explicit ReplyQueue(const Emulator &emulator) : emulator_(emulator) {}

    // Bytes waiting for a host that does not read; replies beyond it are dropped.
    static constexpr size_t kMaxBytes = 64 * 1024;

    struct Due {
        uint64_t dueUs;
        std::vector<uint8_t> bytes;
    };

    // Queues the chunks of one reply from <nowUs> on. A reply that would take
    // the bytes waiting (these and <alsoWaiting> already taken but not yet
    // written) past kMaxBytes is lost, as on a line whose far end keeps no
    // buffer; the loss is counted, and told on standard error when <verbose>.
    void schedule(const std::vector<Chunk> &chunks, uint64_t nowUs, size_t alsoWaiting, bool verbose) {
        size_t size = 0;
        for (const Chunk &c : chunks) size += c.bytes.size();
        if (size > 0 && alsoWaiting + bytes_ + size > kMaxBytes) {
            ++dropped_;
            if (verbose)
                std::fprintf(stderr, "fpemu: output queue full, reply dropped (%llu so far)\n",
                             static_cast<unsigned long long>(dropped_));
            return;
        }
        uint64_t at = lastDueUs_ > nowUs ? lastDueUs_ : nowUs;
        for (const Chunk &c : chunks) {
            at += c.delayMs * 1000ull;
            queue_.push_back(Due{at, c.bytes});
            bytes_ += c.bytes.size();
        }
        if (!chunks.empty()) lastDueUs_ = at;
        followFlood(nowUs);
    }

    // Hands every chunk due by <nowUs> to <take>, oldest first.
    template <class Take>
    void takeDue(uint64_t nowUs, Take take) {
        while (!queue_.empty() && queue_.front().dueUs <= nowUs) {
            take(queue_.front());
            bytes_ -= queue_.front().bytes.size();
            queue_.pop_front();
        }
        followFlood(nowUs);
        if (floodEveryUs_ && nextFloodUs_ <= nowUs) {
            // Nothing piles up behind a host that does not read: a 16h that
            // finds the queue full is simply not sent.
            if (bytes_ < kMaxBytes) take(Due{nextFloodUs_, {kSyn}});
            nextFloodUs_ = nowUs + floodEveryUs_;
        }
    }

    bool empty() const { return queue_.empty() && !floodEveryUs_; }
    uint64_t nextDueUs() const {
        if (queue_.empty()) return nextFloodUs_;
        return floodEveryUs_ && nextFloodUs_ < queue_.front().dueUs ? nextFloodUs_ : queue_.front().dueUs;
    }
    size_t bytes() const { return bytes_; }
    uint64_t dropped() const { return dropped_; }
    void clear() {
        queue_.clear();
        bytes_ = 0;
        lastDueUs_ = 0;
        floodEveryUs_ = 0;
    }

private:
    static constexpr uint8_t kSyn = 0x16;

    // A flood starts with the request that set it off and ends when the host
    // writes again (the emulator decides both).
    void followFlood(uint64_t nowUs) {
        const uint64_t every = emulator_.floodIntervalMs() * 1000ull;
        if (every && !floodEveryUs_) nextFloodUs_ = nowUs;
        floodEveryUs_ = every;
    }

    const Emulator &emulator_;
    uint64_t floodEveryUs_ = 0;
    uint64_t nextFloodUs_ = 0;
    std::deque<Due> queue_;
    size_t bytes_ = 0;
    uint64_t lastDueUs_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace fpemu
