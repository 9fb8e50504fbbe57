// SPDX-License-Identifier: MIT
#include "printer.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "metrics.h"

namespace fpserve {

// Runs a printer's jobs on a worker thread, which also opens, watches and closes the port. Other
// threads add tasks with enqueue(); run() takes them while the port is online and retries the port
// while it is not. A job reaches the driver through exec(), which files each good reply as the
// latest status. Queue and state are shared under mutex_, a task's row under the task's own mutex,
// and changes to a row go to the store before waiters are told. stop() must end the thread before
// the driver context is destroyed.
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string isoTime(double seconds) {
    // Zero stands for a time not reached yet and gives an empty string.
    if (seconds <= 0) return "";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // The fraction is cut, not rounded: 1.25 becomes 1970-01-01T00:00:01.250Z.
    const int ms = static_cast<int>((seconds - std::floor(seconds)) * 1000);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

namespace {
// onResult() is given no user pointer, so exec() leaves the address of its record here. Being per
// thread, it keeps the workers of several printers apart; outside exec() it is null and a result
// is dropped.
thread_local Record *tCapture = nullptr;
}

Printer::Printer(PrinterConfig config, Store &store, Metrics &metrics)
    : config_(std::move(config)), store_(store), metrics_(metrics) {}

Printer::~Printer() {
    stop();
    if (ctx_) FPDestroyContext(ctx_);
}

void Printer::start() {
    ctx_ = FPCreateContext();
    thread_ = std::thread([this] { run(); });
}

void Printer::stop() {
    // Makes a second stop(), or one without a start(), harmless; the destructor relies on that.
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
        // Taking the mutex after setting stopping_ means a waiter has either seen the flag or is
        // already asleep, so the notification cannot fall between its test and its sleep.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    // The running task may end on its own; a wait that outlasts the grace
    // (a long report) is cut short, and its task ends with the step it was on.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished_) {
        // Once the 10 seconds are over, the cancel is repeated every 100 ms until run() sets
        // finished_, so a later wait of the same task is cut short too.
        if (std::chrono::steady_clock::now() >= grace) FPCancelContext(ctx_);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    thread_.join();
}

// enqueue() still accepts tasks after this; they just stay in the queue. No wake-up is needed, as
// the flag only gives nextTask() a reason to keep waiting.
void Printer::holdQueue() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

bool Printer::enqueue(const std::shared_ptr<Task> &task) {
    std::lock_guard lock(mutex_);
    // The running task has already left the queue, so a maxQueue of 64 allows 64 waiting besides
    // it.
    if (queue_.size() >= config_.maxQueue) return false;
    // Stamped under the same lock as the push, so the front of the queue is the oldest task;
    // failStale() depends on that order.
    task->queuedAt = std::chrono::steady_clock::now();
    queue_.push_back(task);
    metrics_.setQueue(config_.id, queue_.size());
    wake_.notify_all();
    return true;
}

// The ids are used up by the next successful tryOpen(), so they should be added before start() to
// be completed at the first opening.
void Printer::addRecovered(const std::vector<std::string> &ids) {
    std::lock_guard lock(mutex_);
    recovered_.insert(recovered_.end(), ids.begin(), ids.end());
}

std::string Printer::state() const {
    std::lock_guard lock(mutex_);
    // Offline comes before busy: a port lost in the middle of a job shows as offline although
    // busy_ is still set.
    return !online_ ? "offline" : busy_ ? "busy" : "ready";
}

std::size_t Printer::queueLength() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

json Printer::describe() const {
    std::lock_guard lock(mutex_);
    json j;
    j["id"] = config_.id;
    j["port"] = config_.port;
    j["baud"] = config_.baud;
    j["state"] = !online_ ? "offline" : busy_ ? "busy" : "ready";
    if (!online_) j["offlineReason"] = offlineReason_;
    j["diagnostic"] = diagnostic_;
    j["serialNumber"] = serial_;
    j["queueLength"] = queue_.size();
    j["runningTask"] = runningTask_.empty() ? json() : json(runningTask_);
    return j;
}

json Printer::status() const {
    std::lock_guard lock(mutex_);
    json j;
    j["printer"] = config_.id;
    j["busy"] = busy_;
    j["state"] = !online_ ? "offline" : busy_ ? "busy" : "ready";
    // Until a first good reply has come, readAt is null and the fields taken from a reply are left
    // out.
    if (!haveLast_) {
        j["readAt"] = nullptr;
        return j;
    }
    j["readAt"] = isoTime(lastAt_);
    j["command"] = last_.name;
    j["errorWord"] = last_.errorWord;
    j["errors"] = errorNames(last_.errorWord);
    j["states"] = stateNames(last_.errorWord);
    j["status"] = json::array();
    for (uint8_t b : last_.status) j["status"].push_back(b);
    j["receiptOpen"] = (last_.errorWord & StFiscalOpen) != 0;
    j["nonfiscalOpen"] = (last_.errorWord & StNonfiscalOpen) != 0;
    return j;
}

// Fills the record of the exec() running on this thread, converting the driver's CP1251 text. If
// several results come in one call, the last one stands, which is why fields is cleared first.
void Printer::onResult(RetData *r) {
    Record *rec = tCapture;
    if (!rec) return;
    rec->code = r->CmdCode;
    rec->name = fromCp1251(r->CmdName);
    rec->sent = fromCp1251(r->SentData);
    rec->reply = fromCp1251(r->ReplyText);
    rec->fields.clear();
    for (int i = 0; i < r->ItemCount && i < 20; ++i) rec->fields.push_back(fromCp1251(r->Items[i]));
    rec->errorWord = r->ErrorWord;
    for (int i = 0; i < 6; ++i) rec->status[i] = r->Status[i];
}

void Printer::onTrace(void *user, const char *line) {
    auto *self = static_cast<Printer *>(user);
    std::lock_guard lock(self->traceMutex_);
    self->trace_.emplace_back(line);
    if (self->trace_.size() > kTraceLines) self->trace_.pop_front();
}

json Printer::trace() const {
    json j;
    j["printer"] = config_.id;
    // With a trace file no handler is installed, so there are no lines in memory to return, only
    // the file's name.
    if (!config_.traceFile.empty()) {
        j["file"] = config_.traceFile;
        j["lines"] = json::array();
        return j;
    }
    std::lock_guard lock(traceMutex_);
    j["lines"] = json(std::vector<std::string>(trace_.begin(), trace_.end()));
    return j;
}

// Runs one driver call and returns its record. A nonzero rc goes back at once, without a metric
// and without touching the last status. mutex_ must not be held by the caller, since this takes
// it, and so does goOffline().
Record Printer::exec(const std::function<int(ResultCallback)> &call) {
    Record rec;
    tCapture = &rec;
    const auto t0 = std::chrono::steady_clock::now();
    rec.rc = call(&Printer::onResult);
    rec.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tCapture = nullptr;
    if (rec.rc != 0) return rec;
    metrics_.exchange(config_.id, rec.name.empty() ? std::to_string(rec.code) : rec.name, rec.code, rec.errorWord,
                      rec.seconds);
    // A reply lost on the line says nothing new about the printer's state.
    if (!(rec.errorWord & kLinkMask)) {
        std::lock_guard lock(mutex_);
        last_ = rec;
        haveLast_ = true;
        lastAt_ = nowSeconds();
    }
    if (rec.errorWord & ErrTimeout) {
        char why[128] = {};
        // A timeout alone may just be a slow printer; the port is given up only when PortGone()
        // confirms the loss.
        if (PortGone(why, sizeof why)) goOffline(why);
    }
    return rec;
}

void Printer::goOffline(const std::string &why) {
    CloseFPport();
    std::lock_guard lock(mutex_);
    // Logged only on the change from online, not on a repeated report of the same loss.
    if (online_) std::fprintf(stderr, "fpserve: printer %s offline: %s\n", config_.id.c_str(), why.c_str());
    online_ = false;
    offlineReason_ = why;
    metrics_.setUp(config_.id, false);
}

bool Printer::tryOpen() {
    if (OpenFPport(config_.port.c_str(), config_.baud) == -1) {
        const std::string why = OpenErrorText(GetOpenError());
        std::lock_guard lock(mutex_);
        offlineReason_ = "cannot open " + config_.port + ": " + why;
        return false;
    }
    // An opened port does not prove that a printer is attached, so an answer to this request is
    // required before going online.
    const Record diag = exec([](ResultCallback cb) { return GetDiagnosticInfo(nullptr, cb, 0, 0); });
    if (!diag.ok()) {
        CloseFPport();
        std::lock_guard lock(mutex_);
        offlineReason_ = "no answer on " + config_.port;
        return false;
    }
    // Besides serving finishRecovery(), this read lets status() answer before any job has run.
    const Record st = exec([](ResultCallback cb) { return GetStatus(nullptr, cb, 0, 0); });
    {
        std::lock_guard lock(mutex_);
        online_ = true;
        offlineReason_.clear();
        diagnostic_ = diag.reply;
        // The serial number is the sixth field; a shorter reply leaves it empty.
        serial_ = diag.fields.size() > 5 ? diag.fields[5] : "";
    }
    metrics_.setUp(config_.id, true);
    std::fprintf(stderr, "fpserve: printer %s online on %s: %s\n", config_.id.c_str(), config_.port.c_str(),
                 diag.reply.c_str());
    finishRecovery(st);
    return true;
}

void Printer::finishRecovery(const Record &st) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the list under the lock, so a later reopening does not handle the same
        // ids again, and the store is used with mutex_ free.
        ids.swap(recovered_);
    }
    for (const std::string &id : ids) {
        auto row = store_.byId(id);
        if (!row) continue;
        // The flags of a failed exchange tell nothing about open receipts, so the row's result
        // gets them only from a reply that arrived intact.
        if (st.rc == 0 && !(st.errorWord & kLinkMask)) {
            row->result["receiptOpen"] = (st.errorWord & StFiscalOpen) != 0;
            row->result["nonfiscalOpen"] = (st.errorWord & StNonfiscalOpen) != 0;
            row->result["statusAfterRestart"] = st.toJson();
        }
        store_.update(*row);
    }
}

