// SPDX-License-Identifier: MIT
// The HTTP side: routes, the security rules, tasks and idempotency.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics.h"
#include "options.h"
#include "printer.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace fpserve {

class Gateway {
public:
    Gateway(const Options &options, const std::string &token);
    ~Gateway();
    // Marks the tasks a previous run left unfinished and starts the printers.
    void start();
    // Binds; false when the address cannot be taken.
    bool bind();
    int boundPort() const { return port_; }
    void serve();  // until stop()
    void stop();

private:
    struct Problem {
        int status;
        std::string title, detail, pointer;
    };
    void routes();
    bool checkRequest(const httplib::Request &req, httplib::Response &res);
    void submit(const httplib::Request &req, httplib::Response &res, const std::string &kind,
                const std::function<std::optional<Problem>(const json &body, std::function<Outcome(Printer &)> &job)> &prepare);
    void answerTask(const httplib::Request &req, httplib::Response &res, const std::shared_ptr<Task> &task, bool async);
    void answerRow(httplib::Response &res, const TaskRow &row, bool replayed);
    static void problem(httplib::Response &res, const Problem &p);
    Printer *printer(const std::string &id);
    json taskJson(const TaskRow &row) const;
    std::string newId();
    void sweep();
    int waitFor(const httplib::Request &req) const;  // -1 when ?wait= is no number

    Options options_;
    std::string token_;
    Store store_;
    Metrics metrics_;
    std::vector<std::unique_ptr<Printer>> printers_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;

    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopped_ = false;

    std::mutex tasksMutex_;  // live tasks by id and by key; submission by key is one at a time
    std::map<std::string, std::shared_ptr<Task>> live_;
    std::map<std::string, std::shared_ptr<Task>> liveByKey_;
};

}  // namespace fpserve
