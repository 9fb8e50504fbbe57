/* SPDX-License-Identifier: MIT */
// The emulator as a printer with a network port: it listens on a TCP
// address and serves one client at a time, the bytes as they would be on
// the serial line. A second client is refused (accepted and closed) while
// one is connected; when the client goes, the next may connect.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "emulator.h"
#include "reply_queue.h"

namespace fpemu {

class TcpServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::string port;       // "0": any free port
        bool verbose = false;   // log requests and replies to stderr
    };

    TcpServer(Emulator &emulator, Options options);
    ~TcpServer();
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    bool open(std::string *error);
    // "host:port" as bound (the port chosen by the system when 0 was asked).
    const std::string &address() const { return address_; }

    // As PtyServer::run.
    int run(const volatile sig_atomic_t *stop, int wakeFd);

private:
    void dropClient();
    void logBytes(const char *direction, const uint8_t *data, size_t size) const;

    Emulator &emulator_;
    Options options_;
    int listener_ = -1;
    int client_ = -1;
    std::string address_;
    ReplyQueue replies_{emulator_};
    std::vector<uint8_t> out_;
    uint64_t lastInputMs_ = 0;
};

}  // namespace fpemu
