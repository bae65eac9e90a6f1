// Which named events database code may set, pulse or reset: the REG_MULTI_SZ value `AllowedEvents` under
// HKLM\SOFTWARE\Ventry Networks\DBNotification, or, without it, the events the system's services wait on.
// Both the notifier class and the listener of a PostgreSQL site database ask it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::dbnotification {

inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Ventry Networks\\DBNotification";
inline constexpr const char16_t* kDefaultAllowedEvents[] = {u"qz_backhaul_trigger", u"qz_backhaul_reset_average",
                                                            u"CatchbayNewConfiguration", u"cfg_reload",
                                                            u"x52_reload"};

// The names as the registry lists them now (read on every call: the list may change while services run).
std::vector<std::u16string> AllowedEvents();

// Whether the name is listed, compared exactly (event names are case-sensitive).
bool IsAllowedEvent(std::u16string_view name);

}  // namespace qz::dbnotification
