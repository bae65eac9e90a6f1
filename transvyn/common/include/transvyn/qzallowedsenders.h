// The sender list of a receiver: the REG_MULTI_SZ value AllowedSenders under its key (HKEY_LOCAL_MACHINE),
// addresses or prefixes such as "192.0.2.7" or "192.0.2.0/24". A receiver hears only the senders listed; a
// list without one usable entry admits nobody. Without the value a receiver does not start at all: source
// addresses of datagrams can be forged, so "everybody" is never a default.
#pragma once

#include "transvyn/qzsockethandler.h"

#include <string>
#include <vector>

namespace qz::beam {

inline constexpr uint32_t kSenderListMissing = 0xC00030AA;

// Reads the list of HKLM\key_path. False when the key or the value is missing (or is not a multi-string):
// *failure then says which setting to write ("Sender list missing", kSenderListMissing, E_ACCESSDENIED, with
// the parameters "Key", "Value" and "Type").
bool ReadAllowedSenders(const std::u16string& key_path, std::vector<SenderRule>* rules, LogReport* failure);

}  // namespace qz::beam
