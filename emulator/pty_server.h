/* SPDX-License-Identifier: MIT */
// The emulator behind a pseudo-terminal: the host opens the slave side as
// its serial port, the server reads requests from the master side and writes
// each reply plan's chunks at their real times.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "line_server.h"

namespace fpemu {

class PtyServer : public LineServer {
public:
    struct Options {
        std::string linkPath;  // keep a symlink to the slave here (empty: none)
        bool verbose = false;  // log requests and replies to stderr
        // The line speed the printer is set to, in baud. Bytes that arrive
        // while the host's side of the terminal is set to another speed are
        // dropped unanswered, as a UART at the wrong speed hears only noise.
        // 0: answer at any speed.
        uint32_t speed = 0;
        // Deliver bytes at the line's speed, as the host set it on the
        // terminal (10 bits a byte): a request counts as arrived once its
        // last byte would have, and each reply byte goes out when it would
        // have been on the wire. A pseudo-terminal otherwise moves
        // everything at once.
        bool pace = false;
    };

    PtyServer(Emulator &emulator, Options options);
    ~PtyServer() override;  // closes both sides, removes the symlink

    // True for a line speed the terminal can be set to (1200 to 230400 baud).
    static bool knownSpeed(uint32_t baud);

    // Creates the pair: raw mode on the slave, which stays open here so that
    // a host can close and reopen it without the master seeing a hang-up.
    bool open(std::string *error) override;
    const std::string &slavePath() const { return slavePath_; }
    const std::string &where() const override { return slavePath_; }

    // Why <path> cannot be the link: it names something other than a
    // symlink (a file or a directory is never replaced), or nothing at all
    // is named. Empty when a link may go there.
    static std::string linkRefusal(const std::string &path);

private:
    struct PacedByte {
        uint64_t readyUs;
        uint8_t byte;
    };
    uint64_t clockUs() const override;
    bool flush(uint64_t nowUs) override;
    Waited wait(uint64_t nowUs, bool partial, int wakeFd) override;
    std::optional<int> receive() override;

    uint64_t byteTimeUs() const;  // 0: not pacing
    void queueForLine(const ReplyQueue::Due &due);
    uint64_t arrivalUs(size_t size);
    bool makeLink(std::string *error);
    void logLineSpeed();
    bool hostAtOurSpeed() const;
    void close();

    Options options_;
    // Clears exclusive mode left behind by a holder that has gone; true while
    // a live holder keeps it.
    bool clearOrphanedExclusive();
    uint64_t lastExclusiveLookUs_ = 0;
    bool exclusiveHeld_ = false;       // at the last look
    bool exclusiveUnchecked_ = false;  // woken since then without a look
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    bool linked_ = false;
    std::deque<PacedByte> paced_;
    uint64_t inputLineFreeUs_ = 0;   // when the last request byte has arrived
    uint64_t outputLineFreeUs_ = 0;  // when the last reply byte is on the wire
    unsigned lastBaud_ = 0;
};

}  // namespace fpemu
