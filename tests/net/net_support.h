/* SPDX-License-Identifier: MIT */
// Loopback servers for the network tests: fpemu on TCP or on a
// pseudo-terminal, ser2net in front of the terminal, and bare sockets that
// refuse, never answer or never accept. Every wait here is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"

namespace fptest {

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t BoundPort(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A loopback port that nothing listens on (the system's pick, released).
inline uint16_t FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    const uint16_t port = BoundPort(s);
    ::close(s);
    return port;
}

inline bool Accepts(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Whether something listens on the loopback port, from the kernel's table:
// a probe connection would make ser2net open its device, and ser2net takes
// a moment to let the device go again.
inline bool Listening(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
    return false;
}

inline double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Accepts clients and reads what they send, never answering a byte.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0)
            throw std::runtime_error("listen");
        port_ = BoundPort(listener_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        for (int c : clients_) ::close(c);
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    size_t received() const { return received_; }

private:
    void Serve() {
        while (!stop_) {
            std::vector<pollfd> p{{listener_, POLLIN, 0}};
            for (int c : clients_) p.push_back({c, POLLIN, 0});
            if (::poll(p.data(), p.size(), 50) <= 0) continue;
            if (p[0].revents & POLLIN) clients_.push_back(::accept(listener_, nullptr, nullptr));
            for (size_t i = 1; i < p.size(); ++i)
                if (p[i].revents & POLLIN) {
                    char buf[256];
                    const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                    if (n > 0) received_ += static_cast<size_t>(n);
                }
        }
    }
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> received_{0};
    std::thread thread_;
};

// ser2net in front of a device: one raw TCP port and one RFC 2217 port.
class Ser2net {
public:
    Ser2net(const std::string &device, const std::string &dir) : rawPort_(FreePort()), rfcPort_(FreePort()) {
        const std::string config = dir + "/ser2net.yaml";
        std::ofstream(config) << "connection: &raw\n"
                              << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
                              << "  connector: serialdev," << device << ",19200n81,local\n"
                              << "connection: &rfc2217\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort_ << "\n"
                              << "  connector: serialdev," << device << ",19200n81,local\n";
        const int log = OpenForWriting(dir + "/ser2net.log");
        pid_ = Spawn({EnvOr("SER2NET", "/usr/sbin/ser2net"), "-n", "-u", "-P", dir + "/ser2net.pid", "-c", config}, {},
                     log, log);
        ::close(log);
        const auto start = std::chrono::steady_clock::now();
        while (!(Listening(rawPort_) && Listening(rfcPort_))) {
            if (SecondsSince(start) > 10) {
                Kill();
                throw std::runtime_error("ser2net does not listen; see " + dir + "/ser2net.log");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Ser2net() { Kill(); }
    std::string rawUrl() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }
    std::string rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_); }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        WaitExit(pid_);
        pid_ = -1;
    }

private:
    uint16_t rawPort_, rfcPort_;
    pid_t pid_ = -1;
};

}  // namespace fptest
