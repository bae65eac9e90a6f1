// Settings of calls between processes (see settings.h).
#include "settings.h"

#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

#include <cstdlib>

namespace qz::rpc {
namespace {

Settings Load() {
  Settings s;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return s;
  std::u16string text;
  if (RegReadString(key, u"ServiceAccount", &text) == ERROR_SUCCESS) s.service_account = qz::ToUtf8(text);
  if (RegReadString(key, u"ServiceGroup", &text) == ERROR_SUCCESS) s.service_group = qz::ToUtf8(text);
  DWORD timeout = 0;
  if (RegReadDword(key, u"ServerStartTimeout", &timeout) == ERROR_SUCCESS && timeout > 0)
    s.server_start_timeout_ms = timeout;
  RegCloseKey(key);
  return s;
}

}  // namespace

const Settings& Settings::Get() {
  static const Settings* settings = new Settings(Load());  // never destroyed: read by threads at exit
  return *settings;
}

std::string EndpointDirectory() { return qz::StateDirectory() + "/rpc"; }

}  // namespace qz::rpc
