// The record store's queries, the same on the embedded file and on the server: a record
// read back whole, the filters, the statistics, two stations at once and the schema's
// versions.
#include <algorithm>
#include <thread>

#include "records/RecordQueries.h"
#include "tests/records/RecordFixture.h"

using namespace records;

namespace {

// Runs on both stores with the schema migrated to the newest version first; Serials reduces the
// listed records to short labels so that order and selection compare as one vector.
class Queries : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // db_ stays null when the base SetUp's server assertion failed, so no migration is tried then.
    if (db_) MigrateSchema(Db());
  }
  std::vector<std::string> Serials(const RecordFilter &filter) {
    std::vector<std::string> out;
    // Characters 8 to 18 of the time keep the day through the second: "2026-12-15T08:30:00Z" gives
    // "15T08:30:00", so card B reads "B@15T08:30:00".
    for (const TestRecord &r : ListRecords(Db(), filter)) out.push_back(r.serialNumber + "@" + r.utcTime.substr(8, 11));
    return out;
  }
};

TEST_P(Queries, RecordReadBackWithEveryValueAndKeptOnceById) {
  TestRecord r = Card("0000002600000101", "2026-12-15T11:50:02Z", "FAIL");
  // Texts a database or a CSV writer could trip on.
  r.station = "Halle 2, \"Linie\" 3";
  r.operatorName = "王芳";
  r.workOrder = "WO'; DROP TABLE test_records; --";
  r.softwareVersion = "SW\nV2";
  r.durationMs = 0.1;
  ASSERT_TRUE(InsertRecord(Db(), r));
  // A repeated id makes the insert return false rather than throw, and the count shows only the
  // first copy was kept.
  EXPECT_FALSE(InsertRecord(Db(), r)) << "the same id again";
  EXPECT_EQ(CountRecords(Db()), 1u);

  const std::optional<TestRecord> whole = FindRecord(Db(), r.id);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, r);
  // An id prefix of eight characters is enough to find the record.
  const std::optional<TestRecord> byPrefix = FindRecord(Db(), r.id.substr(0, 8));
  ASSERT_TRUE(byPrefix);
  EXPECT_EQ(byPrefix->id, r.id);
  EXPECT_FALSE(FindRecord(Db(), "ffffffff-0000"));
  // A prefix matching nothing gives an empty optional, percent signs match only as text, and a
  // seven-character prefix throws.
  EXPECT_FALSE(FindRecord(Db(), "%%%%%%%%")) << "no pattern characters";
  EXPECT_THROW(FindRecord(Db(), r.id.substr(0, 7)), RecordError) << "too short a prefix";
}

