// Where a station keeps its records and who it is: from the command line, else the
// settings file ($XDG_CONFIG_HOME/quarn/records.conf, "key = value" lines: records,
// station, operator, work-order), else defaults (the embedded store in the user's data
// folder, the host name, the login name, no work order).
#pragma once
#include <string>

namespace records {

struct StoreSettings {
  // "" or a file path: the embedded store (that file); a connection string: the server.
  std::string records;
  // The embedded store, which also holds the outbox and the tests under way.
  std::string localFile;
  std::string station, operatorName, workOrder;

  bool HasServer() const;
};

std::string SettingsFilePath();
// The settings file's values over the defaults. Empty when they could be read (a missing
// file is no error), else what is wrong, with the file and line. A connection string with
// a password in the file is refused: the password belongs in the password file.
std::string LoadStoreSettings(const std::string &path, StoreSettings *settings);

} // namespace records
