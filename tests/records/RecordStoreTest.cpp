// The station's record store: records that the server cannot take wait in the outbox
// and arrive once, in order; a server that refuses or is not there is a clear notice and
// the record is kept; a test that ended without its record is reported at the next start.
#include <sys/wait.h>
#include <unistd.h>

#include "records/RecordStore.h"
#include "tests/records/RecordFixture.h"

using namespace records;

namespace {

StoreSettings Settings(const std::string &folder, const std::string &server) {
  StoreSettings s;
  s.records = server;
  s.localFile = folder + "/data/records.sqlite";
  s.station = "st-1";
  return s;
}

std::vector<std::string> IdsOn(SqlConnection &db) {
  std::vector<std::string> ids;
  for (const SqlRow &row : db.Query("SELECT id FROM test_records ORDER BY seq")) ids.push_back(*row[0]);
  return ids;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  return all;
}

TEST(RecordStore, RecordsWaitWhileTheServerIsStoppedThenArriveOnceInOrder) {
  PrivateServer server;
  ASSERT_TRUE(server.Started()) << "the test's own server did not start";
  ScratchFolder folder;
  const StoreSettings settings = Settings(folder.Path(), server.Connection());
  std::vector<std::string> sent;
  const auto add = [&](RecordStore &store, const std::string &serial) {
    const TestRecord r = Card(serial, "2026-12-15T10:00:00Z");
    sent.push_back(r.id);
    return store.Add(r);
  };
  {
    auto store = RecordStore::Open(settings);
    EXPECT_EQ(Joined(store->Notices()), "");
    EXPECT_FALSE(add(*store, "1").waiting);
    ASSERT_TRUE(server.Stop());
    for (const char *serial : {"2", "3"}) {
      const RecordStore::AddResult result = add(*store, serial);
      EXPECT_TRUE(result.waiting);
      EXPECT_NE(result.warning.find("kept in the outbox"), std::string::npos) << result.warning;
    }
    EXPECT_EQ(store->Waiting(), 2u);
  }
  {
    // The next start while the server is still away: the records still wait.
    auto store = RecordStore::Open(settings);
    EXPECT_NE(store->ServerProblem().find("cannot be reached"), std::string::npos) << store->ServerProblem();
    EXPECT_EQ(store->Waiting(), 2u);
    EXPECT_TRUE(add(*store, "4").waiting);
    EXPECT_THROW(store->Records(), RecordError);
  }
  ASSERT_TRUE(server.Start());
  auto store = RecordStore::Open(settings); // opening sends what waits
  EXPECT_EQ(Joined(store->Notices()), "");
  EXPECT_EQ(store->ServerProblem(), "");
  EXPECT_EQ(store->Waiting(), 0u);
  EXPECT_EQ(IdsOn(store->Records()), sent);
  // A record sent again (a crash after sending, before the outbox was emptied) stays one.
  store->Add(Card("5", "2026-12-15T10:00:00Z"));
  EXPECT_FALSE(InsertRecord(store->Records(), *FindRecord(store->Records(), sent[1])));
  EXPECT_EQ(IdsOn(store->Records()).size(), 5u);
}

TEST(RecordStore, ServerThatRefusesOrIsNotThereLeavesTheRecordInTheOutbox) {
  const std::string shared = SharedServer();
  ASSERT_FALSE(shared.empty()) << "the test server did not start";
  ScratchFolder folder;
  const std::string wrongPassFile = folder.Path() + "/pgpass";
  {
    std::ofstream(wrongPassFile) << "*:*:*:quarn:not-the-password\n";
  }
  chmod(wrongPassFile.c_str(), 0600);
  const std::string base = shared.substr(0, shared.find(" passfile="));
  struct Case {
    const char *name;
    std::string connection;
    const char *says;
  };
  const Case cases[] = {
      {"wrong password", base + " passfile=" + wrongPassFile, "password authentication failed"},
      {"unreachable host", "host=" + folder.Path() + "/no-server dbname=quarn_records user=quarn", "No such file"},
      {"unknown database", shared + " dbname=no_such_db", "does not exist"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const StoreSettings settings = Settings(folder.Path() + "/" + c.name, c.connection);
    auto store = RecordStore::Open(settings);
    const std::string problem = store->ServerProblem();
    EXPECT_NE(problem.find("cannot be reached"), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find("not-the-password"), std::string::npos) << problem;
    const TestRecord r = Card("0000002600000101", "2026-12-15T10:00:00Z");
    const RecordStore::AddResult result = store->Add(r);
    EXPECT_TRUE(result.waiting);
    EXPECT_NE(result.warning.find(c.says), std::string::npos) << result.warning;
    EXPECT_EQ(store->Waiting(), 1u);
    SqliteConnection local(settings.localFile);
    const std::vector<SqlRow> kept = local.Query("SELECT record FROM outbox");
    ASSERT_EQ(kept.size(), 1u);
    TestRecord back;
    ASSERT_TRUE(RecordFromJson(*kept[0][0], &back));
    EXPECT_EQ(back, r);
  }
}

// Runs `child` in a process of its own that ends without cleaning up, as a crash does.
int InChild(const std::function<void()> &child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RecordStore, TestThatEndedWithoutItsRecordIsReportedOnceAtTheNextStart) {
  ScratchFolder folder;
  const StoreSettings settings = Settings(folder.Path(), "");
  EXPECT_EQ(InChild([&] { RecordStore::Open(settings)->BeginTest("qa", 7); }), 0);
  {
    // A test that ended with its record: nothing to say.
    auto store = RecordStore::Open(settings);
    const std::string notices = Joined(store->Notices());
    EXPECT_NE(notices.find("on qa position 7 was lost"), std::string::npos) << notices;
    TestRecord r = Card("1", "2026-12-15T10:00:00Z");
    r.id = store->BeginTest("qa", 0);
    store->Add(r);
  }
  EXPECT_EQ(Joined(RecordStore::Open(settings)->Notices()), "");

  // A test under way in another process is not taken for a lost one.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    auto store = RecordStore::Open(settings);
    TestRecord r = Card("2", "2026-12-15T10:00:00Z");
    r.id = store->BeginTest("qa", 1);
    char byte = 1;
    (void)!write(fromChild[1], &byte, 1);
    (void)!read(toChild[0], &byte, 1);
    store->Add(r);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(fromChild[0], &byte, 1), 1);
  EXPECT_EQ(Joined(RecordStore::Open(settings)->Notices()), "");
  ASSERT_EQ(write(toChild[1], &byte, 1), 1);
  waitpid(pid, nullptr, 0);
  auto store = RecordStore::Open(settings);
  EXPECT_EQ(Joined(store->Notices()), "");
  EXPECT_EQ(store->History("2").size(), 1u);
}

TEST(RecordStore, RecordThatReachedTheServerBeforeACrashIsNotReportedLost) {
  const std::string shared = SharedServer();
  ASSERT_FALSE(shared.empty()) << "the test server did not start";
  ServerSchema schema;
  ScratchFolder folder;
  const StoreSettings settings = Settings(folder.Path(), schema.Connection());
  std::string id;
  EXPECT_EQ(InChild([&] {
              auto store = RecordStore::Open(settings);
              TestRecord r = Card("1", "2026-12-15T10:00:00Z");
              r.id = store->BeginTest("qa", 2);
              InsertRecord(store->Records(), r); // on the server; the marker not yet cleared
            }),
            0);
  auto store = RecordStore::Open(settings);
  EXPECT_EQ(Joined(store->Notices()), "");
  EXPECT_EQ(store->History("1").size(), 1u);
  EXPECT_TRUE(SqliteConnection(settings.localFile).Query("SELECT id FROM tests_under_way").empty());
}

} // namespace
