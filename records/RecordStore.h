// The record store of a station: what `quarnctl test`, `quarnctl records` and the window
// open. Records go to the embedded file, or to the line's server when one is set; a
// record the server cannot take waits in the file's outbox and is sent, in order and at
// most once, by whatever opens the store next (or by Flush). A test under way is marked
// in the file before it starts, so that a record lost to a crash is reported at the next
// start.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/RecordQueries.h"
#include "records/SqlConnection.h"
#include "records/StoreSettings.h"
#include "records/TestRecord.h"

namespace platform {
class ProcessLock;
}

namespace records {

class RecordStore {
public:
  // Opens the embedded store (made, with its folder, when missing; migrated when older)
  // and the server when one is set, sends what waits in the outbox, and looks for tests
  // that ended without a record. Throws RecordError when the embedded store cannot be
  // used; a server that does not answer is a notice, not an error.
  static std::unique_ptr<RecordStore> Open(const StoreSettings &settings);
  ~RecordStore();

  // What opening found, for the user: records lost to a crash, records the outbox could
  // not send.
  const std::vector<std::string> &Notices() const { return notices_; }
  // Why the server did not answer the last time it was asked; empty when it did.
  const std::string &ServerProblem() const { return serverProblem_; }

  // Marks a test as under way until the record with the returned id is added.
  std::string BeginTest(const std::string &adapter, unsigned position);

  // Ends a test marked by BeginTest that has nothing to record (the slave turned out not
  // to be a Quarn card, so nothing was tested): no crash report for it later.
  void EndTestWithoutRecord(const std::string &id);

  struct AddResult {
    bool waiting = false; // kept in the outbox: the server did not take it
    std::string warning;  // why, for the user; empty when the record is where it belongs
  };
  // Throws RecordError only when the record could not be kept at all (the file failed).
  AddResult Add(const TestRecord &record);

  size_t Waiting();
  // Sends what waits, oldest first, and stops at the first that the server does not
  // take; returns how many were sent. *warning says why it stopped early.
  size_t Flush(std::string *warning = nullptr);

  bool HasServer() const { return !connection_.empty(); }
  bool ServerAnswers() const { return server_ != nullptr; }
  // Where the records are: the server (without a password) or the file.
  std::string Name() const;
  std::string LocalFile() const { return local_->Name(); }

  // The database that the queries read: the server, or the file without one. Throws
  // RecordError when the server cannot be reached.
  SqlConnection &Records();
  std::vector<TestRecord> History(const std::string &serialNumber);

private:
  RecordStore() = default;
  bool ConnectServer(std::string *why);
  void ReportLostTests();
  bool Holds(const std::string &id);
  void Unmark(const std::string &id); // inside the caller's transaction

  std::unique_ptr<SqlConnection> local_;
  std::string connection_, serverName_;
  std::unique_ptr<SqlConnection> server_;
  std::string lockFolder_;
  std::map<std::string, std::unique_ptr<platform::ProcessLock>> underWay_;
  std::vector<std::string> notices_;
  std::string serverProblem_;
};

} // namespace records
