// The process class table as the modules see it: each module adds its classes when its object map entries
// register and leaves the table when its library unloads. Internal to the component runtime.
#pragma once

#include "base/types.h"

namespace qz {
class Module;
}

namespace qz::detail {

void ClassTableAdd(Module* module, REFCLSID clsid);
void ClassTableRemove(Module* module);

}  // namespace qz::detail
