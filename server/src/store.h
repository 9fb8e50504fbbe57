// SPDX-License-Identifier: MIT
// The task store: one SQLite file in WAL mode. A task is written when it is
// taken, again before its first byte goes to the printer, and when it ends,
// so that a crash leaves it findable with its idempotency key.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace fpserve {

struct TaskRow {
    std::string id, printer, kind, method, path, key, fingerprint, state;
    nlohmann::json result;  // null until it ends
    int httpStatus = 0;
    double created = 0, started = 0, finished = 0;  // seconds since the epoch, 0: not yet
    bool sent = false;                              // a byte went to the printer
};

class Store {
public:
    // Opens (or creates) <path>; throws std::runtime_error with the reason.
    explicit Store(const std::string &path);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    void insert(const TaskRow &t);
    void update(const TaskRow &t);
    void remove(const std::string &id);
    std::optional<TaskRow> byId(const std::string &id);
    std::optional<TaskRow> byKey(const std::string &key);
    std::vector<TaskRow> unfinished();
    std::vector<TaskRow> latest(int limit);
    // Deletes the tasks that ended before <before>; the count removed.
    int purge(double before);

private:
    void exec(const char *sql);
    std::vector<TaskRow> query(const char *sql, const std::vector<std::string> &params, int limit = 0);
    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
};

}  // namespace fpserve
