// The workbench's own settings key below HKEY_LOCAL_MACHINE: the receiver test's durations and the accounts
// that may ship.
#pragma once

namespace qz::screeningroom {

inline constexpr char16_t kScreeningRoomKey[] = u"Software\\Ventry Networks\\ScreeningRoom";

}  // namespace qz::screeningroom
