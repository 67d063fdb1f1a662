// The shared server of a line: PostgreSQL through its client library, chosen by a
// connection string ("postgresql://user@host/db" or "host=... dbname=..."). The password
// is never ours to keep: the client library finds it in the user's password file
// (~/.pgpass, or PGPASSFILE) or a service file, as it does for every other client.
#pragma once
#include "records/SqlConnection.h"

struct pg_conn;

namespace records {

// Whether `text` names a server rather than a file: a postgresql:// or postgres:// URI,
// or keyword=value pairs.
bool IsServerConnection(const std::string &text);
// The connection string as messages show it: host, port, database and user, never a
// password; "" when it does not parse (*error then says why).
std::string ServerName(const std::string &connection, std::string *error = nullptr);
// Whether the connection string itself carries a password.
bool HasPassword(const std::string &connection);

class PostgresConnection : public SqlConnection {
public:
  // Connects; throws RecordError saying why not (no server answers, refused login ...).
  explicit PostgresConnection(const std::string &connection);
  ~PostgresConnection() override;
  PostgresConnection(const PostgresConnection &) = delete;
  PostgresConnection &operator=(const PostgresConnection &) = delete;

  SqlDialect Dialect() const override { return SqlDialect::Postgres; }
  std::string Name() const override { return name_; }
  void Each(const std::string &sql, const std::vector<SqlValue> &params,
            const std::function<void(const SqlRow &)> &row) override;
  void Script(const std::string &sql) override;
  void Begin() override { Script("BEGIN"); }

private:
  void EnsureConnected();
  [[noreturn]] void Fail(const std::string &what);
  std::string name_;
  pg_conn *conn_ = nullptr;
};

} // namespace records
