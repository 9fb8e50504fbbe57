// SPDX-License-Identifier: MIT
#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace fpserve {

namespace {

// Keeps tasks as rows of one SQLite table, with each operation preparing, binding and stepping a
// statement of its own. The column list sets one order for the INSERT, the SELECTs, bindRow() and
// the reads in query(); binding counts from 1, reading from 0. The connection is shared, so each
// operation holds mutex_ throughout, which keeps the error text and change count it reads its own.
// The lock is declared before the statement, so the statement is finalized while it is still held.
struct Statement {
    sqlite3_stmt *st = nullptr;
    Statement(sqlite3 *db, const char *sql) {
        // The destructor does not run when this throws, but SQLite leaves st null after a failed
        // prepare, so nothing needs freeing.
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st); }
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as a dumped JSON string may
    // be gone before the step.
    void text(int i, const std::string &v) { sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void real(int i, double v) { sqlite3_bind_double(st, i, v); }
    void integer(int i, int v) { sqlite3_bind_int(st, i, v); }
};

// NULL reads back as an empty string, which undoes what bindRow() does with an empty key.
std::string column(sqlite3_stmt *st, int i) {
    const auto *p = sqlite3_column_text(st, i);
    return p ? reinterpret_cast<const char *>(p) : "";
}

// A new column also has to go into the table, the INSERT's placeholders, the UPDATE, bindRow() and
// the indexes in query().
constexpr const char *kColumns =
    "id, printer, kind, method, path, idem_key, fingerprint, state, result, http_status, created, started, finished, sent";

void bindRow(Statement &s, const TaskRow &t) {
    s.text(1, t.id);
    s.text(2, t.printer);
    s.text(3, t.kind);
    s.text(4, t.method);
    s.text(5, t.path);
    // idem_key is UNIQUE: two empty strings would collide, while any number of NULLs may stand
    // side by side.
    if (t.key.empty())
        sqlite3_bind_null(s.st, 6);
    else
        s.text(6, t.key);
    s.text(7, t.fingerprint);
    s.text(8, t.state);
    // A null result is stored as NULL, not as the text "null". The replace handler swaps invalid
    // UTF-8 for a substitute character, where the default would throw and lose the row's update.
    if (t.result.is_null())
        sqlite3_bind_null(s.st, 9);
    else
        s.text(9, t.result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    s.integer(10, t.httpStatus);
    s.real(11, t.created);
    s.real(12, t.started);
    s.real(13, t.finished);
    s.integer(14, t.sent ? 1 : 0);
}

}  // namespace

Store::Store(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. Its message is copied before the
        // close, which has to happen here because ~Store() does not run after a throwing
        // constructor.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open the task store " + path + ": " + why);
    }
    // A lock held by another connection is waited for up to 5 seconds before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // A task marked running must be on disk before the printer hears of it.
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE IF NOT EXISTS tasks ("
         " id TEXT PRIMARY KEY, printer TEXT NOT NULL, kind TEXT NOT NULL, method TEXT NOT NULL,"
         " path TEXT NOT NULL, idem_key TEXT UNIQUE, fingerprint TEXT NOT NULL, state TEXT NOT NULL,"
         " result TEXT, http_status INTEGER NOT NULL, created REAL NOT NULL, started REAL NOT NULL,"
         " finished REAL NOT NULL, sent INTEGER NOT NULL)");
    exec("CREATE INDEX IF NOT EXISTS tasks_created ON tasks(created)");
}

Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before being freed and only then thrown.
        const std::string why = err ? err : "error";
        sqlite3_free(err);
        throw std::runtime_error("task store: " + why);
    }
}

// A repeated id or a repeated non-empty key breaks a constraint and throws, leaving the earlier
// row as it was.
void Store::insert(const TaskRow &t) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string("INSERT INTO tasks (") + kColumns + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)").c_str());
    bindRow(s, t);
    if (sqlite3_step(s.st) != SQLITE_DONE) throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db_));
}

