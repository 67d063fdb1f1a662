#include "records/SqliteConnection.h"

#include <memory>

#include <sqlite3.h>

namespace records {
namespace {

// Another station's writer holds the file at most for one record; waiting this long
// covers a slow disk, and an error after it names the cause.
constexpr int kBusyWaitMs = 10000;

struct Finalize {
  void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};

} // namespace

SqliteConnection::SqliteConnection(const std::string &path) : path_(path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw RecordError("the record store " + path + " cannot be opened: " + reason +
                      " (check that the folder exists and is yours)");
  }
  sqlite3_busy_timeout(db_, kBusyWaitMs);
  // A record once committed survives a crash of the program and of the machine.
  Script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
}

SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

void SqliteConnection::Fail(const std::string &what) const {
  throw RecordError("the record store " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void SqliteConnection::Script(const std::string &sql) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string reason = error ? error : "unknown error";
    sqlite3_free(error);
    throw RecordError("the record store " + path_ + ": " + reason);
  }
}

void SqliteConnection::Each(const std::string &sql, const std::vector<SqlValue> &params,
                            const std::function<void(const SqlRow &)> &row) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &raw, nullptr) != SQLITE_OK) Fail("a query failed");
  const std::unique_ptr<sqlite3_stmt, Finalize> statement(raw);
  for (size_t i = 0; i < params.size(); ++i) {
    // "$1" ... are named parameters to SQLite: bound by their names.
    const int index = sqlite3_bind_parameter_index(raw, ("$" + std::to_string(i + 1)).c_str());
    if (index == 0) continue; // not used by this statement
    const int rc = params[i] ? sqlite3_bind_text(raw, index, params[i]->data(), int(params[i]->size()), SQLITE_TRANSIENT)
                             : sqlite3_bind_null(raw, index);
    if (rc != SQLITE_OK) Fail("a value could not be passed");
  }
  const int columns = sqlite3_column_count(raw);
  SqlRow values(size_t(columns), std::nullopt);
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) Fail("a query failed");
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
        values[size_t(c)].reset();
        continue;
      }
      const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, c));
      values[size_t(c)].emplace(text, size_t(sqlite3_column_bytes(raw, c)));
    }
    row(values);
  }
}

} // namespace records
