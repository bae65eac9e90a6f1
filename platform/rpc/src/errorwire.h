// The thread's error info as it crosses with a failed call. The serving side takes the error info the method
// left on its thread and sends it with the reply; the calling side makes it the calling thread's error info.
// The item travels by value: its GUID, source, description, help file and help context always, and, when
// the item persists itself (IPersistStream), its class and state, so the caller gets an item of the same
// class with everything the server put in it.
#pragma once

#include "rpc/wire.h"

namespace qz::rpc {

// Empties the thread's error info (before a method runs, and after one that succeeded).
void ClearThreadErrorInfo();
// Takes the thread's error info and writes it (a zero byte when there is none).
void WriteThreadErrorInfo(WireWriter& w);
// Reads error info written by WriteThreadErrorInfo and makes it the thread's (none: the slot is emptied).
void ReadThreadErrorInfo(WireReader& r);

}  // namespace qz::rpc
