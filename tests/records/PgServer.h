// The PostgreSQL servers of the record store's tests: the one the CTest fixture started
// for all of them (each test in a schema of its own), and one of a test's own that the
// test may stop and start again.
#pragma once
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "records/PostgresConnection.h"

inline std::string ReadFirstLine(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A server of the test's own, in a new folder below /tmp, removed afterwards.
class PrivateServer {
public:
  PrivateServer() {
    char pattern[] = "/tmp/quarn-pg-XXXXXX";
    if (mkdtemp(pattern)) dir_ = pattern;
    started_ = Run("start");
  }
  ~PrivateServer() { Run("remove"); }
  bool Started() const { return started_; }
  bool Stop() { return Run("stop"); }
  bool Start() { return Run("start"); }
  std::string Connection() const { return ReadFirstLine(dir_ + "/connection"); }
  const std::string &Dir() const { return dir_; }

private:
  bool Run(const std::string &what) {
    return !dir_.empty() && std::system((std::string(QUARN_PG_SERVER) + " " + what + " " + dir_).c_str()) == 0;
  }
  std::string dir_;
  bool started_ = false;
};

// The shared server's connection string: the fixture's, else one this program starts for
// itself (run on its own, as the fault sampler and a developer run it) and removes at
// exit; "" when neither could be started.
inline std::string SharedServer() {
  const std::string dir = ReadFirstLine(QUARN_PG_PATH_FILE);
  if (!dir.empty()) {
    const std::string connection = ReadFirstLine(dir + "/connection");
    if (!connection.empty()) return connection;
  }
  static PrivateServer own;
  return own.Started() ? own.Connection() : "";
}

// A schema of the shared server for one test, dropped afterwards: the connection string
// that works in it alone.
class ServerSchema {
public:
  ServerSchema() {
    base_ = SharedServer();
    if (base_.empty()) return;
    std::random_device random;
    name_ = "t" + std::to_string(random()) + std::to_string(random());
    records::PostgresConnection(base_).Script("CREATE SCHEMA " + name_);
  }
  ~ServerSchema() {
    if (name_.empty()) return;
    try {
      records::PostgresConnection(base_).Script("DROP SCHEMA " + name_ + " CASCADE");
    } catch (const records::RecordError &) {
    }
  }
  std::string Connection() const { return base_.empty() ? "" : base_ + " options='-c search_path=" + name_ + "'"; }

private:
  std::string base_, name_;
};

