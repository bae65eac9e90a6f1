// The programs a service starts and does not wait for (an exec command, an arrival's action): nobody waits for
// them, so this process-wide watch hears each one's end and records the end that is a failure. The program
// goes on unwaited as before; only its end is seen.
//
//   - A program that exits with a status other than 0, or is ended by a signal, writes "Started program failed"
//     (kMsgProgramFailed, category 3) with Program, ExitStatus or Signal, ProcessId and, when the program was
//     started for an arriving file, Arrival. A program that exits with 0 writes nothing.
//   - A service that keeps a journal (KeepProgramJournal) writes there each program while it runs. A journal
//     that still lists programs when it is taken up again belongs to a service that ended (stopped, killed,
//     crashed) while they ran: each writes "Started program cut by the end of the service" (kMsgProgramCut,
//     category 3) with Program, ProcessId and Arrival, since nobody saw how it ended, and the journal starts
//     empty. One that still runs then (a service that stopped off its unit leaves its programs running) writes
//     "Started program ran on after the end of the service" (kMsgProgramRanOn) with the same parameters. The
//     process is known by its id and its start time, which exec keeps: a script still in its shell, or one that
//     exec'd another program, is the one listed, and a process that took the id over later is not.
//
// The journal is a text file (0600) in a directory of the service's account alone (0700; one another account
// made at its name is refused, and nothing in it read), one line a change: "S", a serial number, the process id,
// its start time (clock ticks since boot, /proc/<pid>/stat), the program and the arrival (tab-separated, backslash, tab, CR and LF escaped) when a program starts; "E" and
// the serial when it ends. It is emptied whenever no watched program runs.
#pragma once

#include "framework/qzmethodcontext.h"
#include "kernel/handle.h"

#include <string>
#include <string_view>

namespace qz {

// Watches the started process (a handle from SpawnProcess; the caller keeps its handle and may close it) for
// its end. `owner` is the class whose records they are; `program` is named in them. The arrival is the one the
// calling thread's ProgramArrival names, if any.
void WatchProgram(const CLSID& owner, HANDLE process, std::u16string_view program);

// While it lives, the programs the calling thread starts are started for this arriving file.
class ProgramArrival {
 public:
  explicit ProgramArrival(std::u16string arrival);
  ~ProgramArrival();
  ProgramArrival(const ProgramArrival&) = delete;
  ProgramArrival& operator=(const ProgramArrival&) = delete;

 private:
  std::u16string outer_;
};

// Takes up the journal at path (its directory made with 0770 when missing): what it still lists is recorded as
// cut, under ctx, and from now on the watched programs are kept there. Once a process: a later call does
// nothing. A journal that cannot be opened is recorded (kMsgProgramJournal, with Filename) and the watch goes
// on without one.
void KeepProgramJournal(const CQZMethodContext& ctx, const std::string& path);

}  // namespace qz
