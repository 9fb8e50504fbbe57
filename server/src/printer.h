// SPDX-License-Identifier: MIT
// One printer: a driver context on a worker thread of its own, the queue of
// tasks it runs one after the other, and the last status it read, which
// answers from memory while a long job runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "store.h"

namespace fpserve {

class Printer;
class Metrics;

struct Outcome {
    json result;
    int httpStatus = 200;
};

struct Task {
    TaskRow row;  // guarded by mutex
    std::function<Outcome(Printer &)> job;
    std::chrono::steady_clock::time_point queuedAt;
    mutable std::mutex mutex;
    std::condition_variable ended;
    bool isEnded() const {
        std::lock_guard lock(mutex);
        return row.state == "done" || row.state == "interrupted";
    }
    TaskRow snapshot() const {
        std::lock_guard lock(mutex);
        return row;
    }
};

struct PrinterConfig {
    std::string id, port;
    int baud = 19200;
    std::size_t maxQueue = 64;
    std::chrono::milliseconds offlineWait{30000};  // a queued task waits this long for an offline printer
    std::chrono::milliseconds reopenEvery{3000};
    std::string traceFile;  // the line's trace, when asked for
};

class Printer {
public:
    Printer(PrinterConfig config, Store &store, Metrics &metrics);
    ~Printer();
    void start();
    void stop();  // lets the running task end, leaves the queued ones queued
    void holdQueue();  // starts no queued task from now on (the gateway is stopping)

    const PrinterConfig &config() const { return config_; }
    // False when the queue is full.
    bool enqueue(const std::shared_ptr<Task> &task);
    // Tasks found unfinished at start: their outcome is completed with what
    // the printer's status says once it has been read.
    void addRecovered(const std::vector<std::string> &ids);

    json describe() const;
    json trace() const;  // the last lines of the line's trace
    json status() const;
    std::string state() const;
    std::size_t queueLength() const;

    // For jobs, on the worker thread: one exchange.
    Record exec(const std::function<int(ResultCallback)> &call);

private:
    void run();
    void setUpTrace();
    bool online() const;
    bool comeBack(std::chrono::steady_clock::time_point &nextOpen);
    std::shared_ptr<Task> nextTask();
    void runAndClear(const std::shared_ptr<Task> &task);
    void checkPort(std::chrono::steady_clock::time_point &nextCheck);
    bool tryOpen();
    void goOffline(const std::string &why);
    void runTask(const std::shared_ptr<Task> &task);
    void failStale();
    void finishRecovery(const Record &status);
    static void onResult(RetData *r);
    static void onTrace(void *user, const char *line);
    static constexpr std::size_t kTraceLines = 400;
    mutable std::mutex traceMutex_;
    std::deque<std::string> trace_;

    PrinterConfig config_;
    Store &store_;
    Metrics &metrics_;
    FPContext ctx_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};

    mutable std::mutex mutex_;  // everything below
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool online_ = false;
    bool busy_ = false;
    bool holding_ = false;
    std::string offlineReason_ = "not opened yet";
    std::string diagnostic_, serial_;
    Record last_;
    bool haveLast_ = false;
    double lastAt_ = 0;
    std::string runningTask_;
    std::vector<std::string> recovered_;
};

double nowSeconds();
std::string isoTime(double seconds);

}  // namespace fpserve
