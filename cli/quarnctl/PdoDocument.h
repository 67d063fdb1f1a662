// Sync managers, PDOs and their entries as documents and as text, shared by the sii
// and pdos commands.
#pragma once
#include <cstddef>

#include "bus/BusSlave.h"
#include "cli/quarnctl/Output.h"

// With `withPdos` the sync manager's assigned PDOs are part of the document.
Json SyncManagerDocument(size_t index, const SyncManager &sm, bool withPdos);
Json PdoListDocument(const PdoList &pdos);

void PrintSyncManager(const Json &sm);
void PrintPdo(const Json &pdo, const char *indent);
