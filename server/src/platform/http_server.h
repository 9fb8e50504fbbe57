// SPDX-License-Identifier: MIT
// The HTTP server, with a connection loop of its own: the library's loop
// waits out an idle connection's keep-alive time before the server can
// stop, which would hold a deploy's restart for seconds.
#pragma once

#include <httplib.h>

#include <atomic>

namespace fpserve {

class HttpServer : public httplib::Server {
public:
    HttpServer();
    ~HttpServer() override;
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Stops accepting and ends every idle connection at once; a request in
    // progress is answered, then its connection is closed.
    void shutdown();

private:
    bool process_and_close_socket(socket_t sock) override;

    int wake_[2] = {-1, -1};  // the read end is readable once shutdown() has run
    std::atomic<bool> stopping_{false};
};

}  // namespace fpserve
