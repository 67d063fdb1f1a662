// The embedded store: one SQLite file with a write-ahead log, so that a station needs
// nothing installed or configured, and readers never wait for a writer.
#pragma once
#include <memory>

#include "records/SqlConnection.h"

struct sqlite3;

namespace records {

class SqliteConnection : public SqlConnection {
public:
  // Opens (creates) the file; throws RecordError with the reason.
  explicit SqliteConnection(const std::string &path);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection &) = delete;
  SqliteConnection &operator=(const SqliteConnection &) = delete;

  SqlDialect Dialect() const override { return SqlDialect::Sqlite; }
  std::string Name() const override { return path_; }
  void Each(const std::string &sql, const std::vector<SqlValue> &params,
            const std::function<void(const SqlRow &)> &row) override;
  void Script(const std::string &sql) override;
  // Takes the write lock at once, so that two writers queue instead of one failing at
  // its first write.
  void Begin() override { Script("BEGIN IMMEDIATE"); }

private:
  [[noreturn]] void Fail(const std::string &what) const;
  std::string path_;
  sqlite3 *db_ = nullptr;
};

} // namespace records