void Printer::failStale() {
    std::vector<std::shared_ptr<Task>> stale;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Stops at the first task still within its time. With offlineWait at 30 s and tasks queued
        // 40, 31 and 5 s ago, the first two end and the third stays.
        while (!queue_.empty() && now - queue_.front()->queuedAt >= config_.offlineWait) {
            stale.push_back(queue_.front());
            queue_.pop_front();
        }
        metrics_.setQueue(config_.id, queue_.size());
    }
    // The tasks are ended after mutex_ is released, so the disk writes do not hold up enqueue() or
    // the status calls.
    for (const auto &task : stale) {
        std::lock_guard lock(task->mutex);
        task->row.state = "done";
        task->row.httpStatus = 503;
        task->row.finished = nowSeconds();
        task->row.result = {{"ok", false}, {"offline", true}, {"detail", "the printer stayed offline"}};
        store_.update(task->row);
        task->ended.notify_all();
    }
}

void Printer::runTask(const std::shared_ptr<Task> &task) {
    {
        std::lock_guard lock(task->mutex);
        task->row.state = "running";
        task->row.started = nowSeconds();
        // Set before the job runs, so a crash at any point in it leaves a row that counts as sent,
        // even if no byte had gone out.
        task->row.sent = true;
        store_.update(task->row);  // on disk before the first byte
    }
    Outcome out;
    // The task's mutex is free while the job runs, so snapshot() can answer meanwhile. An
    // exception becomes a 500 result; leaving the thread function, it would end the whole process.
    try {
        out = task->job(*this);
    } catch (const std::exception &e) {
        out.result = {{"ok", false}, {"detail", e.what()}};
        out.httpStatus = 500;
    }
    std::lock_guard lock(task->mutex);
    task->row.state = "done";
    task->row.result = std::move(out.result);
    task->row.httpStatus = out.httpStatus;
    task->row.finished = nowSeconds();
    // Stored before the notification, so whoever waits on ended finds a finished row that is also
    // on disk.
    store_.update(task->row);
    task->ended.notify_all();
}

