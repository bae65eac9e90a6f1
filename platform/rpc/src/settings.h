// The settings of calls between processes, read once per process from
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Remote Calls (missing values keep their defaults):
//   ServiceAccount     (REG_SZ, default "ventry")  the site's service account, allowed to connect and to
//                                                  serve (with root)
//   ServiceGroup       (REG_SZ, default "ventry")  the site's service group: its members may call servers,
//                                                  never serve; the group that owns the endpoint directory
//   SiteAccounts       (REG_MULTI_SZ, default "HVService") the accounts besides root and the service account
//                                                  that the site's services run as (the rendering service's):
//                                                  they serve too, and their named objects and endpoints are
//                                                  the site's (base/statefiles.h)
//   ServerStartTimeout (REG_DWORD, ms, default 30000) how long one activation waits in all for a server to
//                                                  publish the class (the start lock, a server started before,
//                                                  its own), and how long a server that published waits for
//                                                  its first client before it counts as idle
//   OperatorCallTimeout (REG_DWORD, ms, default 5000) how long a call of this process into an object of a process
//                                                  that may not serve (an operator's subscriber or callback) waits
//                                                  for its answer; then it fails with RPC_E_TIMEOUT, with a record.
//                                                  A release to such a process, and the reply to its own call,
//                                                  are written within it too, or the connection ends
// ServiceAccount, SiteAccounts and OperatorCallTimeout decide who serves and how long an operator may hold a
// service's call: they are taken only from a store that no member of the group can write
// (qz::RegistryStoreTrusted), and are the package's defaults otherwise, with a record.
// The endpoint directory is "rpc" under the state directory ($QZ_STATE_DIR, default /var/lib/ventry).
#pragma once

#include "base/statefiles.h"
#include "base/types.h"

#include <string>
#include <vector>

namespace qz::rpc {

struct Settings {
  std::string service_account = qz::kPackageServiceAccount;
  std::string service_group = qz::kPackageServiceGroup;
  std::vector<std::string> site_accounts{qz::kPackageRenderingAccount};
  DWORD server_start_timeout_ms = 30000;
  DWORD operator_call_timeout_ms = 5000;

  static const Settings& Get();
};

// The directory that holds the endpoints of this machine's local servers (no trailing slash).
std::string EndpointDirectory();

}  // namespace qz::rpc
