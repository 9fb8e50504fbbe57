// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "admin_page.h"
#include "jobs.h"
#include "openapi.h"

namespace fpserve {

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxData = 85;  // a request frame's data text

thread_local std::chrono::steady_clock::time_point tRequestStart;

bool constantTimeEqual(const std::string &a, const std::string &b) {
    // Runs over the longer text whatever the contents, so that the time
    // tells nothing about where the texts differ.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The host part of a Host header: "[::1]:8470" -> "::1", "a:1" -> "a".
std::string hostPart(const std::string &host) {
    if (!host.empty() && host[0] == '[') {
        const auto end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    const auto colon = host.find(':');
    return lower(colon == std::string::npos ? host : host.substr(0, colon));
}

bool changesState(const std::string &method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

std::string amountText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

struct Invalid {
    std::string pointer, detail;
    int status = 422;
};

// A text for the printer, within <room> bytes once converted.
std::optional<Invalid> text(const json &v, const std::string &ptr, std::size_t room, std::string &out,
                            bool required = true) {
    if (v.is_null() && !required) return std::nullopt;
    if (!v.is_string()) return Invalid{ptr, "a text is expected", 400};
    auto t = toCp1251(v.get<std::string>());
    if (!t) return Invalid{ptr, "a character has no Windows-1251 form, or is a control character"};
    if (t->size() > room) return Invalid{ptr, "the text is longer than " + std::to_string(room) + " characters"};
    out = *t;
    return std::nullopt;
}

std::optional<Invalid> amount(const json &v, const std::string &ptr, double &out, bool allowNegative) {
    if (!v.is_number()) return Invalid{ptr, "an amount is expected", 400};
    out = v.get<double>();
    if (!std::isfinite(out)) return Invalid{ptr, "the amount is not a finite number"};
    if (std::fabs(out) >= 1e10) return Invalid{ptr, "the amount is too large"};
    if (!allowNegative && out < 0) return Invalid{ptr, "the amount is negative"};
    return std::nullopt;
}

std::optional<Invalid> letter(const json &v, const std::string &ptr, int &out, char fallback) {
    if (v.is_null()) {
        out = static_cast<unsigned char>(fallback);
        return std::nullopt;
    }
    std::string t;
    if (auto bad = text(v, ptr, 1, t)) return bad;
    if (t.size() != 1) return Invalid{ptr, "one character is expected"};
    out = static_cast<unsigned char>(t[0]);
    return std::nullopt;
}

const json &field(const json &obj, const char *name) {
    static const json null;
    const auto it = obj.find(name);
    return it == obj.end() ? null : *it;
}

}  // namespace

Gateway::Gateway(const Options &options, const std::string &token)
    : options_(options), token_(token), store_(options.stateDir + "/tasks.sqlite") {
    for (const PrinterConfig &c : options_.printers) printers_.push_back(std::make_unique<Printer>(c, store_, metrics_));
    server_ = std::make_unique<httplib::Server>();
}

Gateway::~Gateway() {
    stop();
    for (auto &p : printers_) p->stop();
}

void Gateway::start() {
    store_.purge(nowSeconds() - options_.keepDays * 86400.0);
    // What a previous run left unfinished: a task that was running may have
    // printed part of its job; one still queued sent nothing.
    std::map<std::string, std::vector<std::string>> recovered;
    for (TaskRow row : store_.unfinished()) {
        const bool wasRunning = row.state == "running";
        row.state = "interrupted";
        row.finished = nowSeconds();
        row.httpStatus = 200;
        row.result = {{"ok", false},
                      {"interrupted", true},
                      {"sent", wasRunning},
                      {"detail", wasRunning ? "the gateway stopped while the task ran; see receiptOpen"
                                            : "the gateway stopped before the task began; nothing was sent"},
                      {"receiptOpen", nullptr}};
        row.sent = wasRunning;
        store_.update(row);
        std::fprintf(stderr, "fpserve: task %s (%s on %s) interrupted by the last stop\n", row.id.c_str(),
                     row.kind.c_str(), row.printer.c_str());
        if (wasRunning) recovered[row.printer].push_back(row.id);
    }
    for (auto &p : printers_) {
        const auto it = recovered.find(p->config().id);
        if (it != recovered.end()) p->addRecovered(it->second);
        p->start();
    }
    routes();
}

bool Gateway::bind() {
    const int threads = options_.threads;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_->set_payload_max_length(kMaxBody);
    // Headers and body go out in two writes: without this the body waits
    // for the client's delayed ACK, about 40 ms an answer.
    server_->set_tcp_nodelay(true);
    if (options_.listenPort == 0) {
        port_ = server_->bind_to_any_port(options_.listenHost);
        return port_ > 0;
    }
    port_ = options_.listenPort;
    return server_->bind_to_port(options_.listenHost, port_);
}

void Gateway::serve() {
    // Finished tasks older than --keep-days go, once an hour.
    std::thread housekeeping([this] {
        std::unique_lock lock(stopMutex_);
        while (!stopped_) {
            lock.unlock();
            store_.purge(nowSeconds() - options_.keepDays * 86400.0);
            lock.lock();
            stopWake_.wait_for(lock, std::chrono::hours(1), [this] { return stopped_; });
        }
    });
    server_->listen_after_bind();
    {
        std::lock_guard lock(stopMutex_);
        stopped_ = true;
        stopWake_.notify_all();
    }
    housekeeping.join();
}

void Gateway::stop() {
    if (server_) server_->stop();
}

Printer *Gateway::printer(const std::string &id) {
    for (auto &p : printers_)
        if (p->config().id == id) return p.get();
    return nullptr;
}

std::string Gateway::newId() {
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(m);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%08llx", static_cast<unsigned long long>(gen()),
                  static_cast<unsigned long long>(gen() & 0xffffffffu));
    return buf;
}

void Gateway::problem(httplib::Response &res, const Problem &p) {
    static const std::map<int, std::string> titles = {
        {400, "Bad request"},          {401, "Unauthorized"},           {403, "Forbidden"},
        {404, "Not found"},            {405, "Method not allowed"},     {409, "Conflict"},
        {413, "Body too large"},       {415, "Unsupported media type"}, {422, "Unprocessable content"},
        {429, "Queue full"},           {500, "Internal error"},         {503, "Printer offline"}};
    json j;
    j["type"] = "about:blank";
    const auto it = titles.find(p.status);
    j["title"] = !p.title.empty() ? p.title : it != titles.end() ? it->second : "Error";
    j["status"] = p.status;
    if (!p.detail.empty()) j["detail"] = p.detail;
    if (!p.pointer.empty() || p.status == 422) j["pointer"] = p.pointer;
    res.status = p.status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/problem+json");
}

json Gateway::taskJson(const TaskRow &row) const {
    json j;
    j["id"] = row.id;
    j["printer"] = row.printer;
    j["kind"] = row.kind;
    j["state"] = row.state;
    j["created"] = isoTime(row.created);
    j["started"] = row.started > 0 ? json(isoTime(row.started)) : json();
    j["finished"] = row.finished > 0 ? json(isoTime(row.finished)) : json();
    j["result"] = row.result;
    j["location"] = "/tasks/" + row.id;
    return j;
}

void Gateway::answerRow(httplib::Response &res, const TaskRow &row, bool replayed) {
    res.set_header("Task-Id", row.id);
    if (replayed) res.set_header("Idempotent-Replayed", "true");
    if (row.httpStatus >= 400) {
        json j = taskJson(row);
        j["type"] = "about:blank";
        j["title"] = row.httpStatus == 503 ? "Printer offline" : "Task failed";
        j["status"] = row.httpStatus;
        j["task"] = row.id;
        if (row.result.is_object() && row.result.contains("detail")) j["detail"] = row.result["detail"];
        res.status = row.httpStatus;
        res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/problem+json");
        return;
    }
    res.status = 200;
    res.set_content(taskJson(row).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Gateway::answerTask(const httplib::Request &req, httplib::Response &res, const std::shared_ptr<Task> &task,
                         bool async) {
    const int waitMs = waitFor(req);
    if (!async) {
        std::unique_lock lock(task->mutex);
        task->ended.wait_for(lock, std::chrono::milliseconds(waitMs),
                             [&] { return task->row.state == "done" || task->row.state == "interrupted"; });
    }
    const TaskRow row = task->snapshot();
    if (row.state == "done" || row.state == "interrupted") return answerRow(res, row, false);
    res.status = 202;
    res.set_header("Location", "/tasks/" + row.id);
    res.set_header("Task-Id", row.id);
    if (async) res.set_header("Preference-Applied", "respond-async");
    res.set_content(taskJson(row).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

int Gateway::waitFor(const httplib::Request &req) const {
    if (!req.has_param("wait")) return options_.waitMs;
    const std::string w = req.get_param_value("wait");
    char *end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end || v < 0) return -1;
    return static_cast<int>(std::min<long>(v, options_.maxWaitMs));
}

void Gateway::sweep() {
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->second->isEnded()) {
            if (!it->second->row.key.empty()) liveByKey_.erase(it->second->row.key);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
}

void Gateway::submit(
    const httplib::Request &req, httplib::Response &res, const std::string &kind,
    const std::function<std::optional<Problem>(const json &body, std::function<Outcome(Printer &)> &job)> &prepare) {
    Printer *p = printer(req.matches[1]);
    if (!p) return problem(res, {404, "", "no printer named " + std::string(req.matches[1]), ""});
    json body = json::object();
    if (!req.body.empty()) {
        const std::string type = lower(req.get_header_value("Content-Type"));
        if (type.rfind("application/json", 0) != 0)
            return problem(res, {415, "", "the body must be application/json", ""});
        try {
            body = json::parse(req.body);
        } catch (const json::out_of_range &) {
            // A number beyond a double's range is well-formed JSON but no finite amount.
            return problem(res, {422, "", "a number in the body is not finite", ""});
        } catch (const json::exception &) {
            return problem(res, {400, "", "the body is not well-formed JSON (UTF-8)", ""});
        }
        if (!body.is_object()) return problem(res, {400, "", "the body must be a JSON object", ""});
    }
    std::function<Outcome(Printer &)> job;
    if (auto bad = prepare(body, job)) return problem(res, *bad);
    if (waitFor(req) < 0) return problem(res, {400, "", "wait is a number of milliseconds", ""});

    const std::string key = req.get_header_value("Idempotency-Key");
    if (req.has_header("Idempotency-Key")) {
        bool printable = !key.empty() && key.size() <= 255;
        for (char c : key) printable = printable && c >= 0x21 && c <= 0x7E;
        if (!printable) return problem(res, {400, "", "an Idempotency-Key has 1 to 255 visible ASCII characters", ""});
    }
    const std::string fingerprint = req.method + " " + req.path + " " + body.dump(-1, ' ', false, json::error_handler_t::replace);
    const bool async = lower(req.get_header_value("Prefer")).find("respond-async") != std::string::npos;

    std::shared_ptr<Task> task;
    {
        std::unique_lock lock(tasksMutex_);
        sweep();
        if (!key.empty()) {
            std::shared_ptr<Task> running;
            std::optional<TaskRow> stored;
            if (auto it = liveByKey_.find(key); it != liveByKey_.end())
                running = it->second;
            else
                stored = store_.byKey(key);
            const std::string seen = running ? running->snapshot().fingerprint : stored ? stored->fingerprint : "";
            if ((running || stored) && seen != fingerprint)
                return problem(res, {422, "", "this Idempotency-Key was used with another request", ""});
            if (stored && stored->state == "interrupted" && !stored->sent) {
                store_.remove(stored->id);  // nothing was sent: run it now
            } else if (stored) {
                return answerRow(res, *stored, true);
            } else if (running) {
                lock.unlock();
                std::unique_lock tlock(running->mutex);
                running->ended.wait_for(tlock, std::chrono::milliseconds(options_.waitMs), [&] {
                    return running->row.state == "done" || running->row.state == "interrupted";
                });
                const TaskRow row = running->row;
                tlock.unlock();
                if (row.state == "done" || row.state == "interrupted") return answerRow(res, row, true);
                res.set_header("Location", "/tasks/" + row.id);
                return problem(res, {409, "", "a request with this Idempotency-Key is still running", ""});
            }
        }
        if (p->queueLength() >= p->config().maxQueue)
            return problem(res, {429, "", "the printer's queue is full", ""});
        task = std::make_shared<Task>();
        task->row.id = newId();
        task->row.printer = p->config().id;
        task->row.kind = kind;
        task->row.method = req.method;
        task->row.path = req.path;
        task->row.key = key;
        task->row.fingerprint = fingerprint;
        task->row.state = "queued";
        task->row.created = nowSeconds();
        task->job = std::move(job);
        store_.insert(task->row);
        if (!p->enqueue(task)) {
            store_.remove(task->row.id);
            return problem(res, {429, "", "the printer's queue is full", ""});
        }
        live_[task->row.id] = task;
        if (!key.empty()) liveByKey_[key] = task;
    }
    answerTask(req, res, task, async);
}

bool Gateway::checkRequest(const httplib::Request &req, httplib::Response &res) {
    tRequestStart = std::chrono::steady_clock::now();
    // DNS rebinding: a name that is not ours means a page elsewhere reached us.
    const std::string host = hostPart(req.get_header_value("Host"));
    bool hostOk = isLoopback(host) || host == lower(options_.listenHost);
    for (const std::string &n : options_.hostNames) hostOk = hostOk || host == lower(n);
    if (!hostOk) {
        problem(res, {403, "", "the Host header names no address of this gateway", ""});
        return false;
    }
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty()) {
        const bool sameOrigin = origin == "http://" + req.get_header_value("Host");
        bool allowed = sameOrigin;
        for (const std::string &o : options_.allowOrigins) allowed = allowed || origin == o;
        if (allowed && !sameOrigin) {
            res.set_header("Access-Control-Allow-Origin", origin);
            res.set_header("Vary", "Origin");
            res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key, Prefer");
            res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
            res.set_header("Access-Control-Expose-Headers", "Location, Task-Id, Idempotent-Replayed");
        }
        if (!allowed && changesState(req.method)) {
            problem(res, {403, "", "requests from this origin may not change anything", ""});
            return false;
        }
        if (allowed && req.method == "OPTIONS") {
            res.status = 204;
            return false;
        }
    }
    // The admin page itself carries no data; it asks for the token.
    const bool open = req.method == "GET" && req.path == "/";
    if (!token_.empty() && !open) {
        const std::string auth = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        const bool ok = auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0 &&
                        constantTimeEqual(auth.substr(prefix.size()), token_);
        if (!ok) {
            res.set_header("WWW-Authenticate", auth.empty() ? "Bearer" : "Bearer error=\"invalid_token\"");
            problem(res, {401, "", auth.empty() ? "a bearer token is required" : "the token is not valid", ""});
            return false;
        }
    }
    return true;
}

void Gateway::routes() {
    using httplib::Request;
    using httplib::Response;
    httplib::Server &s = *server_;

    s.set_pre_routing_handler([this](const Request &req, Response &res) {
        return checkRequest(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([](const Request &, Response &res) {
        if (res.get_header_value("Content-Type").find("json") != std::string::npos) return;
        problem(res, {res.status, "", res.status == 413 ? "the body is larger than 64 KiB" : "", ""});
    });
    s.set_logger([this](const Request &req, const Response &res) {
        metrics_.request(res.status);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tRequestStart).count();
        const std::string task = res.get_header_value("Task-Id");
        // One line a request; no header is logged, so no token is either.
        // The path is the client's: no control character may start a forged line.
        std::string path = req.path;
        for (char &c : path)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        std::fprintf(stderr, "fpserve: %s %s %d %.1fms%s%s\n", req.method.c_str(), path.c_str(), res.status, ms,
                     task.empty() ? "" : " task=", task.c_str());
    });

    s.Get("/", [](const Request &, Response &res) { res.set_content(adminPage(), "text/html; charset=utf-8"); });
    s.Get("/openapi.json", [](const Request &, Response &res) { res.set_content(openApi().dump(2), "application/json"); });
    s.Get("/metrics", [this](const Request &, Response &res) {
        res.set_content(metrics_.render(), "text/plain; version=0.0.4; charset=utf-8");
    });
    s.Get("/printers", [this](const Request &, Response &res) {
        json list = json::array();
        for (auto &p : printers_) list.push_back(p->describe());
        res.set_content(json{{"printers", list}}.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
    s.Get(R"(/printers/([^/]+))", [this](const Request &req, Response &res) {
        Printer *p = printer(req.matches[1]);
        if (!p) return problem(res, {404, "", "no printer named " + std::string(req.matches[1]), ""});
        res.set_content(p->describe().dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
    s.Get(R"(/printers/([^/]+)/trace)", [this](const Request &req, Response &res) {
        Printer *p = printer(req.matches[1]);
        if (!p) return problem(res, {404, "", "no printer named " + std::string(req.matches[1]), ""});
        res.set_content(p->trace().dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
    s.Get(R"(/printers/([^/]+)/status)", [this](const Request &req, Response &res) {
        Printer *p = printer(req.matches[1]);
        if (!p) return problem(res, {404, "", "no printer named " + std::string(req.matches[1]), ""});
        if (req.get_param_value("fresh") != "true") return res.set_content(p->status().dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
        submit(req, res, "status", [](const json &, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            job = [](Printer &pr) {
                const Record r = pr.exec([](ResultCallback cb) { return GetStatus(nullptr, cb, 0, 0); });
                json j = r.toJson();
                j["status"] = pr.status();
                return Outcome{j, 200};
            };
            return std::nullopt;
        });
    });

    auto invalid = [](const Invalid &i) { return Problem{i.status, "", i.detail, i.pointer}; };

    s.Post(R"(/printers/([^/]+)/receipts)", [this, invalid](const Request &req, Response &res) {
        submit(req, res, "receipt", [invalid](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            const json &items = field(b, "items");
            const json &payments = field(b, "payments");
            if (!items.is_array() || items.empty())
                return Problem{422, "", "at least one item is needed", "/items"};
            if (!payments.is_array() || payments.empty())
                return Problem{422, "", "at least one payment is needed", "/payments"};
            std::vector<Sale> sales;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const std::string ptr = "/items/" + std::to_string(i);
                if (!items[i].is_object()) return Problem{400, "", "an item is an object", ptr};
                Sale sale;
                if (auto bad = amount(field(items[i], "amount"), ptr + "/amount", sale.amount, true)) return invalid(*bad);
                if (auto bad = letter(field(items[i], "group"), ptr + "/group", sale.group, 'A')) return invalid(*bad);
                const std::size_t room = kMaxData - 2 - amountText(sale.amount).size();
                if (auto bad = text(field(items[i], "text"), ptr + "/text", room, sale.text)) return invalid(*bad);
                sales.push_back(sale);
            }
            std::vector<Payment> pays;
            for (std::size_t i = 0; i < payments.size(); ++i) {
                const std::string ptr = "/payments/" + std::to_string(i);
                if (!payments[i].is_object()) return Problem{400, "", "a payment is an object", ptr};
                Payment pay{};
                if (auto bad = amount(field(payments[i], "amount"), ptr + "/amount", pay.amount, false)) return invalid(*bad);
                if (auto bad = letter(field(payments[i], "type"), ptr + "/type", pay.type, 'P')) return invalid(*bad);
                const std::size_t room = kMaxData - 2 - amountText(pay.amount).size();
                if (auto bad = text(field(payments[i], "text"), ptr + "/text", room, pay.text, false)) return invalid(*bad);
                pays.push_back(pay);
            }
            const json &display = field(b, "display");
            if (!display.is_null() && !display.is_boolean()) return Problem{400, "", "display is true or false", "/display"};
            const bool show = display.is_boolean() && display.get<bool>();
            job = [sales, pays, show](Printer &p) { return receiptJob(p, sales, pays, show); };
            return std::nullopt;
        });
    });
    s.Post(R"(/printers/([^/]+)/receipts/open/finish)", [this, invalid](const Request &req, Response &res) {
        submit(req, res, "finish", [invalid](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            int type;
            if (auto bad = letter(field(b, "type"), "/type", type, 'P')) return invalid(*bad);
            job = [type](Printer &p) { return finishJob(p, type); };
            return std::nullopt;
        });
    });
    s.Post(R"(/printers/([^/]+)/reset)", [this](const Request &req, Response &res) {
        submit(req, res, "reset", [](const json &, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            job = resetJob;
            return std::nullopt;
        });
    });
    s.Post(R"(/printers/([^/]+)/nonfiscal)", [this, invalid](const Request &req, Response &res) {
        submit(req, res, "nonfiscal", [invalid](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            const json &lines = field(b, "lines");
            if (!lines.is_array() || lines.empty()) return Problem{422, "", "at least one line is needed", "/lines"};
            std::vector<std::string> texts;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::string t;
                if (auto bad = text(lines[i], "/lines/" + std::to_string(i), kMaxData, t)) return invalid(*bad);
                texts.push_back(t);
            }
            job = [texts](Printer &p) {
                Steps s;
                bool open = false;
                if (s.run(p, "open", [](ResultCallback cb) { return OpenNonfiscalReceipt(nullptr, cb, 0); })) {
                    open = true;
                    for (std::size_t i = 0; i < texts.size() && !s.failed; ++i)
                        s.run(p, "lines/" + std::to_string(i),
                              [&](ResultCallback cb) { return PrintNonfiscalText(nullptr, cb, 0, texts[i].c_str()); });
                    if (!s.failed && s.run(p, "close", [](ResultCallback cb) { return CloseNonfiscalReceipt(nullptr, cb, 0, 0, 0); }))
                        open = false;
                }
                json j = s.outcome();
                j["receiptOpen"] = open;
                return Outcome{j, 200};
            };
            return std::nullopt;
        });
    });
    for (const auto &[path, mode] : std::vector<std::pair<std::string, int>>{{"x", '2'}, {"z", '0'}}) {
        const int m = mode;
        s.Post(R"(/printers/([^/]+)/reports/)" + path, [this, m, path](const Request &req, Response &res) {
            submit(req, res, "report-" + path, [m](const json &, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
                job = [m](Printer &p) { return single(p, [m](ResultCallback cb) { return FiscalClosure(nullptr, cb, 0, m); }); };
                return std::nullopt;
            });
        });
    }
    s.Post(R"(/printers/([^/]+)/cash)", [this, invalid](const Request &req, Response &res) {
        submit(req, res, "cash", [invalid](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            double a;
            if (auto bad = amount(field(b, "amount"), "/amount", a, true)) return invalid(*bad);
            job = [a](Printer &p) { return single(p, [a](ResultCallback cb) { return ServiceInputOutput(nullptr, cb, 0, a); }); };
            return std::nullopt;
        });
    });
    s.Get(R"(/printers/([^/]+)/datetime)", [this](const Request &req, Response &res) {
        submit(req, res, "datetime-get", [](const json &, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            job = [](Printer &p) {
                const Record r = p.exec([](ResultCallback cb) { return GetDateTime(nullptr, cb, 0); });
                json j = r.toJson();
                if (r.ok() && r.fields.size() >= 2) {
                    j["date"] = r.fields[0];
                    j["time"] = r.fields[1];
                }
                return Outcome{j, 200};
            };
            return std::nullopt;
        });
    });
    s.Put(R"(/printers/([^/]+)/datetime)", [this, invalid](const Request &req, Response &res) {
        submit(req, res, "datetime-set", [invalid](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            std::string date, time;
            if (auto bad = text(field(b, "date"), "/date", 8, date)) return invalid(*bad);
            if (auto bad = text(field(b, "time"), "/time", 8, time)) return invalid(*bad);
            auto shaped = [](const std::string &t, char sep) {
                if (t.size() != 8 && !(sep == ':' && t.size() == 5)) return false;
                for (std::size_t i = 0; i < t.size(); ++i)
                    if ((i % 3 == 2) ? t[i] != sep : !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
                return true;
            };
            if (!shaped(date, '-')) return Problem{422, "", "the date is dd-mm-yy", "/date"};
            if (!shaped(time, ':')) return Problem{422, "", "the time is hh:mm[:ss]", "/time"};
            job = [date, time](Printer &p) {
                return single(p, [&](ResultCallback cb) { return SetDateTime(nullptr, cb, 0, date.c_str(), time.c_str()); });
            };
            return std::nullopt;
        });
    });
    s.Post(R"(/printers/([^/]+)/display)", [this, invalid](const Request &req, Response &res) {
        submit(req, res, "display", [invalid](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            std::string upper, lowerLine;
            if (auto bad = text(field(b, "upper"), "/upper", 20, upper, false)) return invalid(*bad);
            if (auto bad = text(field(b, "lower"), "/lower", 20, lowerLine, false)) return invalid(*bad);
            job = [upper, lowerLine](Printer &p) {
                Steps s;
                s.run(p, "upper", [&](ResultCallback cb) { return DisplayTextUL(nullptr, cb, 0, upper.c_str()); }) &&
                    s.run(p, "lower", [&](ResultCallback cb) { return DisplayTextLL(nullptr, cb, 0, lowerLine.c_str()); });
                return Outcome{s.outcome(), 200};
            };
            return std::nullopt;
        });
    });
    s.Post(R"(/printers/([^/]+)/commands/([A-Za-z]+))", [this](const Request &req, Response &res) {
        const std::string name = req.matches[2];
        const CommandEntry *entry = findCommand(name);
        if (!entry) return problem(res, {404, "", "no command function named " + name, ""});
        submit(req, res, "command:" + name, [entry](const json &b, std::function<Outcome(Printer &)> &job) -> std::optional<Problem> {
            const json &args = b.contains("args") ? b["args"] : json::array();
            std::vector<Arg> converted;
            if (auto bad = convertArgs(*entry, args, converted)) return Problem{422, "", bad->detail, bad->pointer};
            for (std::size_t i = 0; i < converted.size(); ++i)
                if (converted[i].text.size() > kMaxData)
                    return Problem{422, "", "the text is longer than a request carries", "/args/" + std::to_string(i)};
            job = [entry, converted](Printer &p) {
                return single(p, [&](ResultCallback cb) { return entry->call(cb, converted); });
            };
            return std::nullopt;
        });
    });
    s.Get(R"(/tasks/([0-9a-f]+))", [this](const Request &req, Response &res) {
        const std::string id = req.matches[1];
        {
            std::lock_guard lock(tasksMutex_);
            if (auto it = live_.find(id); it != live_.end()) {
                res.set_content(taskJson(it->second->snapshot()).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
                return;
            }
        }
        const auto row = store_.byId(id);
        if (!row) return problem(res, {404, "", "no task " + id, ""});
        res.set_content(taskJson(*row).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
    s.Get("/tasks", [this](const Request &req, Response &res) {
        int limit = 20;
        if (req.has_param("limit")) limit = std::clamp(std::atoi(req.get_param_value("limit").c_str()), 1, 500);
        json list = json::array();
        for (const TaskRow &row : store_.latest(limit)) {
            json j = taskJson(row);
            // Live tasks are newer in memory than on disk.
            std::lock_guard lock(tasksMutex_);
            if (auto it = live_.find(row.id); it != live_.end()) j = taskJson(it->second->snapshot());
            list.push_back(j);
        }
        res.set_content(json{{"tasks", list}}.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
}

}  // namespace fpserve
