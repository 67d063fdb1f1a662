// Operations on PDO lists and PDO names. Lists are deep: adding a PDO to a list adds a
// copy of it with copies of its entries and names. Operations that allocate return 0 or
// -12 when memory runs out, and then leave what they were changing as it was.
#pragma once
#include "bus/BusSlave.h"

// Frees every PDO of the list with its entries and names.
void ClearPdoList(PdoList &list);

// Replaces the destination's entries by copies of the source's (index, subindex, bit
// length, name). 0 or -12.
int CopyPdoEntries(Pdo &destination, const Pdo &source);

// Appends a copy of `pdo` (index, sync manager index, name, entries). -17 if a PDO with
// the same index is already in the list, -12 if memory runs out; nothing is appended
// on failure.
int AddPdoCopy(PdoList &list, const Pdo &pdo);

// A name equal to the present one is kept as it is; a null or empty name leaves no name.
// 0 or -12.
int SetPdoName(Pdo &pdo, const char *name);
int SetPdoEntryName(PdoEntry &entry, const char *name);
