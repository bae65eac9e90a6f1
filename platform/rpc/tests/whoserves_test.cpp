// Who serves (ServiceAccount, SiteAccounts) is taken only from a registry store that nobody outside root and the
// site's own accounts (the site-account group) can write: from a store another group or others may write, the
// package's accounts serve.
#include "base/statefiles.h"
#include "registry/store.h"
#include "settings.h"
#include "testing/registry.h"
#include "testing/runas.h"
#include "testing/sandbox.h"
#include "testing/siteaccounts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace whoserves {

using qz::testing::kRenderingAccount;
using qz::testing::kSiteAccountGroup;  // the site's own accounts alone
using qz::testing::kSiteGroup;         // the site's group: its accounts and the operators

// The settings are read by the rendering service's account, a site account (in both groups).
TEST(WhoServes, TheSiteAccountsAreTakenOnlyFromAStoreNoMemberCanWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read the settings as another account";
  const qz::testing::ScopedSiteAccounts site({.accounts = false, .site_group = false});
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Remote Calls]\n"
                            "\"ServiceAccount\"=\"svc_media\"\n"
                            "\"SiteAccounts\"=" +
                            qz::testing::MultiSz({"HVService", "operator"}) + "\n");
  const std::string store = qz::RegistryStorePath();
  // The sandbox stands for the store directory: the site's accounts make entries there (the copy, its lock).
  ASSERT_EQ(0, chown(qz::testing::SandboxDir().c_str(), 0, kSiteAccountGroup));
  ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 02775));
  struct Case {
    const char* what;
    gid_t group;
    mode_t mode;
    bool taken;
  } cases[] = {
      {"written by root and the site's accounts", kSiteAccountGroup, 0660, true},
      {"the operators' group may write it", kSiteGroup, 0660, false},
      {"anyone may write it", kSiteAccountGroup, 0666, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = store + suffix;
      if (access(file.c_str(), F_OK) != 0) continue;
      ASSERT_EQ(0, chown(file.c_str(), 0, c.group));
      ASSERT_EQ(0, chmod(file.c_str(), suffix[0] ? 0660 : c.mode));
    }
    // Each process reads the settings once: a new one for each mode.
    const pid_t child = fork();
    if (child == 0) {
      if (!qz::testing::SiteRunAs(kRenderingAccount).Take()) _exit(70);
      const qz::rpc::Settings& s = qz::rpc::Settings::Get();
      const bool taken = s.service_account == "svc_media" &&
                         s.site_accounts == std::vector<std::string>{"HVService", "operator"};
      const bool defaults = s.service_account == qz::kPackageServiceAccount &&
                            s.site_accounts == std::vector<std::string>{qz::kPackageRenderingAccount};
      _exit(c.taken ? (taken ? 0 : 1) : (defaults ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

}  // namespace whoserves
