// Records as text: the CSV export (the log's quoting), the JSON the outbox keeps, the
// times the filters take, and the settings file.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "records/RecordCsv.h"
#include "records/RecordQueries.h"
#include "records/StoreSettings.h"
#include "tests/records/RecordFixture.h"

using namespace records;

namespace {

TEST(RecordCsv, FieldsAreQuotedAndMadeInertAsInTheLog) {
  TestRecord r = Card("0000002600000101", "2026-12-15T11:50:02Z", "FAIL");
  r.id = "0f1e2d3c-0000-4000-8000-000000000001";
  r.station = "Halle 2, Linie 3";
  r.operatorName = "=HYPERLINK(\"x\")";
  r.workOrder = "WO \"7\"";
  r.softwareVersion = "SW\nV2";
  r.durationMs = 4321.6;
  EXPECT_EQ(RecordCsvLine(r),
            // Every text from the database quoted, as the log quotes a card's texts; the
            // failed checks' ';' would split the line for a spreadsheet using ';'.
            "\"2026-12-15T11:50:02Z\",\"0f1e2d3c-0000-4000-8000-000000000001\",\"Halle 2, Linie 3\","
            "\"'=HYPERLINK(\"\"x\"\")\",\"WO \"\"7\"\"\",\"qa\",3,\"0000002600000101\",\"2026.06.18\",\"HW V1.2\","
            "\"SW V2\",\"FAIL\",\"digital;analog\",4322\n");
  EXPECT_EQ(std::count(kRecordCsvHeader, kRecordCsvHeader + std::strlen(kRecordCsvHeader), ','), 13);
}

TEST(RecordJson, RoundTripKeepsEveryFieldAndRefusesWhatIsNotARecord) {
  TestRecord r = Card("0000002600000101", "2026-12-15T11:50:02Z", "FAIL");
  TestRecord back;
  ASSERT_TRUE(RecordFromJson(RecordJson(r), &back));
  EXPECT_EQ(back, r);
  r.report = "not json {";
  ASSERT_TRUE(RecordFromJson(RecordJson(r), &back));
  EXPECT_EQ(back.report, r.report);
  for (const char *bad : {"", "[]", "{\"id\": 1}", "{\"id\": \"x\"}", "nul"}) EXPECT_FALSE(RecordFromJson(bad, &back)) << bad;
  EXPECT_NE(NewRecordId(), NewRecordId());
  EXPECT_EQ(NewRecordId().size(), 36u);
}

TEST(RecordFilterText, TimesAndVerdicts) {
  for (const char *good : {"2026", "2026-12", "2026-12-15", "2026-12-15T08", "2026-12-15T08:30", "2026-12-15T08:30:00",
                           "2026-12-15T08:30:00Z"})
    EXPECT_EQ(CheckTimeBound(good), "") << good;
  for (const char *bad : {"", "202", "2026-", "2026-12-15T", "2026-12-15 08", "2026/12/15", "2026-12-15T08:30:00Z0",
                          "yesterday", "2026-12-1x"})
    EXPECT_NE(CheckTimeBound(bad), "") << bad;
  EXPECT_EQ(VerdictName("pass"), "PASS");
  EXPECT_EQ(VerdictName("Interrupted"), "INTERRUPTED");
  EXPECT_EQ(VerdictName("ok"), "");
}

TEST(StoreSettingsFile, ValuesOverDefaultsAndNoPasswordInIt) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/records.conf";
  struct Case {
    const char *text;
    const char *error; // part of the error, or "" for none
  };
  const Case cases[] = {
      {"# a line\n\nrecords = postgresql://quarn@db.line/quarn_records\nstation = st 4 \noperator=王芳\nwork-order = WO-9\n", ""},
      {"records = postgresql://quarn:secret@db.line/quarn_records\n", "line 1: the connection string holds a password"},
      {"station = a\nrecords = host=db password=secret\n", "line 2: the connection string holds a password"},
      {"stations = a\n", "unknown key 'stations'"},
      {"station\n", "expected 'key = value'"},
  };
  for (const Case &c : cases) {
    std::ofstream(path) << c.text;
    StoreSettings s;
    s.station = "unchanged";
    const std::string error = LoadStoreSettings(path, &s);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(s.station, "unchanged") << "nothing taken from a wrong file";
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.records, "postgresql://quarn@db.line/quarn_records");
    EXPECT_TRUE(s.HasServer());
    EXPECT_EQ(s.station, "st 4");
    EXPECT_EQ(s.operatorName, "王芳");
    EXPECT_EQ(s.workOrder, "WO-9");
    EXPECT_NE(s.localFile.find("/quarn/records.sqlite"), std::string::npos);
  }
  StoreSettings defaults;
  EXPECT_EQ(LoadStoreSettings(folder.Path() + "/missing.conf", &defaults), "");
  EXPECT_FALSE(defaults.station.empty()) << "the host name";
  EXPECT_FALSE(defaults.HasServer());
  EXPECT_EQ(ServerName("postgresql://quarn:secret@db.line:5433/quarn_records"), "postgresql db.line:5433/quarn_records as quarn");
}

} // namespace
