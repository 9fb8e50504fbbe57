/* SPDX-License-Identifier: MIT */
// The emulator as a printer with a network port: it listens on a TCP
// address and serves one client at a time, the bytes as they would be on
// the serial line. A second client is refused (accepted and closed) while
// one is connected; when the client goes, the next may connect.
#pragma once

#include <string>

#include "line_server.h"

namespace fpemu {

class TcpServer : public LineServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::string port;       // "0": any free port
        bool verbose = false;   // log requests and replies to stderr
    };

    TcpServer(Emulator &emulator, Options options);
    ~TcpServer() override;

    bool open(std::string *error) override;
    // "host:port" as bound (the port chosen by the system when 0 was asked).
    const std::string &address() const { return address_; }
    const std::string &where() const override { return address_; }

private:
    uint64_t clockUs() const override;
    bool flush(uint64_t nowUs) override;
    Waited wait(uint64_t nowUs, bool partial, int wakeFd) override;
    std::optional<int> receive() override;

    void acceptClient();
    void dropClient();

    Options options_;
    int listener_ = -1;
    int client_ = -1;
    std::string address_;
};

}  // namespace fpemu