TEST_P(Queries, FiltersPickTheirRecordsNewestFirst) {
  const TestRecord cards[] = {
      Card("A", "2026-12-14T23:59:59Z", "FAIL", "st-1", "WO-1"),
      Card("A", "2026-12-15T00:00:00Z", "PASS", "st-2", "WO-1"),
      Card("B", "2026-12-15T08:30:00Z", "PASS", "st-1", "WO-2"),
      Card("C", "2026-12-15T08:59:59Z", "INTERRUPTED", "st-2", "WO-2"),
      Card("D", "2026-12-15T23:59:59Z", "FAIL", "st-1", "WO-2"),
      Card("E", "2026-12-16T00:00:00Z", "PASS", "st-1", "WO-1"),
  };
  for (const TestRecord &c : cards) InsertRecord(Db(), c);
  struct Case {
    const char *name;
    RecordFilter filter;
    std::vector<std::string> expected;
  };
  // Bounds act as inclusive prefixes: to "2026-12-15" keeps D at 23:59:59, to "2026-12-15T08"
  // keeps C at 08:59:59, and a full second as from or to keeps a record at exactly that second.
  const Case cases[] = {
      {"all", {}, {"E@16T00:00:00", "D@15T23:59:59", "C@15T08:59:59", "B@15T08:30:00", "A@15T00:00:00", "A@14T23:59:59"}},
      {"serial", {.serialNumber = "A"}, {"A@15T00:00:00", "A@14T23:59:59"}},
      {"one whole day", {.from = "2026-12-15", .to = "2026-12-15"},
       {"D@15T23:59:59", "C@15T08:59:59", "B@15T08:30:00", "A@15T00:00:00"}},
      {"one hour", {.from = "2026-12-15T08", .to = "2026-12-15T08"}, {"C@15T08:59:59", "B@15T08:30:00"}},
      {"from an exact second", {.from = "2026-12-15T23:59:59Z"}, {"E@16T00:00:00", "D@15T23:59:59"}},
      {"to an exact second", {.to = "2026-12-15T00:00:00Z"}, {"A@15T00:00:00", "A@14T23:59:59"}},
      {"verdict", {.verdict = "FAIL"}, {"D@15T23:59:59", "A@14T23:59:59"}},
      {"station and work order", {.station = "st-2", .workOrder = "WO-2"}, {"C@15T08:59:59"}},
      {"limit", {.limit = 2}, {"E@16T00:00:00", "D@15T23:59:59"}},
      {"nothing", {.serialNumber = "Z"}, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Serials(c.filter), c.expected) << c.name;

  // An export runs the same filter oldest first, reports included.
  std::vector<std::string> exported;
  // EachRecord hands WO-1's records over oldest first: A on the 14th, A on the 15th, E on the
  // 16th, hence A, A, E; a failed ASSERT_NE leaves only the callback.
  EachRecord(Db(), {.workOrder = "WO-1"}, [&](const TestRecord &r) {
    const auto card = std::find_if(std::begin(cards), std::end(cards), [&](const TestRecord &c) { return c.id == r.id; });
    ASSERT_NE(card, std::end(cards));
    EXPECT_EQ(r, *card);
    exported.push_back(r.serialNumber);
  });
  EXPECT_EQ(exported, (std::vector<std::string>{"A", "A", "E"}));
}

TEST_P(Queries, StatisticsCountFirstPassesOncePerCard) {
  // A fails on the 14th and passes on the 15th (a retest, no first pass); B passes at
  // once; C fails at once; D is interrupted; a record without a serial is a card of its own.
  const TestRecord cards[] = {
      Card("A", "2026-12-14T10:00:00Z", "FAIL", "st-1", "WO-1"),
      Card("A", "2026-12-15T09:00:00Z", "PASS", "st-2", "WO-1"),
      Card("B", "2026-12-15T09:10:00Z", "PASS", "st-1", "WO-1"),
      Card("B", "2026-12-15T09:20:00Z", "PASS", "st-1", "WO-1"),
      Card("C", "2026-12-15T09:30:00Z", "FAIL", "st-2", "WO-2"),
      Card("D", "2026-12-15T09:40:00Z", "INTERRUPTED", "st-2", "WO-2"),
      Card("", "2026-12-15T09:50:00Z", "PASS", "st-1", "WO-2"),
      Card("", "2026-12-15T09:51:00Z", "PASS", "st-1", "WO-2"),
  };
  for (const TestRecord &c : cards) InsertRecord(Db(), c);
  const auto rows = [&](const RecordFilter &filter, StatsGroup group) {
    std::vector<std::string> out;
    for (const StatsRow &r : Statistics(Db(), filter, group))
      out.push_back(r.key + " " + std::to_string(r.tested) + "/" + std::to_string(r.passed) + "/" +
                    std::to_string(r.failed) + " " + std::to_string(r.firstPassed) + "/" + std::to_string(r.firstTested));
    return out;
  };
  // On the 15th: seven tested, five passed, C the one failure, D neither; first tests are B, C, D
  // and both serial-less records (A's came on the 14th), and B plus the serial-less two pass,
  // giving 3/5.
  EXPECT_EQ(rows({}, StatsGroup::Day), (std::vector<std::string>{"2026-12-14 1/0/1 0/1", "2026-12-15 7/5/1 3/5"}));
  // On st-2 A is a retest, its first test having been on st-1, so only C and D are first tests
  // there and neither passed: 0/2.
  EXPECT_EQ(rows({}, StatsGroup::Station), (std::vector<std::string>{"st-1 5/4/1 3/4", "st-2 3/1/1 0/2"}));
  EXPECT_EQ(rows({}, StatsGroup::WorkOrder), (std::vector<std::string>{"WO-1 4/3/1 1/2", "WO-2 4/2/1 2/4"}));
  // A day's statistics still know A's first test was the day before.
  EXPECT_EQ(rows({.from = "2026-12-15", .to = "2026-12-15", .station = "st-2"}, StatsGroup::Day),
            (std::vector<std::string>{"2026-12-15 3/1/1 0/2"}));
  // A filter that matches nothing gives no rows, not rows of zeros.
  EXPECT_TRUE(rows({.serialNumber = "Z"}, StatsGroup::Day).empty());
  // Yield is firstPassed over firstTested, 3/4 = 0.75 here, and 0.0 when nothing was first-tested.
  EXPECT_DOUBLE_EQ((StatsRow{.firstTested = 4, .firstPassed = 3}.FirstPassYield()), 0.75);
  EXPECT_DOUBLE_EQ(StatsRow{}.FirstPassYield(), 0.0);
}

// Each thread opens its own connection as a separate station would; an exception is kept in that
// thread's own slot of errors because it cannot cross the join.
TEST_P(Queries, TwoStationsWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  std::vector<std::string> errors(2);
  std::vector<std::thread> stations;
  for (int s = 0; s < 2; ++s)
    stations.emplace_back([&, s] {
      try {
        const auto db = Connect();
        for (int i = 0; i < kEach; ++i)
          InsertRecord(*db, Card("S" + std::to_string(s) + "-" + std::to_string(i), "2026-12-15T10:00:00Z", "PASS",
                                 "st-" + std::to_string(s)));
      } catch (const std::exception &e) {
        errors[size_t(s)] = e.what();
      }
    });
  for (std::thread &t : stations) t.join();
  EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(CountRecords(Db()), size_t(2 * kEach));
  // Each thread wrote under its own station, st-0 or st-1, so each station row must count exactly
  // 40.
  for (const StatsRow &row : Statistics(Db(), {}, StatsGroup::Station)) EXPECT_EQ(row.tested, size_t(kEach)) << row.key;
}

// Each Queries test runs once per store, named with the File or Server suffix from BackendName.
INSTANTIATE_TEST_SUITE_P(BothStores, Queries, testing::Values(Backend::File, Backend::Server), BackendName);

// No migration in SetUp, so each test decides how far the empty store goes.
class Schema : public BackendTest {};

TEST_P(Schema, FirstVersionStoreIsMigratedWithNothingLost) {
  // A target of 1 stops at the first version, leaving an old store to upgrade.
  MigrateSchema(Db(), 1);
  ASSERT_EQ(SchemaVersion(Db()), 1);
  const TestRecord old = Card("0000002600000101", "2026-01-02T03:04:05Z", "FAIL");
  InsertRecord(Db(), old);
  EXPECT_THROW(Db().Query("SELECT COUNT(*) FROM outbox"), RecordError) << "the first version has no outbox";

  // The upgrade runs on a second connection, as another station opening the store would; the first
  // connection then sees the new version and the old record unchanged.
  MigrateSchema(*Connect());
  EXPECT_EQ(SchemaVersion(Db()), kSchemaVersion);
  EXPECT_EQ(FindRecord(Db(), old.id), old);
  EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM outbox")[0][0], "0");
  MigrateSchema(Db()); // opening again changes nothing
  EXPECT_EQ(CountRecords(Db()), 1u);
}

TEST_P(Schema, StoreOfANewerProgramIsRefusedUntouched) {
  MigrateSchema(Db());
  // The version is set one past what this program knows, as a newer program would leave it.
  Db().Query("UPDATE quarn_schema SET version = $1", {std::to_string(kSchemaVersion + 1)});
  try {
    MigrateSchema(Db());
    FAIL() << "a newer store was taken";
  } catch (const RecordError &e) {
    EXPECT_NE(std::string(e.what()).find("newer than this program knows"), std::string::npos) << e.what();
  }
  EXPECT_EQ(SchemaVersion(Db()), kSchemaVersion + 1);
}

INSTANTIATE_TEST_SUITE_P(BothStores, Schema, testing::Values(Backend::File, Backend::Server), BackendName);

} // namespace