void Printer::setUpTrace() {
    // The line's trace: to the file asked for, else the last lines in memory
    // for GET /printers/ID/trace.
    if (!config_.traceFile.empty()) {
        if (!FPSetTraceFile(config_.traceFile.c_str()))
            std::fprintf(stderr, "fpserve: cannot write the trace %s\n", config_.traceFile.c_str());
    } else {
        FPSetTraceHandler(&Printer::onTrace, this);
    }
}

bool Printer::online() const {
    std::lock_guard lock(mutex_);
    return online_;
}

// Offline: the port is tried again when its time has come; while it stays
// lost, tasks that waited too long end. True once the printer is back.
bool Printer::comeBack(std::chrono::steady_clock::time_point &nextOpen) {
    bool back = false;
    if (std::chrono::steady_clock::now() >= nextOpen) {
        back = tryOpen();
        // Counted from the end of the attempt, so a slow open is still followed by a full pause.
        nextOpen = std::chrono::steady_clock::now() + config_.reopenEvery;
    }
    if (back) return true;
    failStale();
    std::unique_lock lock(mutex_);
    // Keeps run() from spinning while offline; a new task or a stop may end the pause early.
    wake_.wait_for(lock, std::chrono::milliseconds(200));
    return false;
}

// The next queued task, marked running; null after a while with none, or at stop.
std::shared_ptr<Task> Printer::nextTask() {
    std::unique_lock lock(mutex_);
    // The 500 ms limit lets run() come round to checkPort() on an idle line.
    wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping_ || (!holding_ && !queue_.empty()); });
    if (stopping_ || holding_ || queue_.empty()) return nullptr;
    std::shared_ptr<Task> task = queue_.front();
    queue_.pop_front();
    // Set under the lock that removes the task, so no reader sees it as neither queued nor
    // running.
    busy_ = true;
    runningTask_ = task->row.id;
    metrics_.setQueue(config_.id, queue_.size());
    return task;
}

