/*
 * Builds the SQL for writing, listing, finding, counting and summarising test records, and maps
 * result rows back to TestRecord. Every query uses $N placeholders and goes through SqlConnection,
 * so one text serves both dialects. Where turns a RecordFilter into conditions and parameters in
 * step, so each $N matches its place in params. FromRow reads columns by position in the order of
 * kColumns, which every SELECT here puts first; the report follows as column 14 only where a query
 * asks for it.
 */
#include "records/RecordQueries.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace records {
namespace {

// FromRow indexes by this order and InsertRecord binds $1 to $14 in it, so all three must change
// together.
const char *const kColumns =
    "id, utc_time, station, operator, work_order, adapter, position, serial_number, production_date, "
    "hardware_version, software_version, verdict, failed_checks, duration_ms";

// A NULL column reads as empty text, so the numeric parsers below see "" and yield 0.
std::string Text(const SqlValue &v) { return v ? *v : std::string(); }

TestRecord FromRow(const SqlRow &row) {
  TestRecord r;
  r.id = Text(row[0]);
  r.utcTime = Text(row[1]);
  r.station = Text(row[2]);
  r.operatorName = Text(row[3]);
  r.workOrder = Text(row[4]);
  r.adapter = Text(row[5]);
  r.position = unsigned(std::strtoul(Text(row[6]).c_str(), nullptr, 10));
  r.serialNumber = Text(row[7]);
  r.productionDate = Text(row[8]);
  r.hardwareVersion = Text(row[9]);
  r.softwareVersion = Text(row[10]);
  r.verdict = Text(row[11]);
  r.failedChecks = SplitChecks(Text(row[12]));
  r.durationMs = std::strtod(Text(row[13]).c_str(), nullptr);
  // Only EachRecord and FindRecord select report as a fifteenth column; ListRecords does not.
  if (row.size() > 14) r.report = Text(row[14]);
  return r;
}

// " WHERE ..." with its parameters; `alias` prefixes the columns.
std::string Where(const RecordFilter &f, std::vector<SqlValue> &params, const std::string &alias = "") {
  std::string where;
  // The value is pushed first so that params.size() is its 1-based number: a filter with a serial
  // number and a `to` gives " WHERE serial_number = $1 AND utc_time <= $2" with params {serial, to
  // + "~"}.
  const auto add = [&](const std::string &condition, const std::string &value) {
    params.push_back(value);
    where += (where.empty() ? " WHERE " : " AND ") + alias + condition + "$" + std::to_string(params.size());
  };
  if (!f.serialNumber.empty()) add("serial_number = ", f.serialNumber);
  if (!f.from.empty()) add("utc_time >= ", f.from);
  // '~' sorts after every character of a time: "2026-12-15~" is after all of that day.
  if (!f.to.empty()) add("utc_time <= ", f.to + "~");
  if (!f.verdict.empty()) add("verdict = ", f.verdict);
  if (!f.station.empty()) add("station = ", f.station);
  if (!f.workOrder.empty()) add("work_order = ", f.workOrder);
  return where;
}

// A limit of 0 adds no clause, so every matching row is returned.
std::string Limit(const RecordFilter &f) { return f.limit ? " LIMIT " + std::to_string(f.limit) : ""; }

// A double as text that reads back as the same double.
std::string Exact(double value) {
  char text[32];
  // 17 significant digits are enough for any double to read back unchanged, which the default 6
  // digits of %g are not.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

size_t Count(const SqlValue &v) { return size_t(std::strtoull(Text(v).c_str(), nullptr, 10)); }

} // namespace

std::string CheckTimeBound(const std::string &text) {
  // YYYY[-MM[-DD[THH[:MM[:SS[Z]]]]]]: what the records hold, cut anywhere.
  static const char *const kShape = "dddd-dd-ddTdd:dd:ddZ";
  const std::string example = "a time in UTC like 2026-12-15, 2026-12-15T08 or 2026-12-15T08:30:00Z";
  // The bounds are the shortest accepted text (a year alone, 4) and the whole shape (20). Each
  // character is then matched at its own position, so a 7-character text must be four digits, '-'
  // and two digits.
  if (text.size() < 4 || text.size() > 20) return "'" + text + "' is not " + example;
  for (size_t i = 0; i < text.size(); ++i) {
    const char want = kShape[i];
    const bool ok = want == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == want;
    if (!ok) return "'" + text + "' is not " + example;
  }
  // A cut right after a separator ("2026-") names nothing more than the part before it.
  if (text.back() == '-' || text.back() == 'T' || text.back() == ':') return "'" + text + "' is not " + example;
  return "";
}

std::string VerdictName(const std::string &text) {
  std::string upper;
  for (char c : text) upper += char(std::toupper(static_cast<unsigned char>(c)));
  return upper == "PASS" || upper == "FAIL" || upper == "INTERRUPTED" ? upper : "";
}

bool InsertRecord(SqlConnection &db, const TestRecord &r) {
  // ON CONFLICT leaves a duplicate id untouched, and then RETURNING yields no row, so rows is
  // non-empty only for a new record. Flush relies on this to resend a record without keeping two.
  const std::vector<SqlRow> rows =
      db.Query(std::string("INSERT INTO test_records (") + kColumns +
                   ", report) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) "
                   "ON CONFLICT (id) DO NOTHING RETURNING seq",
               {r.id, r.utcTime, r.station, r.operatorName, r.workOrder, r.adapter, std::to_string(r.position),
                r.serialNumber, r.productionDate, r.hardwareVersion, r.softwareVersion, r.verdict,
                JoinChecks(r.failedChecks), Exact(r.durationMs), r.report});
  return !rows.empty();
}

std::vector<TestRecord> ListRecords(SqlConnection &db, const RecordFilter &filter) {
  std::vector<SqlValue> params;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM test_records" + Where(filter, params) +
                          " ORDER BY utc_time DESC, seq DESC" + Limit(filter);
  std::vector<TestRecord> out;
  db.Each(sql, params, [&](const SqlRow &row) { out.push_back(FromRow(row)); });
  return out;
}

void EachRecord(SqlConnection &db, const RecordFilter &filter, const std::function<void(const TestRecord &)> &each) {
  std::vector<SqlValue> params;
  const std::string sql = std::string("SELECT ") + kColumns + ", report FROM test_records" + Where(filter, params) +
                          " ORDER BY utc_time, seq" + Limit(filter);
  db.Each(sql, params, [&](const SqlRow &row) { each(FromRow(row)); });
}

std::optional<TestRecord> FindRecord(SqlConnection &db, const std::string &id) {
  // Anything but hex digits and '-' can match no id, so it returns nullopt before the length
  // check.
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
  if (id.size() < 8) throw RecordError("give at least 8 characters of the record's id");
  // A prefix as a range, so that no pattern character of the input means anything.
  const std::vector<SqlRow> rows =
      db.Query(std::string("SELECT ") + kColumns + ", report FROM test_records WHERE id >= $1 AND id < $2 LIMIT 2",
               {id, id + "~"});
  if (rows.empty()) return std::nullopt;
  if (rows.size() > 1) throw RecordError("more than one record's id begins with " + id + ": give more of it");
  return FromRow(rows[0]);
}

size_t CountRecords(SqlConnection &db) { return Count(db.Query("SELECT COUNT(*) FROM test_records")[0][0]); }

std::vector<StatsRow> Statistics(SqlConnection &db, const RecordFilter &filter, StatsGroup group) {
  std::vector<SqlValue> params;
  // For Day the key is the first ten characters of utc_time, its date part.
  const char *key = group == StatsGroup::Day       ? "substr(r.utc_time, 1, 10)"
                    : group == StatsGroup::Station ? "r.station"
                                                   : "r.work_order";
  // A card's first test is its earliest record of all (not only of those filtered), so
  // that a retest is never counted as a first pass; a record without a serial number is
  // a card of its own.
  const std::string first =
      "(r.serial_number = '' OR NOT EXISTS (SELECT 1 FROM test_records e WHERE e.serial_number = r.serial_number"
      " AND (e.utc_time < r.utc_time OR (e.utc_time = r.utc_time AND e.seq < r.seq))))";
  // The inner query turns each record into 0/1 flags p, f and first; the outer sums them per key.
  // first * p is 1 only for a first test that passed. The columns come back in StatsRow's field
  // order.
  const std::string sql = std::string("SELECT k, COUNT(*), SUM(p), SUM(f), SUM(first), SUM(first * p) FROM (SELECT ") +
                          key + " AS k, CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END AS p," +
                          " CASE WHEN r.verdict = 'FAIL' THEN 1 ELSE 0 END AS f, CASE WHEN " + first +
                          " THEN 1 ELSE 0 END AS first FROM test_records r" + Where(filter, params, "r.") +
                          ") AS t GROUP BY k ORDER BY k";
  std::vector<StatsRow> out;
  db.Each(sql, params, [&](const SqlRow &row) {
    out.push_back({Text(row[0]), Count(row[1]), Count(row[2]), Count(row[3]), Count(row[4]), Count(row[5])});
  });
  return out;
}

} // namespace records
