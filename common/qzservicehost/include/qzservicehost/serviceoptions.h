// The log-on override of a service: the binary registry value Options under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Global\Services\<service>, which the service log-on tool writes
// and the service hosts read when they install their service.
//
// Plain form: two strings, each ended by a zero byte: first a password, then the account name (8-bit text).
// Stored form: each byte of the plain form changed by a reversible transform that depends on the byte's
// position. The transform is obfuscation, not protection: it keeps the text from being read at a glance, and
// nothing more. What guards the value is the registry store's own access (mode 0660, the site's accounts).
// Services run under systemd as their account (User=) and need no password: a password found in the value
// is never used, and the hosts wipe it from memory as soon as the value is parsed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::servicehost {

class ServiceHost;

// The stored form of a plain value, and back.
std::vector<uint8_t> ScrambleOptions(const std::vector<uint8_t>& plain);
std::vector<uint8_t> UnscrambleOptions(const std::vector<uint8_t>& stored);

// Takes the account name out of a plain value and wipes the whole buffer (password included) before it
// returns. False, with *account empty, when the value does not hold two zero-ended strings or the account
// name is empty.
bool TakeOptionsAccount(std::vector<uint8_t>* plain, std::string* account);

// The account a service host installs its service for (the HostInfo install_account of a host whose account
// an operator sets with the service log-on tool): the account name that Options under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Global\Services\<service name> carries, a local account's ".\"
// dropped, when it is a plain user name (letters, digits, '_', '-', '.', at most 32) that this machine knows;
// otherwise `fallback`, with the reason written through host.LogEvent when Options is there but unusable.
// The unit file then runs the service as that user (User=).
std::u16string OptionsAccount(ServiceHost& host, std::u16string_view fallback);

// Whether a name may stand as the user of a unit file (see OptionsAccount).
bool IsPlainAccountName(std::u16string_view name);

// Overwrites the bytes so the compiler cannot drop the writes.
void WipeBytes(void* data, size_t size);

}  // namespace qz::servicehost
