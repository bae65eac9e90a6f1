// Where named objects live: objects/ under the state directory (base/statefiles.h). Directories made here
// get mode 0770 and files 0660, both given to the site's service group (base/statefiles.h SiteGroup), so only
// the service account and its group reach the objects.
#pragma once

#include "base/types.h"

#include <string>

namespace qz::kernel {

// The named-object directory, made when missing; empty with *error set (a Win32 error) when it cannot be.
std::string NamedObjectDirectory(DWORD* error);

}  // namespace qz::kernel
