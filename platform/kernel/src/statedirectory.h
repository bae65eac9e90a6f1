// Where named objects live: objects/ under the state directory (base/statefiles.h), sticky (1770), of the
// site's service group (base/statefiles.h SiteGroup). In it the site's accounts share one directory, site/
// (2770, setgid, of the site-account group: base/statefiles.h MakeSiteAccountsDirectory), with their event
// files and its lock file 0660; each account has a directory of its own (0750) for its request sockets and, an
// operator, for the names it makes itself (files 0640). Only the site's accounts and its group reach objects/.
#pragma once

#include "base/types.h"

#include <string>

namespace qz::kernel {

// The named-object directory, made when missing; empty with *error set (a Win32 error) when it cannot be.
std::string NamedObjectDirectory(DWORD* error);

}  // namespace qz::kernel
