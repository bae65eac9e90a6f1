// Where named objects live: objects/ under the state directory (base/statefiles.h), sticky (1770), with a
// directory of its own (0750) for each account that makes names; files are 0640 (the account writes them, the
// group reads them), all given to the site's service group (base/statefiles.h SiteGroup), so only the site's
// accounts and its group reach the objects.
#pragma once

#include "base/types.h"

#include <string>

namespace qz::kernel {

// The named-object directory, made when missing; empty with *error set (a Win32 error) when it cannot be.
std::string NamedObjectDirectory(DWORD* error);

}  // namespace qz::kernel
