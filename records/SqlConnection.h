// A connection to the database that holds the records, as the record store uses it:
// statements with $1, $2 ... parameters, every value as text (NULL as no value). The
// embedded file and the shared server each implement it with their own client library,
// so that the store's queries are written once.
#pragma once
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace records {

using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

// A statement failed or the database cannot be reached. The text names the store (the
// file, or the server without its password) and what the user can do.
class RecordError : public std::runtime_error {
public:
  explicit RecordError(const std::string &text) : std::runtime_error(text) {}
};

enum class SqlDialect { Sqlite, Postgres };

class SqlConnection {
public:
  virtual ~SqlConnection() = default;
  virtual SqlDialect Dialect() const = 0;
  // The store as a message names it: the file's path, or "host/dbname" of the server.
  virtual std::string Name() const = 0;
  // Runs one statement; each row of its result goes to `row` as it arrives.
  virtual void Each(const std::string &sql, const std::vector<SqlValue> &params,
                    const std::function<void(const SqlRow &)> &row) = 0;
  // Statements without parameters, separated by ';' (the schema's steps).
  virtual void Script(const std::string &sql) = 0;
  // A transaction that writers take in turn (the file: at once; the server: per row).
  virtual void Begin() = 0;

  std::vector<SqlRow> Query(const std::string &sql, const std::vector<SqlValue> &params = {}) {
    std::vector<SqlRow> rows;
    Each(sql, params, [&](const SqlRow &r) { rows.push_back(r); });
    return rows;
  }
  void Commit() { Script("COMMIT"); }
  void Rollback() noexcept {
    try {
      Script("ROLLBACK");
    } catch (const RecordError &) {
      // Nothing to undo on a connection that is gone.
    }
  }
};

// Runs `work` in a transaction: committed when it returns, rolled back when it throws.
template <typename Work> void InTransaction(SqlConnection &db, Work &&work) {
  db.Begin();
  try {
    work();
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
}

} // namespace records
