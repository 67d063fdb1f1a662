/*
 * Reads a station's record settings: platform defaults (the local store file, the host name, the
 * login name) are set first, and each 'key = value' line of the settings file overwrites one of
 * them.
 */
#include "records/StoreSettings.h"

#include <fstream>

#include "platform/UserPlaces.h"
#include "records/PostgresConnection.h"

namespace records {
namespace {

std::string Trim(const std::string &text) {
  // Strips spaces, tabs and the carriage return of CRLF lines at both ends; a line of only those
  // gives an empty text.
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

} // namespace

bool StoreSettings::HasServer() const { return IsServerConnection(records); }

std::string SettingsFilePath() { return platform::UserConfigFolder() + "/records.conf"; }

std::string LoadStoreSettings(const std::string &path, StoreSettings *settings) {
  StoreSettings s;
  s.localFile = platform::UserDataFolder() + "/records.sqlite";
  s.station = platform::HostName();
  s.operatorName = platform::LoginName();
  std::ifstream in(path);
  std::string line;
  // A missing file never enters the loop, so the defaults come back with no error; number counts
  // every line, blank and comment lines too.
  for (int number = 1; in && std::getline(in, line); ++number) {
    const std::string where = path + " line " + std::to_string(number);
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    // Each error return leaves *settings as it was, because s is moved into it only after the
    // whole file is read.
    if (equals == std::string::npos) return where + ": expected 'key = value'";
    // Splits at the first '=', so 'records = host=db dbname=q' gives the value 'host=db dbname=q';
    // a repeated key keeps its last value.
    const std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    if (key == "records") {
      if (IsServerConnection(value) && HasPassword(value))
        return where + ": the connection string holds a password; put it in the password file (~/.pgpass) instead";
      s.records = value;
    } else if (key == "station") s.station = value;
    else if (key == "operator") s.operatorName = value;
    else if (key == "work-order") s.workOrder = value;
    else return where + ": unknown key '" + key + "' (records, station, operator, work-order)";
  }
  *settings = std::move(s);
  return "";
}

} // namespace records
