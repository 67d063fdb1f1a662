// Records for the tests, and a store of either kind to put them in.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "records/PostgresConnection.h"
#include "records/RecordSchema.h"
#include "records/SqliteConnection.h"
#include "records/TestRecord.h"
#include "tests/records/PgServer.h"

// A fresh folder below /tmp, removed with everything in it afterwards.
class ScratchFolder {
public:
  ScratchFolder() {
    char pattern[] = "/tmp/quarn-records-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &Path() const { return path_; }

private:
  std::string path_;
};

// A record of card `serial` tested at `time`; the rest filled so that every field differs
// from its default.
inline records::TestRecord Card(const std::string &serial, const std::string &time, const std::string &verdict = "PASS",
                                const std::string &station = "st-1", const std::string &workOrder = "WO-1") {
  records::TestRecord r;
  r.id = records::NewRecordId();
  r.utcTime = time;
  r.station = station;
  r.operatorName = "anna";
  r.workOrder = workOrder;
  r.adapter = "qa";
  r.position = 3;
  r.serialNumber = serial;
  r.productionDate = "2026.06.18";
  r.hardwareVersion = "HW V1.2";
  r.softwareVersion = "SW V2.05";
  r.verdict = verdict;
  if (verdict == "FAIL") r.failedChecks = {"digital", "analog"};
  r.durationMs = 4321.25;
  r.report = R"({"format":2,"verdict":")" + verdict + R"(","checks":[{"name":"analog","measurements":[{"name":"AD1","measured":2.4987}]}]})";
  return r;
}

enum class Backend { File, Server };
inline std::string BackendName(const testing::TestParamInfo<Backend> &info) {
  return info.param == Backend::File ? "File" : "Server";
}

// One empty store of the kind the test runs on, at the newest version.
class BackendTest : public testing::TestWithParam<Backend> {
protected:
  // Another connection to the same store (a second station).
  std::unique_ptr<records::SqlConnection> Connect() {
    if (GetParam() == Backend::File) return std::make_unique<records::SqliteConnection>(folder_.Path() + "/records.sqlite");
    return std::make_unique<records::PostgresConnection>(schema_.Connection());
  }
  void SetUp() override {
    // The fixture's server is part of every run: its absence is a failure, never a skip.
    if (GetParam() == Backend::Server) {
      ASSERT_FALSE(SharedServer().empty()) << "the test server did not start";
    }
    db_ = Connect();
  }
  records::SqlConnection &Db() { return *db_; }

  ScratchFolder folder_;
  ServerSchema schema_;
  std::unique_ptr<records::SqlConnection> db_;
};
