// The classes of the test library halvora_testdoubles: devices and producers that write each call they get to
// a journal, and fail the calls their registry key names.
//
// Journal: <state dir>/halvora-journal.txt (QZ_STATE_DIR, the test's sandbox), one line per call,
// "<name> <call>", where <name> is the last part of the object's key ("Devices\\CardA" gives "CardA"):
// Initialize, Connect, DisConnect, Destroy, Start, Stop, and Release when the object goes.
// Failures: the REG_SZ value Fail of the object's key lists the calls that fail with E_FAIL ("Initialize",
// "Connect,Stop"...).
#pragma once

#include "com/guid.h"

// Registered in "Halvora Device Objects".
inline constexpr CLSID CLSID_RecordingDevice = QZ_GUID("7E571001-0000-4000-8000-0000000000B1");
// Registered in "Halvora Objects".
inline constexpr CLSID CLSID_RecordingProducer = QZ_GUID("7E571002-0000-4000-8000-0000000000B2");
// The same device and producer, registered in no category.
inline constexpr CLSID CLSID_UnlistedDevice = QZ_GUID("7E571003-0000-4000-8000-0000000000B3");
inline constexpr CLSID CLSID_UnlistedProducer = QZ_GUID("7E571004-0000-4000-8000-0000000000B4");
