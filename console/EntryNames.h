#pragma once

#include <QString>

class CSessionRecord;

// How the console's texts name an entry to the supporter: by its customer,
// or "A customer" when the entry has no name yet.
QString EntryCustomer(const CSessionRecord& record);
// By its code, or, for an entry made without one, by its number, as its
// code dialog showed it.
QString EntryCode(const CSessionRecord& record);
