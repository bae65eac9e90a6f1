// The outside tools' table (see qzscreeningroom/externaltools.h).
#include "qzscreeningroom/externaltools.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "kernel/handle.h"
#include "kernel/process.h"
#include "kernel/wait.h"

#include <unistd.h>

#include <climits>

namespace qz::screeningroom {
namespace {

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t from = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > from) words.emplace_back(text.substr(from, i - from));
  }
  return words;
}

}  // namespace

std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string program(path, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  return slash == 0 ? "/" : program.substr(0, slash);
}

HRESULT ExternalToolArguments(std::string_view command_line, const std::string& program_dir,
                              std::vector<std::string>* argv) {
  if (!argv) return E_POINTER;
  argv->clear();
  const std::vector<std::string> words = Words(command_line);
  if (words.size() == 1 && words[0] == "eventvwr.exe") {
    *argv = {program_dir + "/qzeventlog", "-f"};
    return S_OK;
  }
  if (words.empty() || words.size() > 2 || words[0] != "perfmon.exe") return E_ACCESSDENIED;
  *argv = {program_dir + "/qzperfcounters", "--every", "1"};
  if (words.size() == 2) {
    std::string file;
    const HRESULT hr = MapPath(ToUtf16(words[1]), &file);
    if (FAILED(hr)) {
      argv->clear();
      return hr;
    }
    argv->insert(argv->end(), {"--select", file});
  }
  return S_OK;
}

HRESULT RunAndWait(const std::vector<std::string>& argv) {
  HANDLE process = SpawnProcess(argv);
  if (!process) return qz::HResultFromLastError();
  const DWORD waited = WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  return waited == WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

HRESULT SpawnProgram(std::string_view command_line, const std::string& program_dir, std::string* error,
                     const ToolStarter& start) {
  std::vector<std::string> argv;
  HRESULT hr = ExternalToolArguments(command_line, program_dir, &argv);
  if (SUCCEEDED(hr)) {
    if (start) {
      hr = start(argv);
    } else if (HANDLE process = SpawnProcess(argv)) {
      CloseHandle(process);
    } else {
      hr = qz::HResultFromLastError();
    }
  }
  if (FAILED(hr) && error) *error = "CreateProcess - SpawnProgram command failed";
  return hr;
}

}  // namespace qz::screeningroom
