// The SQL functions through which database code signals named events, as a stored procedure of the
// system's database would through OLE automation: qz_set_event(name), qz_pulse_event(name) and
// qz_reset_event(name) create QZCommon.QZDBNotification by its ProgID and call SetEventViaDB,
// PulseEventViaDB or ResetEvent by name. The value is the method's HRESULT as an integer (0 done, 1 no such
// event, negative a failure such as E_ACCESSDENIED for a name the notifier does not allow). A class that
// cannot be created fails the statement.
#pragma once

#include <sqlite3.h>

namespace qz::ado {

void RegisterEventFunctions(sqlite3* db);

}  // namespace qz::ado
