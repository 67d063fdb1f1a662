// The tables of a record store and their versions. A store of any earlier version is
// brought up to this program's version step by step when it is opened, in one
// transaction, so that a store is never left half-migrated; a store that a newer program
// made is refused rather than written wrongly.
#pragma once
#include "records/SqlConnection.h"

namespace records {

// 1: the records, indexed by serial number and by time.
// 2: the outbox (records waiting for the server), the tests under way (so that a record
//    lost to a crash is noticed), and an index by station for the statistics.
inline constexpr int kSchemaVersion = 2;

// 0 for an empty store.
int SchemaVersion(SqlConnection &db);
// Brings the store to `target` (tests make first-version stores with it).
void MigrateSchema(SqlConnection &db, int target = kSchemaVersion);

} // namespace records
