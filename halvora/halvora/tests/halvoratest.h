// Shared pieces of the engine host's tests: the component libraries registered in the test's registry store,
// the journal of the recording devices and producers (doubles/halvoradoubles.h), and the registry text of a
// configuration.
#pragma once

#include "doubles/halvoradoubles.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace halvoratest {

inline constexpr char kAppKey[] = R"(HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora)";

using qz::testing::RegisterLibrary;

inline void RegisterComponents() {
  for (const char* library : {"QZDiagnostics", "halvora_testdoubles", "QZFontEngine", "QZDX7GraphicsCard", "QZBitmap"})
    RegisterLibrary(library);
}

inline std::string JournalPath() { return qz::testing::SandboxDir() + "/halvora-journal.txt"; }

// The journal's lines, oldest first; Release lines only when asked for.
inline std::vector<std::string> Journal(bool with_releases = false) {
  std::ifstream in(JournalPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (with_releases || line.find(" Release") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The names of the objects that were let go, in name order (when they go depends on who held them last).
inline std::vector<std::string> Released() {
  std::vector<std::string> names;
  for (const std::string& line : Journal(true)) {
    const size_t at = line.find(" Release");
    if (at != std::string::npos) names.push_back(line.substr(0, at));
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline void ClearJournal() { std::remove(JournalPath().c_str()); }

inline std::string Guid(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// One configured device or producer: its key name, its CLSID text ("" for none) and more value lines.
struct Entry {
  std::string name;
  std::string clsid;
  std::string values;
  std::vector<std::string> subkeys = {};  // empty sub-keys of its key
};


// The whole application key anew: the font engine's enumerator, the devices and the producers. Without
// `with_services` there is no Services key at all.
inline void Configure(const std::vector<Entry>& devices, const std::vector<Entry>& services, bool with_services = true,
                      const std::string& app_values = {}) {
  std::string text = std::string("[-") + kAppKey + "]\n[" + kAppKey + "]\n" + app_values + "\n";
  text += std::string("[") + kAppKey + "\\FontEngine]\n\"EnumeratorCLSID\"=\"{DABAC073-1998-11D1-B9E5-00805FCD9693}\"\n";
  text += std::string("[") + kAppKey + "\\Devices]\n";
  for (const Entry& d : devices) {
    text += std::string("[") + kAppKey + "\\Devices\\" + d.name + "]\n";
    if (!d.clsid.empty()) text += "\"CLSID\"=\"" + d.clsid + "\"\n";
    text += d.values + "\n";
    for (const std::string& sub : d.subkeys) text += std::string("[") + kAppKey + "\\Devices\\" + d.name + "\\" + sub + "]\n";
  }
  if (with_services) text += std::string("[") + kAppKey + "\\Services]\n";
  for (const Entry& s : services) {
    text += std::string("[") + kAppKey + "\\Services\\" + s.name + "]\n";
    if (!s.clsid.empty()) text += "\"CLSID\"=\"" + s.clsid + "\"\n";
    text += s.values + "\n";
  }
  qz::testing::LoadRegistry(text);
}

inline Entry Device(const std::string& name, const std::string& values = {}) {
  return {name, Guid(CLSID_RecordingDevice), values};
}
inline Entry Producer(const std::string& name, const std::string& values = {}) {
  return {name, Guid(CLSID_RecordingProducer), values};
}

// The stage device with a 640 x 480 target and one global surface, its output headless.
inline Entry StageDevice(const std::string& name) {
  return {name, "{DABAC474-1998-11D1-B9E5-00805FCD9693}",
          "\"DisplayModeWidth\"=dword:00000280\n\"DisplayModeHeight\"=dword:000001e0\n"
          "\"TargetSurfaceWidth\"=dword:00000280\n\"TargetSurfaceHeight\"=dword:000001e0\n"
          "\"TargetTransferFixed\"=dword:00000001\n",
          {"Surfaces"}};
}

}  // namespace halvoratest
