// Settings of calls between processes (see settings.h).
#include "settings.h"

#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace qz::rpc {
namespace {

// Starts from the built-in defaults, lets each readable registry value replace its own field, then
// puts three fields back if they were changed by a store that fails the trust check. Settings::Get
// runs this once and hands out the same object from then on; EndpointDirectory uses none of it,
// only the state directory.
Settings Load() {
  Settings s;
  ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls") != ERROR_SUCCESS) return s;
  std::u16string text;
  if (RegReadString(key.Get(), u"ServiceAccount", &text) == ERROR_SUCCESS) s.service_account = qz::ToUtf8(text);
  if (RegReadString(key.Get(), u"ServiceGroup", &text) == ERROR_SUCCESS) s.service_group = qz::ToUtf8(text);
  std::vector<std::u16string> accounts;
  if (RegReadMultiString(key.Get(), u"SiteAccounts", &accounts) == ERROR_SUCCESS) {
    // A list that could be read replaces the default account instead of adding to it; if it holds
    // only empty strings, no site account is left.
    s.site_accounts.clear();
    for (const std::u16string& account : accounts)
      if (!account.empty()) s.site_accounts.push_back(qz::ToUtf8(account));
  }
  DWORD timeout = 0;
  // Zero counts as missing: a stored 0 leaves 30000 ms here, and 5000 ms below.
  if (RegReadDword(key.Get(), u"ServerStartTimeout", &timeout) == ERROR_SUCCESS && timeout > 0)
    s.server_start_timeout_ms = timeout;
  if (RegReadDword(key.Get(), u"OperatorCallTimeout", &timeout) == ERROR_SUCCESS && timeout > 0)
    s.operator_call_timeout_ms = timeout;
  // Who serves, and how long an operator may hold a service's call, are taken only from a store no member of the
  // group can write.
  const Settings defaults;
  std::string why;
  // The store is examined only when one of the three differs from its default: an
  // OperatorCallTimeout stored as 5000 causes no check, 8000 does. ServiceGroup and
  // ServerStartTimeout stay as read either way.
  if ((s.service_account != defaults.service_account || s.site_accounts != defaults.site_accounts ||
       s.operator_call_timeout_ms != defaults.operator_call_timeout_ms) &&
      !qz::RegistryStoreTrusted(&why)) {
    s.service_account = defaults.service_account;
    s.site_accounts = defaults.site_accounts;
    s.operator_call_timeout_ms = defaults.operator_call_timeout_ms;
    std::fprintf(stderr,
                 "%s: ServiceAccount, SiteAccounts and OperatorCallTimeout ignored, the package's defaults hold: %s\n",
                 program_invocation_short_name, why.c_str());
    syslog(LOG_AUTHPRIV | LOG_WARNING,
           "ServiceAccount, SiteAccounts and OperatorCallTimeout ignored, the package's defaults hold: %s", why.c_str());
  }
  return s;
}

}  // namespace

const Settings& Settings::Get() {
  // Threads that race for the first call wait for one Load.
  static const Settings* settings = new Settings(Load());  // never destroyed: read by threads at exit
  return *settings;
}

std::string EndpointDirectory() { return qz::StateDirectory() + "/rpc"; }

}  // namespace qz::rpc
