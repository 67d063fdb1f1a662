// The production log: one CSV record per card appended, earlier records kept byte for
// byte, a record cut off by a crash kept apart from the next, texts from the card unable
// to break a record.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "panels/SelfTestLog.h"

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SelfTestLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("selftest-log-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = (dir / "line.csv").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void Write(const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::string Append(const SelfTestReport &report) {
    SelfTestLog log;
    if (const std::string e = log.Open(path); !e.empty()) return e;
    return log.Append(SelfTestLogLine("2026-12-15T11:00:00Z", "qa", 0, report));
  }

  std::filesystem::path dir;
  std::string path;
};

SelfTestReport Passed() {
  SelfTestReport report;
  report.identity = {0x5154, 0x1610, 0x10002, "HW V1.2", "SW V2.05", "2026.06.18", "0000002600000101"};
  report.checks.push_back({SelfTestCheck::Identity, CheckOutcome::Passed, {}, {}, {}});
  return report;
}

TEST_F(SelfTestLogTest, RecordsAreAppendedAfterEarlierOnesKeptWhole) {
  const std::string recordLine =
      "2026-12-15T11:00:00Z,\"qa\",0,\"0000002600000101\",\"2026.06.18\",\"HW V1.2\",\"SW V2.05\",PASS,\n";
  struct Case {
    const char *name;
    std::string before, after;
  };
  const std::string earlier = std::string(kSelfTestLogHeader) + "2026-12-14T09:00:00Z,qa,0,00,x,y,z,FAIL,digital\n";
  const Case cases[] = {
      {"a new log gets its header", "", std::string(kSelfTestLogHeader) + recordLine},
      {"earlier records stay as they were", earlier, earlier + recordLine},
      {"a record cut off by a crash stays apart", earlier + "2026-12-14T09:05:00Z,qa,0,000",
       earlier + "2026-12-14T09:05:00Z,qa,0,000\n" + recordLine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    ASSERT_EQ(Append(Passed()), "");
    EXPECT_EQ(Contents(path), c.after);
  }
}

TEST_F(SelfTestLogTest, TextsFromTheCardCannotBreakARecord) {
  // Each reason a field is quoted or changed, in a text from the card and in the
  // adapter's name: quoted always, so that a spreadsheet splitting at ';' or a tab
  // finds no cell of its own inside (where "=1+2" would be a formula).
  struct Case {
    const char *name, *text, *written;
  };
  const Case cases[] = {
      {"plain", "HW V1.2", "\"HW V1.2\""},
      {"a comma", "HW 1,2", "\"HW 1,2\""},
      {"a semicolon before a formula", "V1;=1+2", "\"V1;=1+2\""},
      {"a tab before a formula", "V1\t=1+2", "\"V1?=1+2\""},
      {"a quote", "HW \"1\"", "\"HW \"\"1\"\"\""},
      {"a line feed", "SW\n3", "\"SW 3\""},
      {"a carriage return", "SW\r3", "\"SW 3\""},
      {"CR LF", "SW\r\n3", "\"SW  3\""},
      {"a line break beside a comma", "1,\n2", "\"1, 2\""},
      {"an escape sequence", "V\x1b[2J1", "\"V?[2J1\""},
      {"DEL and a C1 control", "V\x7f\xc2\x9b" "1", "\"V??1\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SelfTestReport withText = Passed();
    withText.identity.hardwareVersion = c.text;
    EXPECT_EQ(SelfTestLogLine("t", c.text, 3, withText), std::string("t,") + c.written +
                                                             ",3,\"0000002600000101\",\"2026.06.18\"," + c.written +
                                                             ",\"SW V2.05\",PASS,\n");
  }

  SelfTestReport report = Passed();
  report.identity.hardwareVersion = "HW \"1\",2";
  report.identity.softwareVersion = "SW\n3";
  report.checks.push_back({SelfTestCheck::Digital, CheckOutcome::Failed, {}, {}, {}});
  report.checks.push_back({SelfTestCheck::Analog, CheckOutcome::Failed, {}, {}, {}});
  report.restored = false;
  EXPECT_EQ(SelfTestLogLine("t", "qa", 3, report), "t,\"qa\",3,\"0000002600000101\",\"2026.06.18\",\"HW \"\"1\"\",2\","
                                                   "\"SW 3\",FAIL,\"digital;analog;restore\"\n")
      << "our own list of failed checks is quoted for its ';'";
}

// Every character that makes a spreadsheet read a cell as a formula, at the start of a
// text from the card, leaves the text inert; inside a text, or in our own fields, it
// changes nothing.
TEST_F(SelfTestLogTest, TextsFromTheCardThatLookLikeFormulasStayText) {
  const struct {
    std::string serial, field;
  } cases[] = {
      {"=1+1", "\"'=1+1\""},
      {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
      {"-2+3", "\"'-2+3\""},
      {"-5", "\"'-5\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1", "\"'?=1\""},
      {"\r=1", "\"' =1\""},
      {"1=1", "\"1=1\""},
      {"", "\"\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.serial);
    SelfTestReport report = Passed();
    report.identity.serialNumber = c.serial;
    EXPECT_EQ(SelfTestLogLine("t", "qa", 0, report),
              "t,\"qa\",0," + c.field + ",\"2026.06.18\",\"HW V1.2\",\"SW V2.05\",PASS,\n");
  }
  EXPECT_EQ(SelfTestLogLine("t", "=qa", 0, Passed()).substr(0, 10), "t,\"'=qa\",0") << "the adapter's name too";
}

// Two testers on one log, each having opened it while it was empty: the header is
// written once and every record is a whole line of its own.
TEST_F(SelfTestLogTest, TwoWritersShareOneLog) {
  constexpr int kRecords = 200;
  SelfTestLog first, second;
  ASSERT_EQ(first.Open(path), "");
  ASSERT_EQ(second.Open(path), "");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kRecords; ++i)
      if (!second.Append(SelfTestLogLine("child", "qa", uint32_t(i), Passed())).empty()) _exit(1);
    _exit(0);
  }
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(first.Append(SelfTestLogLine("parent", "qa", uint32_t(i), Passed())), "");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream lines(Contents(path));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", kSelfTestLogHeader);
  int parent = 0, other = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("parent,\"qa\",", 0) == 0) ++parent;
    else if (line.rfind("child,\"qa\",", 0) == 0) ++other;
    else ADD_FAILURE() << "not a record of its own: " << line;
  }
  EXPECT_EQ(parent, kRecords);
  EXPECT_EQ(other, kRecords);
}

TEST_F(SelfTestLogTest, ALogThatCannotBeWrittenIsRefusedAtOpen) {
  SelfTestLog log;
  EXPECT_NE(log.Open(dir.string()), "") << "a directory";
  EXPECT_NE(log.Open((dir / "missing" / "line.csv").string()), "");
}

} // namespace
