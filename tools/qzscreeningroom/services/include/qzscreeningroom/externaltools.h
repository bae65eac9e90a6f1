// The outside tools the workbench starts: its auxiliary tests' performance-monitor commands and the View
// menu's "Performance Monitor..." and "Event Viewer...". A command line is never handed to a shell; it is
// looked up in a fixed table and becomes the argument vector of one of the site's programs:
//   "perfmon.exe <file>"  ->  qzperfcounters --every 1 --select <file through the path mapper>
//   "perfmon.exe"         ->  qzperfcounters --every 1
//   "eventvwr.exe"        ->  qzeventlog -f
// Anything else is refused (E_ACCESSDENIED), as is a file the path mapper refuses.
#pragma once

#include "base/hresult.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::screeningroom {

// The directory of the running program, where the site's programs are installed beside it.
std::string ProgramDirectory();

// The argument vector for a command line of the table; program_dir holds the site's programs.
HRESULT ExternalToolArguments(std::string_view command_line, const std::string& program_dir,
                              std::vector<std::string>* argv);

// Runs an argument vector and returns once the program has ended: the default starts it as a process of
// its own and waits for it without time-out. A window that shows the tool's output in an output window the
// operator closes supplies its own.
using ToolRunner = std::function<HRESULT(const std::vector<std::string>& argv)>;
HRESULT RunAndWait(const std::vector<std::string>& argv);

// Starts a command line of the table and lets it run on its own (the View menu's commands). `start` starts
// the argument vector and returns once the tool runs (by default a process of its own, left to itself; the
// workbench's window puts it in an output window). Failures: "CreateProcess - SpawnProgram command failed"
// in *error.
using ToolStarter = std::function<HRESULT(const std::vector<std::string>& argv)>;
HRESULT SpawnProgram(std::string_view command_line, const std::string& program_dir, std::string* error,
                     const ToolStarter& start = nullptr);

}  // namespace qz::screeningroom
