/*
 * Keeps a station's records in an embedded SQLite file and, when a server is configured, on a
 * PostgreSQL server; the file's outbox holds what the server has not yet taken. Open migrates the
 * file, tries the server and flushes the outbox, then ReportLostTests checks leftover
 * tests_under_way rows against the records held. BeginTest marks a test with a row and a process
 * lock file named by its id. Add or EndTestWithoutRecord removes both, in the same local
 * transaction as any local write of the record.
 */
#include "records/RecordStore.h"

#include <filesystem>

#include "platform/ProcessLock.h"
#include "panels/SelfTestLog.h"
#include "platform/UserPlaces.h"
#include "records/PostgresConnection.h"
#include "records/RecordSchema.h"
#include "records/SqliteConnection.h"

namespace records {

RecordStore::~RecordStore() = default;

std::unique_ptr<RecordStore> RecordStore::Open(const StoreSettings &settings) {
  std::unique_ptr<RecordStore> store(new RecordStore());
  const bool server = settings.HasServer();
  // With a server, the records setting is the connection string, so the file falls back to
  // localFile; without one, records names the file when it is set.
  const std::string file = !server && !settings.records.empty() ? settings.records : settings.localFile;
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (!folder.empty())
    if (const std::string error = platform::MakeFolder(folder); !error.empty())
      throw RecordError("the record store " + file + " cannot be made: " + error);
  store->local_ = std::make_unique<SqliteConnection>(file);
  MigrateSchema(*store->local_);
  // Lock files live beside the store file, or in the working folder when the path has no folder.
  store->lockFolder_ = (folder.empty() ? std::string(".") : folder) + "/tests-under-way";
  if (server) {
    store->connection_ = settings.records;
    store->serverName_ = ServerName(settings.records);
    // A failing server is not an error here: ConnectServer leaves the reason in serverProblem_,
    // and the outbox stays as it is.
    store->Flush();
  }
  // This runs after Flush, so records just sent count as held when lost tests are judged.
  store->ReportLostTests();
  return store;
}

bool RecordStore::ConnectServer(std::string *why) {
  try {
    auto server = std::make_unique<PostgresConnection>(connection_);
    MigrateSchema(*server);
    // server_ is set only after migration succeeds, so a server with a newer schema is never
    // written to.
    server_ = std::move(server);
    serverProblem_.clear();
    return true;
  } catch (const RecordError &e) {
    server_.reset();
    *why = serverProblem_ = e.what();
    return false;
  }
}

std::string RecordStore::Name() const { return HasServer() ? serverName_ : local_->Name(); }

SqlConnection &RecordStore::Records() {
  if (!HasServer()) return *local_;
  std::string why;
  // Connects lazily after a failure and throws the reason, rather than falling back to the file.
  if (!server_ && !ConnectServer(&why)) throw RecordError(why);
  return *server_;
}

std::vector<TestRecord> RecordStore::History(const std::string &serialNumber) {
  RecordFilter filter;
  filter.serialNumber = serialNumber;
  return ListRecords(Records(), filter);
}

size_t RecordStore::Waiting() {
  return size_t(std::stoull(local_->Query("SELECT COUNT(*) FROM outbox")[0][0].value_or("0")));
}

size_t RecordStore::Flush(std::string *warning) {
  if (!HasServer()) return 0;
  std::string why;
  if (!server_ && !ConnectServer(&why)) {
    if (warning) *warning = why;
    return 0;
  }
  size_t sent = 0;
  for (;;) {
    // One at a time, oldest first: what another process of this station sent meanwhile
    // is gone from the outbox, and a record sent twice is kept once (its id).
    const std::vector<SqlRow> rows = local_->Query("SELECT seq, id, record FROM outbox ORDER BY seq LIMIT 1");
    if (rows.empty()) return sent;
    const std::string seq = rows[0][0].value_or(""), id = rows[0][1].value_or("");
    TestRecord record;
    if (!RecordFromJson(rows[0][2].value_or(""), &record)) {
      // Our own fault, not the server's: the rest must not wait behind it.
      notices_.push_back("the record " + id + " in the outbox of " + local_->Name() +
                         " cannot be read and was dropped (a fault of this program)");
      local_->Query("DELETE FROM outbox WHERE seq = $1", {seq});
      continue;
    }
    try {
      // The outbox row is deleted only after the server has taken the record, so a failure here
      // leaves it first in line for the next Flush.
      InsertRecord(*server_, record);
    } catch (const RecordError &e) {
      server_.reset();
      serverProblem_ = e.what();
      if (warning) *warning = serverProblem_ + "; " + std::to_string(Waiting()) + " record(s) wait in the outbox";
      return sent;
    }
    local_->Query("DELETE FROM outbox WHERE seq = $1", {seq});
    ++sent;
  }
}

std::string RecordStore::BeginTest(const std::string &adapter, unsigned position) {
  const std::string id = NewRecordId();
  // The lock is taken before the row is written, so a failure leaves no mark that a later start
  // would report as lost.
  std::string error = platform::MakeFolder(lockFolder_);
  if (!error.empty()) throw RecordError("the test cannot be marked as under way: " + error);
  platform::ProcessLock::Outcome outcome;
  auto lock = platform::ProcessLock::TryTake(lockFolder_, id, &outcome, nullptr, &error);
  if (!lock) throw RecordError("the test cannot be marked as under way in " + local_->Name() + ": " + error);
  local_->Query("INSERT INTO tests_under_way (id, utc_time, adapter, position) VALUES ($1, $2, $3, $4)",
                {id, UtcTimeNow(), adapter, std::to_string(position)});
  // The lock stays held in underWay_ until Unmark, which keeps other processes' ReportLostTests
  // from taking this test for lost.
  underWay_[id] = std::move(lock);
  return id;
}

RecordStore::AddResult RecordStore::Add(const TestRecord &record) {
  AddResult result;
  const auto finish = [&] { Unmark(record.id); };
  if (!HasServer()) {
    // The record and the unmark commit together, so a crash leaves either both or neither.
    InTransaction(*local_, [&] {
      InsertRecord(*local_, record);
      finish();
    });
    return result;
  }
  std::string why;
  Flush(&why);
  // A record goes straight to the server only when nothing waits, so the server receives records
  // in the order they were added.
  if (server_ && Waiting() == 0) {
    try {
      InsertRecord(*server_, record);
      // If the program ends before this unmark, the next start finds the record on the server
      // through Holds (when it answers) and reports nothing lost.
      InTransaction(*local_, finish);
      return result;
    } catch (const RecordError &e) {
      server_.reset();
      why = serverProblem_ = e.what();
    }
  } else if (why.empty()) {
    why = "earlier records still wait for the server " + serverName_;
  }
  InTransaction(*local_, [&] {
    // ON CONFLICT keeps one outbox entry per id when the same record is added twice.
    local_->Query("INSERT INTO outbox (id, record) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING",
                  {record.id, RecordJson(record)});
    finish();
  });
  result.waiting = true;
  result.warning = why + "; the record is kept in the outbox of " + local_->Name() + " (" +
                   std::to_string(Waiting()) + " waiting) and sent when the server answers";
  return result;
}

void RecordStore::Unmark(const std::string &id) {
  local_->Query("DELETE FROM tests_under_way WHERE id = $1", {id});
  if (const auto it = underWay_.find(id); it != underWay_.end()) {
    std::error_code ec;
    std::filesystem::remove(it->second->Path(), ec);
    underWay_.erase(it);
  }
}

void RecordStore::EndTestWithoutRecord(const std::string &id) { InTransaction(*local_, [&] { Unmark(id); }); }

bool RecordStore::Holds(const std::string &id) {
  if (!local_->Query("SELECT 1 FROM test_records WHERE id = $1", {id}).empty()) return true;
  if (!local_->Query("SELECT 1 FROM outbox WHERE id = $1", {id}).empty()) return true;
  // The server is asked only when connected; ReportLostTests does not get here while a configured
  // server is unreachable.
  return server_ && !server_->Query("SELECT 1 FROM test_records WHERE id = $1", {id}).empty();
}

void RecordStore::ReportLostTests() {
  const std::vector<SqlRow> rows = local_->Query("SELECT id, utc_time, adapter, position FROM tests_under_way ORDER BY utc_time");
  for (const SqlRow &row : rows) {
    const std::string id = row[0].value_or("");
    if (underWay_.count(id)) continue;
    platform::ProcessLock::Outcome outcome;
    std::string error;
    auto lock = platform::ProcessLock::TryTake(lockFolder_, id, &outcome, nullptr, &error);
    if (!lock) continue; // its test still runs in another process (or the lock cannot be read: ask again later)
    // Its record may have reached the server just before the end: then nothing is lost.
    if (HasServer() && !server_) continue; // cannot tell yet
    if (!Holds(id))
      notices_.push_back("the record of the test started at " + row[1].value_or("") + " on " + row[2].value_or("") +
                         " position " + row[3].value_or("") +
                         " was lost: the program ended before writing it; test that card again");
    // The mark and its lock file are removed whether or not a notice was made, so each lost test
    // is reported once.
    local_->Query("DELETE FROM tests_under_way WHERE id = $1", {id});
    std::error_code ec;
    std::filesystem::remove(lock->Path(), ec);
  }
}

} // namespace records
