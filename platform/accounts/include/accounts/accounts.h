// The machine's accounts, for the operator tools that move services to another account: look-up, flags,
// group membership, creating an account, setting its password and adding it to a group.
//
// Real backend: reads through the C library's passwd, shadow and group databases; changes run the
// machine's own tools by absolute path from an argument vector (no shell, no PATH search), with a minimal
// environment:
//   /usr/sbin/useradd --no-create-home --shell /usr/sbin/nologin -- <name>
//   /usr/sbin/chpasswd                     (the line "<name>:<password>" on standard input, nowhere else)
//   /usr/sbin/usermod --unlock -- <name>   and   /usr/bin/chage --maxdays -1 -- <name>   (the flags)
//   /usr/bin/gpasswd --add <name> <group>
// Inside a test sandbox the real backend refuses every change (ERROR_ACCESS_DENIED).
//
// Recording backend (environment QZ_ACCOUNTS=record:<file>): accounts and groups come from the table file
// <file>.table, which the changes rewrite, and each change is appended to <file> as one line; nothing on the
// machine changes and no password is kept or written anywhere. Table lines (blank lines and '#' lines skipped):
//   account <name> <uid> <primary group> [locked] [expires]
//   group <name> [<member>,<member>...]
//   running <name>
// The account running the process is the one the running line names, or else the table's account whose uid
// is this process's effective uid.
// Recorded lines: "useradd <name>", "chpasswd <name>", "unlock <name>", "never-expire <name>",
// "gpasswd -a <name> <group>".
//
// Names of accounts and groups must match [a-z_][a-z0-9_-]{0,31}; any other name is refused with
// E_INVALIDARG before anything runs.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz::accounts {

// The network management code for an account that does not exist.
inline constexpr DWORD kErrorUserNotFound = 2221;
// The environment variable that selects the recording backend.
inline constexpr char kAccountsVariable[] = "QZ_ACCOUNTS";

struct AccountInfo {
  std::string name;
  unsigned uid = 0;
  std::string primary_group;
  bool disabled = false;          // the password is locked
  bool password_expires = false;  // the password has a maximum age
};

// Whether a text may name an account or a group (see the file comment).
bool IsValidAccountName(std::string_view name);

// The account of that name. HRESULT_FROM_WIN32(kErrorUserNotFound) when there is none.
HRESULT LookUpAccount(std::string_view name, AccountInfo* info);
// The account this process runs as (its effective uid).
HRESULT CurrentAccount(AccountInfo* info);
// The groups the account belongs to: its primary group first, then every group that lists it, each once.
HRESULT AccountGroups(std::string_view name, std::vector<std::string>* groups);
// Whether the account belongs to the group (directly or through its primary group).
HRESULT IsAccountInGroup(std::string_view name, std::string_view group, bool* member);

// Creates an account without a home directory or a login shell. HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)
// (2224, the network management code) when it exists.
HRESULT CreateAccount(std::string_view name);
// Sets the account's password. The password goes to the tool on standard input only.
HRESULT SetAccountPassword(std::string_view name, std::string_view password);
// Unlocks the account and lets its password never expire.
HRESULT EnableAccount(std::string_view name);
// Adds the account to a group. HRESULT_FROM_WIN32(2220) (no such group) when the group does not exist.
HRESULT AddAccountToGroup(std::string_view name, std::string_view group);

}  // namespace qz::accounts
