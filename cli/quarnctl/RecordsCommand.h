// The line's record store on the command line: opened for `test` and `records` from the
// settings and the options, its notices shown as warnings.
#pragma once
#include <memory>
#include <string>

#include "cli/quarnctl/GlobalOptions.h"
#include "cli/quarnctl/Output.h"
#include "records/RecordQueries.h"
#include "records/RecordStore.h"

// The settings file with the command line's choices (the store, and who tests where)
// over it; throws a usage failure when the settings file is wrong.
records::StoreSettings StoreSettingsFor(const GlobalOptions &options);
// Opens the store and prints what opening found on stderr; throws Failure when the
// station's own store cannot be used.
std::unique_ptr<records::RecordStore> OpenRecordStore(const records::StoreSettings &settings);

// The record of one tested card, from the test's JSON document.
records::TestRecord CardRecord(const Json &report, const std::string &id, const std::string &utcTime,
                               const records::StoreSettings &settings);
// Adds the record; a warning line when it waits in the outbox. False (with a line on
// stderr) only when the record could not be kept at all.
bool KeepRecord(records::RecordStore &store, const records::TestRecord &record);

struct RecordsRequest {
  std::string what; // "", list, show, history, stats, export
  std::string argument; // ID or SERIAL
  records::RecordFilter filter;
  std::string by = "day";
  bool csv = false, json = false;
};
int RunRecords(const GlobalOptions &options, const RecordsRequest &request);
