// SPDX-License-Identifier: MIT
// The HTTP side: routes, the security rules, tasks and idempotency.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bodies.h"
#include "metrics.h"
#include "options.h"
#include "printer.h"
#include "store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace fpserve {

class HttpServer;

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
    // The hooks every request passes, and a handler a route (see routes()).
    void installHooks();
    void logRequest(const httplib::Request &req, const httplib::Response &res);
    void routes();
    void getAdminPage(const httplib::Request &req, httplib::Response &res);
    void getOpenApi(const httplib::Request &req, httplib::Response &res);
    void getMetrics(const httplib::Request &req, httplib::Response &res);
    void getPrinters(const httplib::Request &req, httplib::Response &res);
    void getPrinter(const httplib::Request &req, httplib::Response &res);
    void getTrace(const httplib::Request &req, httplib::Response &res);
    void getStatus(const httplib::Request &req, httplib::Response &res);
    void postCommand(const httplib::Request &req, httplib::Response &res);
    void getTask(const httplib::Request &req, httplib::Response &res);
    void getTasks(const httplib::Request &req, httplib::Response &res);

    bool checkRequest(const httplib::Request &req, httplib::Response &res);
    bool checkHost(const httplib::Request &req, httplib::Response &res);
    bool checkOrigin(const httplib::Request &req, httplib::Response &res);
    bool checkToken(const httplib::Request &req, httplib::Response &res);

    void submit(const httplib::Request &req, httplib::Response &res, const std::string &kind, const PrepareJob &prepare);
    // Each true when it has answered.
    bool answeredByKey(std::unique_lock<std::mutex> &lock, const std::string &key, const std::string &fingerprint,
                       httplib::Response &res);
    std::shared_ptr<Task> queueTask(Printer &p, const httplib::Request &req, const std::string &kind,
                                    const std::string &key, const std::string &fingerprint, Job job,
                                    httplib::Response &res);
    void answerTask(const httplib::Request &req, httplib::Response &res, const std::shared_ptr<Task> &task, bool async);
    void answerRow(httplib::Response &res, const TaskRow &row, bool replayed);
    static void problem(httplib::Response &res, const Problem &p);
    Printer *printer(const std::string &id);
    Printer *printerOr404(const httplib::Request &req, httplib::Response &res);
    json taskJson(const TaskRow &row) const;
    std::string newId();
    void sweep();
    int waitFor(const httplib::Request &req) const;  // -1 when ?wait= is no number

    Options options_;
    std::string token_;
    Store store_;
    Metrics metrics_;
    std::vector<std::unique_ptr<Printer>> printers_;
    std::unique_ptr<HttpServer> server_;
    int port_ = 0;

    std::mutex stopMutex_;  // the serving state below
    std::condition_variable stopWake_;
    bool stopped_ = false;
    bool serving_ = false;
    bool stopAsked_ = false;
    std::atomic<bool> draining_{false};  // stop() has begun

    std::mutex tasksMutex_;  // live tasks by id and by key; submission by key is one at a time
    std::map<std::string, std::shared_ptr<Task>> live_;
    std::map<std::string, std::shared_ptr<Task>> liveByKey_;
};

}  // namespace fpserve
