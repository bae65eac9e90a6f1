// Who serves (ServiceAccount, SiteAccounts) is taken only from a registry store no member of the site's group can
// write: from a store its group or others may write (a store of the previous release, before its owner opened
// it), the package's accounts serve.
#include "registry/store.h"
#include "settings.h"
#include "testing/registry.h"
#include "testing/runas.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The settings are read by the rendering service's account, which reads the store and does not write it (a
// writer mends the file's mode when it opens it).
TEST(WhoServes, TheSiteAccountsAreTakenOnlyFromAStoreNoMemberCanWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read the settings as another account";
  constexpr gid_t kSiteGroup = 47400;
  constexpr uid_t kRenderingAccount = 47402;
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Remote Calls]\n"
                            "\"ServiceAccount\"=\"svc_media\"\n"
                            "\"SiteAccounts\"=" +
                            qz::testing::MultiSz({"HVService", "operator"}) + "\n");
  const std::string store = qz::RegistryStorePath();
  ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
  for (const char* suffix : {"", "-wal", "-shm", "-read"}) ASSERT_EQ(0, chown((store + suffix).c_str(), 0, kSiteGroup));
  struct Case {
    const char* what;
    mode_t mode;
    bool taken;
  } cases[] = {
      {"written by its owner only", 0640, true},
      {"the group may write it", 0660, false},
      {"anyone may write it", 0646, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, chmod(store.c_str(), c.mode));
    // Each process reads the settings once: a new one for each mode.
    const pid_t child = fork();
    if (child == 0) {
      if (!qz::testing::RunAs{kRenderingAccount, kSiteGroup, {kSiteGroup}}.Take()) _exit(70);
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

}  // namespace