void Printer::runAndClear(const std::shared_ptr<Task> &task) {
    // Runs without mutex_, which the job's own exec() calls need.
    runTask(task);
    std::lock_guard lock(mutex_);
    busy_ = false;
    runningTask_.clear();
}

// An idle line is asked once a second whether its port is still there.
void Printer::checkPort(std::chrono::steady_clock::time_point &nextCheck) {
    if (std::chrono::steady_clock::now() < nextCheck) return;
    char why[128] = {};
    if (PortGone(why, sizeof why)) goOffline(why);
    nextCheck = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

void Printer::run() {
    // The context is selected on this thread before the first driver call, as the open, the jobs
    // and the close all work on the selected one.
    FPSelectContext(ctx_);
    setUpTrace();
    metrics_.setUp(config_.id, false);
    // Both times start at now, so the first open is tried without delay.
    auto nextOpen = std::chrono::steady_clock::now();
    auto nextCheck = nextOpen;
    while (!stopping_) {
        if (!online() && !comeBack(nextOpen)) continue;
        if (const std::shared_ptr<Task> task = nextTask()) {
            runAndClear(task);
        } else if (!stopping_) {
            checkPort(nextCheck);
        }
    }
    CloseFPport();
    FPSelectContext(nullptr);
    // Comes last: stop() may still cancel through ctx_ until it sees this, and only then joins the
    // thread.
    finished_ = true;
}

}  // namespace fpserve
