// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <httplib.h>

#include <cstdio>
#include <random>
#include <thread>

#include "admin_page.h"
#include "jobs.h"
#include "openapi.h"
#include "platform/http_server.h"

namespace fpserve {

namespace {

// 65536 bytes. The 413 text in installHooks names the same size, so the two change together.
constexpr std::size_t kMaxBody = 64 * 1024;

// Set in checkRequest and read in logRequest. One server thread carries a request through both
// hooks, so requests running side by side do not overwrite each other's start.
thread_local std::chrono::steady_clock::time_point tRequestStart;

bool constantTimeEqual(const std::string &a, const std::string &b) {
    // Runs over the longer text whatever the contents, so that the time
    // tells nothing about where the texts differ.
    const std::size_t n = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the outset. The shorter text is padded with zeros
    // below, so without this a text and the same text with a trailing zero byte would compare
    // equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// The cast to unsigned char is required: std::tolower is undefined for a negative char, and header
// bytes above 0x7F may be negative.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The host part of a Host header: "[::1]:8470" -> "::1", "a:1" -> "a".
std::string hostPart(const std::string &host) {
    // The bracketed form is handled first because an IPv6 address has colons of its own; cutting
    // at the first colon would leave "[" of "[::1]:8470". Without a closing bracket the text is
    // returned as it came.
    if (!host.empty() && host[0] == '[') {
        const auto end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    const auto colon = host.find(':');
    return lower(colon == std::string::npos ? host : host.substr(0, colon));
}

// Works by exclusion, so PUT, POST and a method not known here count as changing something.
bool changesState(const std::string &method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// Every JSON answer: a text that is not UTF-8 is shown replaced, not thrown.
std::string jsonText(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Sets only the body and its type; a caller that wants a status of its own, such as 202, sets it
// separately.
void sendJson(httplib::Response &res, const json &j) { res.set_content(jsonText(j), "application/json"); }

bool ended(const TaskRow &row) { return row.state == "done" || row.state == "interrupted"; }

// Waits up to <ms> for <task> to end; what it is then. While the gateway
// stops, a task still queued will not start: that is answered at once.
TaskRow waitEnded(Task &task, int ms, const std::atomic<bool> &stopping) {
    // The row is tested and copied under the task's mutex, so the caller gets a consistent
    // picture. A wait of 0 returns the present state at once, and a timeout is no error: the
    // caller tells the cases apart with ended().
    std::unique_lock lock(task.mutex);
    task.ended.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return ended(task.row) || (stopping && task.row.state == "queued"); });
    return task.row;
}

}  // namespace

// The printers are only constructed here. Their workers start in start(), after the tasks of the
// previous run have been settled, and the server gets its routes there too.
Gateway::Gateway(const Options &options, const std::string &token)
    : options_(options), token_(token), store_(options.stateDir + "/tasks.sqlite") {
    for (const PrinterConfig &c : options_.printers) printers_.push_back(std::make_unique<Printer>(c, store_, metrics_));
    server_ = std::make_unique<HttpServer>();
}

// The HTTP side goes first: stop() holds the queues and shuts the server down, and only then are
// the printers' workers stopped.
Gateway::~Gateway() {
    stop();
    for (auto &p : printers_) p->stop();
}

void Gateway::start() {
    // The cutoff is a time in seconds: 30 days to keep means 30 * 86400 = 2592000 seconds before
    // now.
    store_.purge(nowSeconds() - options_.keepDays * 86400.0);
    // What a previous run left unfinished: a task that was running may have
    // printed part of its job; one still queued sent nothing.
    std::map<std::string, std::vector<std::string>> recovered;
    for (TaskRow row : store_.unfinished()) {
        const bool wasRunning = row.state == "running";
        row.state = "interrupted";
        row.finished = nowSeconds();
        // An interrupted task is answered as 200 with "ok" false, because answerRow turns a status
        // of 400 or more into a problem document. "receiptOpen" starts as null, meaning not known.
        row.httpStatus = 200;
        row.result = {{"ok", false},
                      {"interrupted", true},
                      {"sent", wasRunning},
                      {"detail", wasRunning ? "the gateway stopped while the task ran; see receiptOpen"
                                            : "the gateway stopped before the task began; nothing was sent"},
                      {"receiptOpen", nullptr}};
        // This flag decides what a retry with the same Idempotency-Key gets: when false,
        // answeredByKey drops the row and runs the request; when true, it replays this outcome, so
        // that nothing is printed twice.
        row.sent = wasRunning;
        store_.update(row);
        std::fprintf(stderr, "fpserve: task %s (%s on %s) interrupted by the last stop\n", row.id.c_str(),
                     row.kind.c_str(), row.printer.c_str());
        if (wasRunning) recovered[row.printer].push_back(row.id);
    }
    // The recovered ids are handed over before the worker starts, so it has them before its first
    // job. A printer that is no longer configured has its rows marked above, but nobody receives
    // their ids.
    for (auto &p : printers_) {
        const auto it = recovered.find(p->config().id);
        if (it != recovered.end()) p->addRecovered(it->second);
        p->start();
    }
    routes();
}

// Must come after start(), which registers the routes, and before serve(), which listens on the
// socket bound here. False means that the address or port could not be taken.
bool Gateway::bind() {
    const int threads = options_.threads;
    // A request that waits for its task occupies one of these threads for the whole wait, so this
    // number also limits how many clients can wait at the same time.
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_->set_payload_max_length(kMaxBody);
    // Headers and body go out in two writes: without this the body waits
    // for the client's delayed ACK, about 40 ms an answer.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_timeout(options_.keepAliveSeconds);
    // Port 0 lets the system choose a free port, and port_ then holds the real number.
    if (options_.listenPort == 0) {
        port_ = server_->bind_to_any_port(options_.listenHost);
        return port_ > 0;
    }
    port_ = options_.listenPort;
    return server_->bind_to_port(options_.listenHost, port_);
}

// Blocks the calling thread until stop() ends the accept loop.
void Gateway::serve() {
    {
        // stopAsked_ and serving_ are exchanged under one mutex with stop(). Either the stop came
        // first and serving never begins, or stop() sees serving_ set and waits for the loop
        // before shutting it down.
        std::lock_guard lock(stopMutex_);
        if (stopAsked_) return;
        serving_ = true;
    }
    // Finished tasks older than --keep-days go, once an hour.
    std::thread housekeeping([this] {
        std::unique_lock lock(stopMutex_);
        while (!stopped_) {
            // The mutex is released during the purge so that a slow database does not hold up
            // stop(). The first purge runs at once, and later ones follow after an hour's wait.
            lock.unlock();
            store_.purge(nowSeconds() - options_.keepDays * 86400.0);
            lock.lock();
            stopWake_.wait_for(lock, std::chrono::hours(1), [this] { return stopped_; });
        }
    });
    server_->listen_after_bind();
    {
        // stopped_ must be set before the join, or the housekeeping thread would go on with its
        // hourly rounds. The lock ends with this block because that thread needs the mutex to wake
        // and leave.
        std::lock_guard lock(stopMutex_);
        stopped_ = true;
        serving_ = false;
        stopWake_.notify_all();
    }
    housekeeping.join();
}

// May be called more than once, for example by a signal and then by the destructor: the draining
// part runs the first time only.
void Gateway::stop() {
    if (!server_) return;
    // The stop is bounded by the tasks already running: the printers start
    // no queued one (it stays queued, for a retry after the restart), and
    // the requests that wait for one are answered now.
    if (!draining_.exchange(true)) {
        // The queues are held before the waiters are woken, so a task that a waiter finds still
        // queued will not begin afterwards.
        for (auto &p : printers_) p->holdQueue();
        // The lock order is tasksMutex_ first, then a task's own mutex. Notifying under the task's
        // mutex means that a waiter between its test and its sleep cannot miss the wake-up.
        std::lock_guard tasks(tasksMutex_);
        for (auto &[id, task] : live_) {
            std::lock_guard lock(task->mutex);
            task->ended.notify_all();
        }
    }
    std::unique_lock lock(stopMutex_);
    stopAsked_ = true;
    // The server ignores a stop that comes before its accept loop runs (a
    // signal right at start): wait until it runs, or has ended.
    while (serving_ && !server_->is_running()) stopWake_.wait_for(lock, std::chrono::milliseconds(10));
    server_->shutdown();
}

// Returns a pointer owned by printers_, which is filled in the constructor; null when no printer
// has that id.
Printer *Gateway::printer(const std::string &id) {
    for (auto &p : printers_)
        if (p->config().id == id) return p.get();
    return nullptr;
}

// Takes the id from the first group of the route's pattern, so a route that uses it must capture
// the printer there. On null the 404 is already written and the caller just returns.
Printer *Gateway::printerOr404(const httplib::Request &req, httplib::Response &res) {
    Printer *p = printer(req.matches[1]);
    if (!p) problem(res, {404, "", "no printer named " + std::string(req.matches[1]), ""});
    return p;
}

// The id has 24 lower-case hex digits, 16 from one draw and 8 from the low half of another, which
// is the alphabet the /tasks/ route accepts. The generator is shared between request threads and
// not thread-safe in itself, hence the mutex.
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
    // A title given by the caller wins, then the one for the status, then "Error" for a status
    // outside the table.
    j["title"] = !p.title.empty() ? p.title : it != titles.end() ? it->second : "Error";
    j["status"] = p.status;
    if (!p.detail.empty()) j["detail"] = p.detail;
    // A 422 carries the pointer even when empty, since an empty JSON pointer refers to the whole
    // body. For another status an empty pointer is left out.
    if (!p.pointer.empty() || p.status == 422) j["pointer"] = p.pointer;
    res.status = p.status;
    res.set_content(jsonText(j), "application/problem+json");
}

json Gateway::taskJson(const TaskRow &row) const {
    json j;
    j["id"] = row.id;
    j["printer"] = row.printer;
    j["kind"] = row.kind;
    j["state"] = row.state;
    j["created"] = isoTime(row.created);
    // A time of 0 means that it has not happened yet and shows as null: a queued task has both
    // fields null, a running one only "finished".
    j["started"] = row.started > 0 ? json(isoTime(row.started)) : json();
    j["finished"] = row.finished > 0 ? json(isoTime(row.finished)) : json();
    j["result"] = row.result;
    j["location"] = "/tasks/" + row.id;
    return j;
}

// Answers a task that has ended, fresh or replayed, from its row alone, so a replay repeats the
// stored status and result and differs only in its header. The Task-Id header is also where
// logRequest finds the task.
void Gateway::answerRow(httplib::Response &res, const TaskRow &row, bool replayed) {
    res.set_header("Task-Id", row.id);
    if (replayed) res.set_header("Idempotent-Replayed", "true");
    // A failure is the task document with the problem fields added, so clients that read either
    // form find what they need. The reason is lifted from the result to the top-level "detail".
    if (row.httpStatus >= 400) {
        json j = taskJson(row);
        j["type"] = "about:blank";
        j["title"] = row.httpStatus == 503 ? "Printer offline" : "Task failed";
        j["status"] = row.httpStatus;
        j["task"] = row.id;
        if (row.result.is_object() && row.result.contains("detail")) j["detail"] = row.result["detail"];
        res.status = row.httpStatus;
        res.set_content(jsonText(j), "application/problem+json");
        return;
    }
    res.status = 200;
    sendJson(res, taskJson(row));
}

void Gateway::answerTask(const httplib::Request &req, httplib::Response &res, const std::shared_ptr<Task> &task,
                         bool async) {
    // respond-async takes the state as it is now; otherwise this thread blocks for the request's
    // wait. Even an async request gets the full result if the task has already ended.
    const TaskRow row = async ? task->snapshot() : waitEnded(*task, waitFor(req), draining_);
    if (ended(row)) return answerRow(res, row, false);
    // Not an error: the task goes on, or stays queued while the gateway stops, and the client
    // follows it at Location.
    res.status = 202;
    res.set_header("Location", "/tasks/" + row.id);
    res.set_header("Task-Id", row.id);
    if (async) res.set_header("Preference-Applied", "respond-async");
    sendJson(res, taskJson(row));
}

// The wait in milliseconds, or -1 for a malformed one such as "5x", an empty text or a negative
// number. Values above the limit are lowered to it rather than refused.
int Gateway::waitFor(const httplib::Request &req) const {
    if (!req.has_param("wait")) return options_.waitMs;
    const std::string w = req.get_param_value("wait");
    char *end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end || v < 0) return -1;
    return static_cast<int>(std::min<long>(v, options_.maxWaitMs));
}

// The caller holds tasksMutex_. It runs with each submission, which keeps the two maps from
// growing; a task dropped here is found in the store from then on.
void Gateway::sweep() {
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->second->isEnded()) {
            // The key's entry goes first, while the iterator still gives access to the row; a task
            // sent without a key has no entry there.
            if (!it->second->row.key.empty()) liveByKey_.erase(it->second->row.key);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// The body as a JSON object (an empty body is an empty one); a problem else.
std::optional<Problem> readBody(const httplib::Request &req, json &body) {
    body = json::object();
    // Returns before the Content-Type check, so a request without a body needs no such header.
    if (req.body.empty()) return std::nullopt;
    const std::string type = lower(req.get_header_value("Content-Type"));
    // A prefix match on the lower-cased value, so "Application/JSON; charset=utf-8" is accepted.
    if (type.rfind("application/json", 0) != 0) return Problem{415, "", "the body must be application/json", ""};
    try {
        // The order of the handlers matters: out_of_range derives from json::exception, so the
        // general handler placed first would turn a number like 1e999 into a 400.
        body = json::parse(req.body);
    } catch (const json::out_of_range &) {
        // A number beyond a double's range is well-formed JSON but no finite amount.
        return Problem{422, "", "a number in the body is not finite", ""};
    } catch (const json::exception &) {
        return Problem{400, "", "the body is not well-formed JSON (UTF-8)", ""};
    }
    if (!body.is_object()) return Problem{400, "", "the body must be a JSON object", ""};
    return std::nullopt;
}

std::optional<Problem> checkKey(const httplib::Request &req) {
    // A missing header is fine and means no replay protection; a header that is present but empty
    // is refused below.
    if (!req.has_header("Idempotency-Key")) return std::nullopt;
    const std::string key = req.get_header_value("Idempotency-Key");
    bool printable = !key.empty() && key.size() <= 255;
    // The range leaves out the space (0x20), control characters and bytes above 0x7E.
    for (char c : key) printable = printable && c >= 0x21 && c <= 0x7E;
    if (!printable) return Problem{400, "", "an Idempotency-Key has 1 to 255 visible ASCII characters", ""};
    return std::nullopt;
}

}  // namespace

// The common path of the printer tasks. What can be refused for its content is refused before the
// lock and before anything is stored or queued, so a 4xx from these checks means that nothing was
// sent.
void Gateway::submit(const httplib::Request &req, httplib::Response &res, const std::string &kind,
                     const PrepareJob &prepare) {
    Printer *p = printerOr404(req, res);
    if (!p) return;
    json body;
    if (auto bad = readBody(req, body)) return problem(res, *bad);
    Job job;
    if (auto bad = prepare(body, job)) return problem(res, *bad);
    // Tested here although answerTask reads the value again: after queueing it would be too late
    // to refuse, since the job might already print.
    if (waitFor(req) < 0) return problem(res, {400, "", "wait is a number of milliseconds", ""});
    if (auto bad = checkKey(req)) return problem(res, *bad);

    const std::string key = req.get_header_value("Idempotency-Key");
    // Built from the parsed body, so spacing and member order do not matter: {"a":1,"b":2} and
    // {"b":2,"a":1} give the same text. The query is not part of the path, so a retry may use a
    // different wait.
    const std::string fingerprint = req.method + " " + req.path + " " + jsonText(body);
    const bool async = lower(req.get_header_value("Prefer")).find("respond-async") != std::string::npos;
    std::shared_ptr<Task> task;
    {
        // One lock spans the key lookup and the queueing. Without that, two simultaneous requests
        // with the same key could both find nothing and both print.
        std::unique_lock lock(tasksMutex_);
        sweep();
        if (!key.empty() && answeredByKey(lock, key, fingerprint, res)) return;
        task = queueTask(*p, req, kind, key, fingerprint, std::move(job), res);
        if (!task) return;
    }
    // Outside the lock, because it may block for the whole wait and would otherwise hold up other
    // submissions and task lookups.
    answerTask(req, res, task, async);
}

// A key seen before: its stored outcome, the running request's, a refusal;
// or nothing, to run the request (also when an interrupted one sent nothing).
bool Gateway::answeredByKey(std::unique_lock<std::mutex> &lock, const std::string &key,
                            const std::string &fingerprint, httplib::Response &res) {
    // Entered with <lock> held. On false it is still held, so the caller can queue without a gap;
    // on true the answer is written and the lock may have been released.
    std::shared_ptr<Task> running;
    std::optional<TaskRow> stored;
    if (auto it = liveByKey_.find(key); it != liveByKey_.end())
        running = it->second;
    else
        stored = store_.byKey(key);
    // Comparing fingerprints catches a key reused for a different request, which must get neither
    // the old result nor a silent second run.
    const std::string seen = running ? running->snapshot().fingerprint : stored ? stored->fingerprint : "";
    if ((running || stored) && seen != fingerprint) {
        problem(res, {422, "", "this Idempotency-Key was used with another request", ""});
        return true;
    }
    if (stored && stored->state == "interrupted" && !stored->sent) {
        store_.remove(stored->id);  // nothing was sent: run it now
        return false;
    }
    if (stored) {
        answerRow(res, *stored, true);
        return true;
    }
    if (!running) return false;
    // Released for the wait, so other requests go on. The shared pointer keeps the task alive even
    // if a sweep removes it from the maps meanwhile.
    lock.unlock();
    // Uses the configured wait, not the request's own "wait" parameter. A task that ended after
    // the last sweep returns from here at once and is replayed.
    const TaskRow row = waitEnded(*running, options_.waitMs, draining_);
    if (ended(row)) {
        answerRow(res, row, true);
        return true;
    }
    res.set_header("Location", "/tasks/" + row.id);
    problem(res, {409, "", "a request with this Idempotency-Key is still running", ""});
    return true;
}

// The new task, on disk and in the printer's queue; null when answered 429.
std::shared_ptr<Task> Gateway::queueTask(Printer &p, const httplib::Request &req, const std::string &kind,
                                         const std::string &key, const std::string &fingerprint, Job job,
                                         httplib::Response &res) {
    // A first test that spares the store a write when the queue is plainly full: with a limit of 5
    // and five tasks waiting, the sixth gets 429.
    if (p.queueLength() >= p.config().maxQueue) {
        problem(res, {429, "", "the printer's queue is full", ""});
        return nullptr;
    }
    auto task = std::make_shared<Task>();
    task->row.id = newId();
    task->row.printer = p.config().id;
    task->row.kind = kind;
    task->row.method = req.method;
    task->row.path = req.path;
    task->row.key = key;
    task->row.fingerprint = fingerprint;
    task->row.state = "queued";
    task->row.created = nowSeconds();
    task->job = std::move(job);
    // On disk before it is queued: the worker may take the task at once, and if the gateway dies
    // in between, the next start finds the row and marks it interrupted. If enqueue refuses, the
    // row is removed again, so no task stays that nobody will run.
    store_.insert(task->row);
    if (!p.enqueue(task)) {
        store_.remove(task->row.id);
        problem(res, {429, "", "the printer's queue is full", ""});
        return nullptr;
    }
    // Entered after enqueue succeeded, but still under the caller's tasksMutex_, so a lookup by id
    // or key cannot fall between the two steps.
    live_[task->row.id] = task;
    if (!key.empty()) liveByKey_[key] = task;
    return task;
}

bool Gateway::checkRequest(const httplib::Request &req, httplib::Response &res) {
    tRequestStart = std::chrono::steady_clock::now();
    // A check that returns false has already written the answer, and the chain stops there. The
    // origin comes before the token because a browser's preflight carries no Authorization header
    // and would otherwise end in a 401.
    return checkHost(req, res) && checkOrigin(req, res) && checkToken(req, res);
}

// DNS rebinding: a name that is not ours means a page elsewhere reached us.
bool Gateway::checkHost(const httplib::Request &req, httplib::Response &res) {
    const std::string host = hostPart(req.get_header_value("Host"));
    // Names are compared in lower case and without the port, so "Printer.Local:8470" matches a
    // configured "printer.local".
    bool hostOk = isLoopback(host) || host == lower(options_.listenHost);
    for (const std::string &n : options_.hostNames) hostOk = hostOk || host == lower(n);
    if (!hostOk) problem(res, {403, "", "the Host header names no address of this gateway", ""});
    return hostOk;
}

// A page of another origin gets no CORS headers and changes nothing; false
// also when a preflight has been answered.
bool Gateway::checkOrigin(const httplib::Request &req, httplib::Response &res) {
    const std::string origin = req.get_header_value("Origin");
    // Clients that are not browsers usually send no Origin; they pass here and still face the
    // token check.
    if (origin.empty()) return true;
    const bool sameOrigin = origin == "http://" + req.get_header_value("Host");
    bool allowed = sameOrigin;
    for (const std::string &o : options_.allowOrigins) allowed = allowed || origin == o;
    if (allowed && !sameOrigin) {
        // The one matching origin is echoed instead of a wildcard, and Vary tells caches not to
        // reuse the answer for another origin.
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
        res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key, Prefer");
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
        res.set_header("Access-Control-Expose-Headers", "Location, Task-Id, Idempotent-Replayed");
    }
    // A foreign page's GET goes on to the token check without CORS headers, so the browser does
    // not let that page read the answer.
    if (!allowed && changesState(req.method)) {
        problem(res, {403, "", "requests from this origin may not change anything", ""});
        return false;
    }
    if (allowed && req.method == "OPTIONS") {
        res.status = 204;
        return false;
    }
    return true;
}

bool Gateway::checkToken(const httplib::Request &req, httplib::Response &res) {
    // The admin page itself carries no data; it asks for the token.
    const bool open = req.method == "GET" && req.path == "/";
    // An empty configured token turns the check off for every path.
    if (token_.empty() || open) return true;
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The length test refuses a bare "Bearer " without a token. The scheme is matched with exactly
    // this spelling.
    const bool ok = auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0 &&
                    constantTimeEqual(auth.substr(prefix.size()), token_);
    if (!ok) {
        // The two challenges let a client tell a missing header from one that was refused.
        res.set_header("WWW-Authenticate", auth.empty() ? "Bearer" : "Bearer error=\"invalid_token\"");
        problem(res, {401, "", auth.empty() ? "a bearer token is required" : "the token is not valid", ""});
    }
    return ok;
}

void Gateway::logRequest(const httplib::Request &req, const httplib::Response &res) {
    metrics_.request(res.status);
    // Measured from checkRequest, so the time includes waiting for the task: a receipt that takes
    // two seconds shows about 2000 ms.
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
}

void Gateway::installHooks() {
    using httplib::Request;
    using httplib::Response;
    // Handled means that one of the checks has written the answer and routing is skipped;
    // Unhandled lets the request go on to its route.
    server_->set_pre_routing_handler([this](const Request &req, Response &res) {
        return checkRequest(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    server_->set_error_handler([](const Request &, Response &res) {
        // Problems written by the handlers arrive here too and are left alone by their JSON type.
        // What remains are the server's own refusals, such as an unknown path or a body over the
        // limit, which get the same problem format.
        if (res.get_header_value("Content-Type").find("json") != std::string::npos) return;
        problem(res, {res.status, "", res.status == 413 ? "the body is larger than 64 KiB" : "", ""});
    });
    // Logged and counted as the answer is about to go out, not after: a
    // client that has its answer finds the request in the log and the metrics.
    server_->set_post_routing_handler([this](const Request &req, Response &res) {
        // An answer given while stopping is the connection's last: the
        // client must not send another request on it.
        if (draining_) res.set_header("Connection", "close");
        // Refused requests are logged here as well. The start time read there is the one
        // checkRequest set on this thread.
        logRequest(req, res);
    });
}

void Gateway::getAdminPage(const httplib::Request &, httplib::Response &res) {
    res.set_content(adminPage(), "text/html; charset=utf-8");
}

void Gateway::getOpenApi(const httplib::Request &, httplib::Response &res) {
    res.set_content(openApi().dump(2), "application/json");
}

void Gateway::getMetrics(const httplib::Request &, httplib::Response &res) {
    res.set_content(metrics_.render(), "text/plain; version=0.0.4; charset=utf-8");
}

void Gateway::getPrinters(const httplib::Request &, httplib::Response &res) {
    json list = json::array();
    for (auto &p : printers_) list.push_back(p->describe());
    sendJson(res, json{{"printers", list}});
}

void Gateway::getPrinter(const httplib::Request &req, httplib::Response &res) {
    if (Printer *p = printerOr404(req, res)) sendJson(res, p->describe());
}

void Gateway::getTrace(const httplib::Request &req, httplib::Response &res) {
    if (Printer *p = printerOr404(req, res)) sendJson(res, p->trace());
}

// From memory, within milliseconds whatever the printer does; ?fresh=true asks it.
void Gateway::getStatus(const httplib::Request &req, httplib::Response &res) {
    Printer *p = printerOr404(req, res);
    if (!p) return;
    // Only the exact text "true" asks the printer; another value gets the remembered status. A
    // fresh one is an ordinary task: it queues behind the others, may be answered 202 and appears
    // under /tasks.
    if (req.get_param_value("fresh") != "true") return sendJson(res, p->status());
    submit(req, res, "status", prepareFreshStatus);
}

void Gateway::postCommand(const httplib::Request &req, httplib::Response &res) {
    const std::string name = req.matches[2];
    // Looked up before the printer, so an unknown command is a 404 about the command even if the
    // printer's id is wrong too.
    const CommandEntry *entry = findCommand(name);
    if (!entry) return problem(res, {404, "", "no command function named " + name, ""});
    // The lambda keeps the pointer beyond this line, which works because the command table is
    // static. The kind shown in /tasks is then, for example, "command:GetStatus".
    submit(req, res, "command:" + name,
           [entry](const json &body, Job &job) { return prepareCommand(*entry, body, job); });
}

void Gateway::getTask(const httplib::Request &req, httplib::Response &res) {
    const std::string id = req.matches[1];
    {
        std::lock_guard lock(tasksMutex_);
        // Memory first, since a live row is newer than the stored one. The lock is dropped before
        // the store is asked, so a slow read does not hold up submissions.
        if (auto it = live_.find(id); it != live_.end()) return sendJson(res, taskJson(it->second->snapshot()));
    }
    const auto row = store_.byId(id);
    if (!row) return problem(res, {404, "", "no task " + id, ""});
    sendJson(res, taskJson(*row));
}

void Gateway::getTasks(const httplib::Request &req, httplib::Response &res) {
    int limit = 20;
    // Out-of-range values are moved to the nearest limit: 9999 becomes 500, while 0, a negative
    // number or a text without digits becomes 1.
    if (req.has_param("limit")) limit = std::clamp(std::atoi(req.get_param_value("limit").c_str()), 1, 500);
    json list = json::array();
    for (const TaskRow &row : store_.latest(limit)) {
        json j = taskJson(row);
        // Live tasks are newer in memory than on disk.
        std::lock_guard lock(tasksMutex_);
        if (auto it = live_.find(row.id); it != live_.end()) j = taskJson(it->second->snapshot());
        list.push_back(j);
    }
    sendJson(res, json{{"tasks", list}});
}

// Called once from start(), before the server listens. To add a printer task, write a prepare
// function and a row in kTaskRoutes; submit does the rest.
void Gateway::routes() {
    enum class Method { Get, Post, Put };
    // Answers of the gateway itself, and the printer's ones that need more
    // than a body turned into a job.
    struct Page {
        Method method;
        const char *pattern;
        void (Gateway::*handle)(const httplib::Request &, httplib::Response &);
    };
    static const Page kPages[] = {
        {Method::Get, "/", &Gateway::getAdminPage},
        {Method::Get, "/openapi.json", &Gateway::getOpenApi},
        {Method::Get, "/metrics", &Gateway::getMetrics},
        {Method::Get, "/printers", &Gateway::getPrinters},
        {Method::Get, R"(/printers/([^/]+))", &Gateway::getPrinter},
        {Method::Get, R"(/printers/([^/]+)/trace)", &Gateway::getTrace},
        {Method::Get, R"(/printers/([^/]+)/status)", &Gateway::getStatus},
        {Method::Post, R"(/printers/([^/]+)/commands/([A-Za-z]+))", &Gateway::postCommand},
        {Method::Get, R"(/tasks/([0-9a-f]+))", &Gateway::getTask},
        {Method::Get, "/tasks", &Gateway::getTasks},
    };
    // A printer's task: its kind (as /tasks shows it) and how its body becomes a job.
    struct TaskRoute {
        Method method;
        const char *pattern;
        const char *kind;
        std::optional<Problem> (*prepare)(const json &body, Job &job);
    };
    // Static by necessity: the handlers below capture a reference to their row and run long after
    // this function has returned.
    static const TaskRoute kTaskRoutes[] = {
        {Method::Post, R"(/printers/([^/]+)/receipts)", "receipt", prepareReceipt},
        {Method::Post, R"(/printers/([^/]+)/receipts/open/finish)", "finish", prepareFinish},
        {Method::Post, R"(/printers/([^/]+)/reset)", "reset", prepareReset},
        {Method::Post, R"(/printers/([^/]+)/nonfiscal)", "nonfiscal", prepareNonfiscal},
        {Method::Post, R"(/printers/([^/]+)/reports/x)", "report-x", prepareXReport},
        {Method::Post, R"(/printers/([^/]+)/reports/z)", "report-z", prepareZReport},
        {Method::Post, R"(/printers/([^/]+)/cash)", "cash", prepareCash},
        {Method::Get, R"(/printers/([^/]+)/datetime)", "datetime-get", prepareGetDateTime},
        {Method::Put, R"(/printers/([^/]+)/datetime)", "datetime-set", prepareSetDateTime},
        {Method::Post, R"(/printers/([^/]+)/display)", "display", prepareDisplay},
    };

    installHooks();
    auto add = [this](Method method, const char *pattern, httplib::Server::Handler handler) {
        switch (method) {
        case Method::Get: server_->Get(pattern, std::move(handler)); break;
        case Method::Post: server_->Post(pattern, std::move(handler)); break;
        case Method::Put: server_->Put(pattern, std::move(handler)); break;
        }
    };
    // The member pointer is copied into the handler, so this lambda does not depend on its row. A
    // pattern must match the whole path, so "/printers/a/trace" does not fall to the shorter
    // printer pattern above it.
    for (const Page &page : kPages)
        add(page.method, page.pattern,
            [this, handle = page.handle](const httplib::Request &req, httplib::Response &res) { (this->*handle)(req, res); });
    for (const TaskRoute &route : kTaskRoutes)
        add(route.method, route.pattern, [this, &route](const httplib::Request &req, httplib::Response &res) {
            submit(req, res, route.kind, route.prepare);
        });
}

}  // namespace fpserve
