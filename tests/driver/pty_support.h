/* SPDX-License-Identifier: MIT */
// A pseudo-terminal standing in for a serial device: the driver opens the
// slave as COM<n> (through FPDRIVER_COM<n>), or by its path when made with
// no number, and the test holds the master.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fptest {

class Pty {
public:
    // No COM number: no variable, the slave is opened by its path.
    static constexpr int kByPath = -1000000;
    explicit Pty(int com = kByPath) : com_(com) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) return;
        slave_ = name;
        if (com_ != kByPath) ::setenv(var().c_str(), slave_.c_str(), 1);
    }
    ~Pty() {
        if (com_ != kByPath) ::unsetenv(var().c_str());
        closeMaster();
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    const std::string &slavePath() const { return slave_; }
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    std::string var() const { return "FPDRIVER_COM" + std::to_string(com_); }
    int com_;
    int master_ = -1;
    std::string slave_;
};

}  // namespace fptest

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fptest {

// A minimal printer on the master side: takes request frames apart, answers
// each through <answer> (NAK for a frame whose checksum is wrong).
class PtyResponder {
public:
    struct Request {
        uint8_t seq, cmd;
        std::string data;
    };
    using AnswerFn = std::function<std::vector<uint8_t>(const Request &)>;

    // The descriptor is borrowed: stop the responder before closing the master. The answer
    // function runs on the responder's own thread, so whatever it shares with the test needs its
    // own locking.
    PtyResponder(int master, AnswerFn answer) : master_(master), answer_(std::move(answer)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PtyResponder() { stop(); }
    // May be called again, as the destructor does, since a joined thread is no longer joinable.
    // Calling it from the answer function would make the thread join itself.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void run() {
        std::vector<uint8_t> buf;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The 20 ms limit lets the loop notice stop_ on a quiet line.
            if (::poll(&p, 1, 20) <= 0) continue;
            uint8_t chunk[256];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // slave not open yet
                continue;
            }
            buf.insert(buf.end(), chunk, chunk + n);
            // One read may bring several frames or only part of one, so whole frames are taken
            // until the rest is too short, and that rest waits in buf.
            for (;;) {
                size_t soh = 0;
                while (soh < buf.size() && buf[soh] != 0x01) ++soh;
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(soh));
                // The length byte less 20h counts LEN through 05h; the other 6 are the leading
                // 01h, four checksum digits and 03h. With no data LEN is 24h, giving 4 + 6 = 10
                // bytes.
                if (buf.size() < 2 || buf.size() < static_cast<size_t>(buf[1] - 0x20 + 6)) break;
                const size_t n5 = static_cast<size_t>(buf[1] - 0x20);  // LEN..05h
                const size_t total = n5 + 6;
                uint32_t sum = 0;
                for (size_t i = 1; i <= n5; ++i) sum += buf[i];
                uint32_t got = 0;
                // Each digit carries four bits above 30h, highest first: 30 34 37 38 gives 0478h.
                for (size_t i = 0; i < 4; ++i) got = got * 16 + static_cast<uint32_t>(buf[n5 + 1 + i] - 0x30);
                Request r{buf[2], buf[3], std::string(buf.begin() + 4, buf.begin() + static_cast<long>(n5))};
                std::vector<uint8_t> reply;
                if ((sum & 0xFFFF) != got || buf[total - 1] != 0x03)
                    reply = {0x15};
                else
                    reply = answer_(r);
                {
                    // Recorded before the reply is written, so a test that has seen the answer
                    // finds its request here. Refused frames are recorded too.
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(r);
                }
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));
                // An empty answer sends nothing, which plays a silent printer.
                if (!reply.empty()) (void)!::write(master_, reply.data(), reply.size());
            }
        }
    }

    int master_;
    AnswerFn answer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace fptest
