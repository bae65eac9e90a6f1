// The allow-list of named events for database code.
#include "qzdbnotification/allowedevents.h"

#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <algorithm>

namespace qz::dbnotification {

// Decides which event names pass, reading the registry again for each check. A list that can be
// read replaces the built-in names entirely, even if it is empty; any failure to read falls back
// to them.
std::vector<std::u16string> AllowedEvents() {
  ScopedRegKey key;
  std::vector<std::u16string> names;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kSettingsKey) == ERROR_SUCCESS &&
      RegReadMultiString(key.Get(), u"AllowedEvents", &names) == ERROR_SUCCESS)
    return names;
  return {std::begin(kDefaultAllowedEvents), std::end(kDefaultAllowedEvents)};
}

bool IsAllowedEvent(std::u16string_view name) {
  const std::vector<std::u16string> names = AllowedEvents();
  // An empty name is refused whatever the list holds.
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace qz::dbnotification
