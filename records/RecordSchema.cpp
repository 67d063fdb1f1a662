/*
 * Holds the schema as a list of SQL steps with dialect placeholders and applies the missing ones
 * to a store. MigrateSchema reads the stored version and, inside one transaction, runs the steps
 * from that version up to the target. Each step's {SEQ}, {TEXT} and {REAL} are rewritten for the
 * connection's dialect, and the stored version is raised after each step.
 */
#include "records/RecordSchema.h"

#include <string>

namespace records {
namespace {

// The steps, each from the version before it. {SEQ}: an ascending row number; {TEXT}: a
// text column compared byte by byte (times and serial numbers sort as written, whatever
// the server's language); {REAL}: a double.
const char *const kSteps[] = {
    // 1
    "CREATE TABLE quarn_schema (version INTEGER NOT NULL);"
    "INSERT INTO quarn_schema (version) VALUES (0);"
    "CREATE TABLE test_records ("
    " seq {SEQ},"
    " id {TEXT} NOT NULL UNIQUE,"
    " utc_time {TEXT} NOT NULL,"
    " station {TEXT} NOT NULL,"
    " operator {TEXT} NOT NULL,"
    " work_order {TEXT} NOT NULL,"
    " adapter {TEXT} NOT NULL,"
    " position INTEGER NOT NULL,"
    " serial_number {TEXT} NOT NULL,"
    " production_date {TEXT} NOT NULL,"
    " hardware_version {TEXT} NOT NULL,"
    " software_version {TEXT} NOT NULL,"
    " verdict {TEXT} NOT NULL,"
    " failed_checks {TEXT} NOT NULL,"
    " duration_ms {REAL} NOT NULL,"
    " report {TEXT} NOT NULL);"
    "CREATE INDEX test_records_by_serial ON test_records (serial_number, utc_time);"
    "CREATE INDEX test_records_by_time ON test_records (utc_time)",
    // 2
    "CREATE TABLE outbox (seq {SEQ}, id {TEXT} NOT NULL UNIQUE, record {TEXT} NOT NULL);"
    "CREATE TABLE tests_under_way (id {TEXT} PRIMARY KEY, utc_time {TEXT} NOT NULL, adapter {TEXT} NOT NULL,"
    " position INTEGER NOT NULL);"
    "CREATE INDEX test_records_by_station ON test_records (station, utc_time)",
};
// kSteps[i] takes a store from version i to i + 1, so the list must hold exactly kSchemaVersion
// steps; adding a step without raising the constant fails to compile.
static_assert(std::size(kSteps) == kSchemaVersion);

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string ForDialect(const std::string &step, SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::Postgres;
  std::string sql = Replace(step, "{SEQ}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT");
  // COLLATE "C" makes server comparisons bytewise, like SQLite's default; the id prefix range and
  // the time bounds of the queries depend on that.
  sql = Replace(sql, "{TEXT}", pg ? "TEXT COLLATE \"C\"" : "TEXT");
  return Replace(sql, "{REAL}", pg ? "DOUBLE PRECISION" : "REAL");
}

bool HasVersionTable(SqlConnection &db) {
  const char *sql = db.Dialect() == SqlDialect::Postgres
                        ? "SELECT 1 WHERE to_regclass('quarn_schema') IS NOT NULL"
                        : "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'quarn_schema'";
  return !db.Query(sql).empty();
}

int ReadVersion(SqlConnection &db) {
  // A store without the version table counts as version 0, so MigrateSchema runs every step on it.
  if (!HasVersionTable(db)) return 0;
  const std::vector<SqlRow> rows = db.Query("SELECT version FROM quarn_schema");
  // The table exists but does not hold exactly one non-NULL version: the store is refused rather
  // than guessed at.
  if (rows.size() != 1 || !rows[0][0]) throw RecordError("the record store " + db.Name() + " has no schema version");
  return std::stoi(*rows[0][0]);
}

} // namespace

int SchemaVersion(SqlConnection &db) { return ReadVersion(db); }

void MigrateSchema(SqlConnection &db, int target) {
  InTransaction(db, [&] {
    // Two stations opening a new server database at once: the second waits here and
    // then finds it made.
    if (db.Dialect() == SqlDialect::Postgres) db.Query("SELECT pg_advisory_xact_lock(7702031)");
    const int version = ReadVersion(db);
    if (version > kSchemaVersion)
      throw RecordError("the record store " + db.Name() + " has schema version " + std::to_string(version) +
                        ", newer than this program knows (" + std::to_string(kSchemaVersion) +
                        "): use a newer quarnctl on this station");
    // From version 0 with target 1, only kSteps[0] runs; a target above kSchemaVersion stops
    // there. Each version update shares the transaction with its step, so a failure rolls both
    // back.
    for (int step = version; step < target && step < kSchemaVersion; ++step) {
      db.Script(ForDialect(kSteps[step], db.Dialect()));
      db.Query("UPDATE quarn_schema SET version = $1", {std::to_string(step + 1)});
    }
  });
}

} // namespace records