void Store::update(const TaskRow &t) {
    std::lock_guard lock(mutex_);
    // Numbered parameters let bindRow() serve here too, although id, its first value, comes last
    // in the SQL. An id not in the table changes nothing and does not throw.
    Statement s(db_,
                "UPDATE tasks SET printer=?2, kind=?3, method=?4, path=?5, idem_key=?6, fingerprint=?7, state=?8,"
                " result=?9, http_status=?10, created=?11, started=?12, finished=?13, sent=?14 WHERE id=?1");
    bindRow(s, t);
    if (sqlite3_step(s.st) != SQLITE_DONE) throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db_));
}

void Store::remove(const std::string &id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM tasks WHERE id=?1");
    s.text(1, id);
    sqlite3_step(s.st);
}

std::vector<TaskRow> Store::query(const char *sql, const std::vector<std::string> &params, int limit) {
    std::lock_guard lock(mutex_);
    Statement s(db_, sql);
    for (std::size_t i = 0; i < params.size(); ++i) s.text(static_cast<int>(i + 1), params[i]);
    // The limit takes the number after the params, so it is ?1 when there are none; 0 means the
    // SQL has no such parameter.
    if (limit > 0) s.integer(static_cast<int>(params.size() + 1), limit);
    std::vector<TaskRow> rows;
    while (sqlite3_step(s.st) == SQLITE_ROW) {
        TaskRow t;
        t.id = column(s.st, 0);
        t.printer = column(s.st, 1);
        t.kind = column(s.st, 2);
        t.method = column(s.st, 3);
        t.path = column(s.st, 4);
        t.key = column(s.st, 5);
        t.fingerprint = column(s.st, 6);
        t.state = column(s.st, 7);
        const std::string result = column(s.st, 8);
        // Exceptions are off: text that does not parse gives a discarded value, and the rest of
        // the row can still be read.
        t.result = result.empty() ? nlohmann::json() : nlohmann::json::parse(result, nullptr, false);
        t.httpStatus = sqlite3_column_int(s.st, 9);
        t.created = sqlite3_column_double(s.st, 10);
        t.started = sqlite3_column_double(s.st, 11);
        t.finished = sqlite3_column_double(s.st, 12);
        t.sent = sqlite3_column_int(s.st, 13) != 0;
        rows.push_back(std::move(t));
    }
    return rows;
}

std::optional<TaskRow> Store::byId(const std::string &id) {
    // The joined SQL is a temporary that lives until query() returns, so its c_str() stays valid
    // throughout.
    auto rows = query((std::string("SELECT ") + kColumns + " FROM tasks WHERE id=?1").c_str(), {id});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// An empty key finds nothing, since such rows hold NULL.
std::optional<TaskRow> Store::byKey(const std::string &key) {
    auto rows = query((std::string("SELECT ") + kColumns + " FROM tasks WHERE idem_key=?1").c_str(), {key});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<TaskRow> Store::unfinished() {
    return query((std::string("SELECT ") + kColumns + " FROM tasks WHERE state IN ('queued','running') ORDER BY created")
                     .c_str(),
                 {});
}

std::vector<TaskRow> Store::latest(int limit) {
    // At least 1 is passed, because query() would leave ?1 unbound for 0 or less.
    return query((std::string("SELECT ") + kColumns + " FROM tasks ORDER BY created DESC LIMIT ?1").c_str(), {},
                 limit < 1 ? 1 : limit);
}

int Store::purge(double before) {
    std::lock_guard lock(mutex_);
    // Unfinished tasks have finished at 0, which is below any real date; the first condition keeps
    // them from being deleted.
    Statement s(db_, "DELETE FROM tasks WHERE finished > 0 AND finished < ?1");
    s.real(1, before);
    sqlite3_step(s.st);
    return sqlite3_changes(db_);
}

}  // namespace fpserve
