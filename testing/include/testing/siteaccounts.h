// The site's accounts in tests. One table of ids stands for them (no account of the machine behind any): the
// site's own accounts, an operator (a member of the site's group only), a local user outside both groups, and
// the two groups. A test runs as root and
//   - installs the resolvers that make these the site's accounts and groups for its duration (ScopedSiteAccounts;
//     the helper programs it starts take them from the environment the scope sets, InstallSiteAccountsOfTest),
//   - acts as one of them in a child process (SiteRunAs, testing/runas.h); as the caller of a call from another
//     process, and through the callers a method kept for the site's accounts meets, with testing/sitecallers.h.
#pragma once

#include "base/statefiles.h"
#include "testing/runas.h"

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qz::testing {

// The table and acting as one of its accounts; a test takes them all with
// `using namespace qz::testing::site_accounts;`.
inline namespace site_accounts {

inline constexpr gid_t kSiteGroup = 47400;         // the site's group (ventry): its accounts and the operators
inline constexpr gid_t kSiteAccountGroup = 47410;  // the site's own accounts alone (ventry-site)
inline constexpr uid_t kServiceAccount = 47401;    // the service account
inline constexpr uid_t kRenderingAccount = 47402;  // the rendering service's account (halvora's)
inline constexpr uid_t kOperator = 47403;          // an operator: in the site's group, not one of its accounts
inline constexpr uid_t kStranger = 47404;          // a local user outside both groups
inline constexpr uid_t kThirdSiteAccount = 47405;  // another account of the trust list

// The site's accounts besides root that ScopedSiteAccounts installs unless told others.
inline const std::vector<uid_t> kSiteAccountsOfTest = {kServiceAccount, kRenderingAccount};

// Whether the uid is one of the site's accounts of the table (root among them).
inline bool IsSiteAccountOfTest(uid_t uid) {
  return uid == 0 || uid == kServiceAccount || uid == kRenderingAccount || uid == kThirdSiteAccount;
}

// The account a child process takes to act as uid: a site account has the site's group as its primary group
// and both groups; an operator a group of its own and the site's group; anyone else (the stranger) a group of its
// own alone.
inline RunAs SiteRunAs(uid_t uid) {
  if (IsSiteAccountOfTest(uid)) return {uid, kSiteGroup, {kSiteGroup, kSiteAccountGroup}};
  if (uid == kOperator) return {uid, static_cast<gid_t>(uid), {kSiteGroup}};
  return {uid, static_cast<gid_t>(uid), {}};
}

}  // namespace site_accounts

namespace detail {

inline std::vector<uid_t>& SiteAccountsInstalled() {
  static std::vector<uid_t> accounts;
  return accounts;
}
inline std::vector<uid_t> SiteAccountsOfScope() { return SiteAccountsInstalled(); }
inline gid_t SiteGroupOfTest() { return kSiteGroup; }
inline gid_t SiteAccountGroupOfTest() { return kSiteAccountGroup; }

// The site's accounts and groups a helper program was handed (QZ_TEST_SITE_ACCOUNTS: uids besides root separated
// by commas; QZ_TEST_SITE_GROUP, QZ_TEST_SITE_ACCOUNT_GROUP: gids).
inline std::vector<uid_t> SiteAccountsOfEnvironment() {
  std::vector<uid_t> accounts;
  const char* text = std::getenv("QZ_TEST_SITE_ACCOUNTS");
  for (char* end = nullptr; text && *text; text = *end ? end + 1 : end) {
    const auto uid = static_cast<uid_t>(std::strtoul(text, &end, 10));
    if (end == text) break;  // not a number: none of it names an account
    accounts.push_back(uid);
  }
  return accounts;
}
inline gid_t GroupOfEnvironment(const char* variable) {
  return static_cast<gid_t>(std::strtol(std::getenv(variable), nullptr, 10));
}
inline gid_t SiteGroupOfEnvironment() { return GroupOfEnvironment("QZ_TEST_SITE_GROUP"); }
inline gid_t SiteAccountGroupOfEnvironment() { return GroupOfEnvironment("QZ_TEST_SITE_ACCOUNT_GROUP"); }

}  // namespace detail

// What a ScopedSiteAccounts installs.
struct SiteAccountsInstalls {
  bool accounts = true;
  bool site_group = true;
  bool site_account_group = true;
};

// For the life of the scope, the site's accounts (root and `accounts`), the site's group and the site-account
// group are the table's, for this process and, through the environment, for the helper programs it starts; at
// its end none is installed. `installs` leaves out what a test keeps the process's own.
class ScopedSiteAccounts {
 public:
  using Installs = SiteAccountsInstalls;

  explicit ScopedSiteAccounts(Installs installs = {}, std::vector<uid_t> accounts = kSiteAccountsOfTest)
      : installs_(installs) {
    if (installs_.accounts) {
      detail::SiteAccountsInstalled() = accounts;
      std::string list;
      for (uid_t uid : accounts) list += (list.empty() ? "" : ",") + std::to_string(uid);
      setenv("QZ_TEST_SITE_ACCOUNTS", list.c_str(), 1);
      SetSiteAccountsResolver(&detail::SiteAccountsOfScope);
    }
    if (installs_.site_group) {
      setenv("QZ_TEST_SITE_GROUP", std::to_string(kSiteGroup).c_str(), 1);
      SetSiteGroupResolver(&detail::SiteGroupOfTest);
    }
    if (installs_.site_account_group) {
      setenv("QZ_TEST_SITE_ACCOUNT_GROUP", std::to_string(kSiteAccountGroup).c_str(), 1);
      SetSiteAccountGroupResolver(&detail::SiteAccountGroupOfTest);
    }
  }
  ~ScopedSiteAccounts() {
    if (installs_.accounts) {
      SetSiteAccountsResolver(nullptr);
      unsetenv("QZ_TEST_SITE_ACCOUNTS");
    }
    if (installs_.site_group) {
      SetSiteGroupResolver(nullptr);
      unsetenv("QZ_TEST_SITE_GROUP");
    }
    if (installs_.site_account_group) {
      SetSiteAccountGroupResolver(nullptr);
      unsetenv("QZ_TEST_SITE_ACCOUNT_GROUP");
    }
  }
  ScopedSiteAccounts(const ScopedSiteAccounts&) = delete;
  ScopedSiteAccounts& operator=(const ScopedSiteAccounts&) = delete;

  // The environment the scope set, as NAME=value entries for a child started with an environment of its own.
  std::vector<std::string> Environment() const {
    std::vector<std::string> entries;
    for (const char* name : {"QZ_TEST_SITE_ACCOUNTS", "QZ_TEST_SITE_GROUP", "QZ_TEST_SITE_ACCOUNT_GROUP"})
      if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
    return entries;
  }

 private:
  const Installs installs_;
};

// In a helper program a test starts: installs the resolvers of what the test's ScopedSiteAccounts handed it.
inline void InstallSiteAccountsOfTest() {
  if (std::getenv("QZ_TEST_SITE_ACCOUNTS")) SetSiteAccountsResolver(&detail::SiteAccountsOfEnvironment);
  if (std::getenv("QZ_TEST_SITE_GROUP")) SetSiteGroupResolver(&detail::SiteGroupOfEnvironment);
  if (std::getenv("QZ_TEST_SITE_ACCOUNT_GROUP")) SetSiteAccountGroupResolver(&detail::SiteAccountGroupOfEnvironment);
}

}  // namespace qz::testing
