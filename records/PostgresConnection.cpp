/*
 * Opens one libpq connection to the records server and runs scripts and row-by-row queries on it.
 * A failure becomes a RecordError that names the server through ServerName. EnsureConnected resets
 * a broken connection before each call. IsServerConnection, ServerName and HasPassword inspect a
 * connection string without connecting, using PQconninfoParse.
 */
#include "records/PostgresConnection.h"

#include <memory>

#include <libpq-fe.h>

namespace records {
namespace {

struct ClearResult {
  void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

struct FreeOptions {
  void operator()(PQconninfoOption *o) const { PQconninfoFree(o); }
};

// On failure, *error receives libpq's message, or "out of memory" when libpq gave none; the
// message buffer is freed either way.
std::unique_ptr<PQconninfoOption, FreeOptions> Parse(const std::string &connection, std::string *error) {
  char *message = nullptr;
  std::unique_ptr<PQconninfoOption, FreeOptions> options(PQconninfoParse(connection.c_str(), &message));
  if (!options && error) *error = message ? message : "out of memory";
  if (message) PQfreemem(message);
  return options;
}

// libpq's messages end in a newline and may hold several lines.
std::string OneLine(const char *message) {
  // Tabs and newlines become spaces, runs of spaces collapse, and leading and trailing spaces are
  // removed; for example "bad\n\tdetail\n" becomes "bad detail".
  std::string text;
  for (const char *c = message ? message : ""; *c; ++c) {
    const char ch = (*c == '\n' || *c == '\t') ? ' ' : *c;
    if (ch == ' ' && (text.empty() || text.back() == ' ')) continue;
    text += ch;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

} // namespace

// A URI prefix or any '=' means a server string; for example "host=db" gives true and "records.db"
// gives false.
bool IsServerConnection(const std::string &text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0 ||
         text.find('=') != std::string::npos;
}

// For example "host=db port=5432 dbname=rec user=qa" gives "postgresql db:5432/rec as qa", and a
// string with no host gives "postgresql (local socket)". Only a string that fails to parse gives
// "".
std::string ServerName(const std::string &connection, std::string *error) {
  const auto options = Parse(connection, error);
  if (!options) return "";
  std::string host, port, db, user, service;
  for (const PQconninfoOption *o = options.get(); o->keyword; ++o) {
    if (!o->val) continue;
    const std::string key = o->keyword;
    // The first of host and hostaddr that has a value is kept.
    if (key == "host" || key == "hostaddr") host = host.empty() ? o->val : host;
    else if (key == "port") port = o->val;
    else if (key == "dbname") db = o->val;
    else if (key == "user") user = o->val;
    else if (key == "service") service = o->val;
  }
  std::string name = service.empty() ? "" : "service " + service + " ";
  name += "postgresql " + (host.empty() ? std::string("(local socket)") : host) + (port.empty() ? "" : ":" + port);
  if (!db.empty()) name += "/" + db;
  if (!user.empty()) name += " as " + user;
  return name;
}

bool HasPassword(const std::string &connection) {
  const auto options = Parse(connection, nullptr);
  if (!options) return false;
  for (const PQconninfoOption *o = options.get(); o->keyword; ++o)
    if (o->val && *o->val && std::string(o->keyword) == "password") return true;
  return false;
}

PostgresConnection::PostgresConnection(const std::string &connection) {
  std::string error;
  name_ = ServerName(connection, &error);
  // ServerName always adds "postgresql", so an empty name means only that parsing failed.
  if (name_.empty()) throw RecordError("the records server's connection string is not valid: " + OneLine(error.c_str()));
  // Our defaults first: the connection string given overrides them. A server that does
  // not answer is given up after 10 s, so that a test never waits on it for minutes.
  const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char *values[] = {"10", "quarn", connection.c_str(), nullptr};
  // With expand_dbname set to 1, libpq expands the connection string placed in "dbname".
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_) throw RecordError("the records server " + name_ + " cannot be reached: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string reason = OneLine(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw RecordError("the records server " + name_ + " cannot be reached: " + reason +
                      " (check that the server runs and that the connection string, the password file and the "
                      "network are right)");
  }
  // Notices (e.g. "relation already exists, skipping") are not for the line worker.
  PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
}

// A constructed object always holds a connection here, because the constructor throws before
// completing otherwise.
PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

void PostgresConnection::EnsureConnected() {
  if (PQstatus(conn_) == CONNECTION_OK) return;
  // A single reset attempt; if it still fails, the call throws and sends nothing.
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK)
    throw RecordError("the records server " + name_ + " cannot be reached: " + OneLine(PQerrorMessage(conn_)));
}

void PostgresConnection::Fail(const std::string &what) {
  throw RecordError("the records server " + name_ + ": " + what + ": " + OneLine(PQerrorMessage(conn_)));
}

void PostgresConnection::Script(const std::string &sql) {
  EnsureConnected();
  const Result result(PQexec(conn_, sql.c_str()));
  // A null result, as when memory runs out, counts as a failure.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("a statement failed");
}

void PostgresConnection::Each(const std::string &sql, const std::vector<SqlValue> &params,
                              const std::function<void(const SqlRow &)> &row) {
  EnsureConnected();
  std::vector<const char *> values;
  // A null SqlValue is passed as a null pointer, which libpq sends as SQL NULL.
  for (const SqlValue &p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
    Fail("a query could not be sent");
  // Row by row, so that an export of many records never holds them all.
  PQsetSingleRowMode(conn_);
  std::string failure;
  SqlRow fields;
  while (PGresult *raw = PQgetResult(conn_)) {
    const Result result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE) {
      // libpq needs every result read until PQgetResult returns null before the connection can
      // take another command, so later rows are read and dropped.
      if (!failure.empty()) continue; // drain the rest after a failure in `row`
      const int columns = PQnfields(raw);
      fields.assign(size_t(columns), std::nullopt);
      for (int c = 0; c < columns; ++c)
        if (!PQgetisnull(raw, 0, c)) fields[size_t(c)].emplace(PQgetvalue(raw, 0, c), size_t(PQgetlength(raw, 0, c)));
      try {
        row(fields);
      } catch (const std::exception &e) {
        failure = e.what();
      }
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && failure.empty()) {
      // Only the first failure is kept, whether it came from `row` or from the server.
      failure = "a query failed: " + OneLine(PQresultErrorMessage(raw));
    }
  }
  if (!failure.empty()) throw RecordError("the records server " + name_ + ": " + failure);
}

} // namespace records
