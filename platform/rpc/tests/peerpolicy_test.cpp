// Who serves and who calls: root always; an account the settings name (the service account, SiteAccounts) only
// while it is a member of the site-account group (its primary group, or listed in the group), and every one of them
// on a machine without that group, as before it existed. Account ids and group ids are compared each with its own
// kind: an account whose uid happens to equal the service group's or the site-account group's gid is made neither a
// site account nor a member by it, and kept from neither.
#include "peerpolicy.h"

#include "base/statefiles.h"
#include "endpoint.h"
#include "testing/runas.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr gid_t kServiceGroup = 47420;
constexpr gid_t kSiteAccountGroup = 47410;
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// The machine's accounts as a test writes them down.
class Table : public qz::rpc::AccountsTable {
 public:
  struct User {
    std::string name;
    uid_t uid;
    gid_t primary;
  };
  std::vector<User> users;
  std::vector<std::pair<std::string, gid_t>> groups{{"ventry", kServiceGroup}, {"ventry-site", kSiteAccountGroup}};
  std::vector<std::pair<gid_t, std::string>> listed;  // (group, member)

  bool User(const std::string& name, uid_t* uid, gid_t* primary) const override {
    for (const auto& u : users) {
      if (u.name == name) {
        *uid = u.uid;
        *primary = u.primary;
        return true;
      }
    }
    return false;
  }
  bool Group(const std::string& name, gid_t* gid) const override {
    for (const auto& [n, g] : groups) {
      if (n == name) {
        *gid = g;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> Members(gid_t gid) const override {
    std::vector<std::string> names;
    for (const auto& [g, name] : listed)
      if (g == gid) names.push_back(name);
    return names;
  }
};

TEST(PeerPolicy, ANamedAccountServesOnlyAsAMemberOfTheSiteAccountGroup) {
  struct Case {
    const char* what;
    uid_t uid;
    gid_t primary;
    bool listed;  // in the site-account group's member list
    bool serves;  // where the machine has the site-account group
  } cases[] = {
      {"listed in the site-account group", 47430, kServiceGroup, true, true},
      {"the site-account group its primary group", 47431, kSiteAccountGroup, false, true},
      {"a member of the service group alone", 47432, kServiceGroup, false, false},
      {"its uid the site-account group's gid, not a member", kSiteAccountGroup, kServiceGroup, false, false},
      {"its uid the site-account group's gid, a member", kSiteAccountGroup, kServiceGroup, true, true},
      {"its uid the service group's gid, not a member", kServiceGroup, kServiceGroup, false, false},
      {"its uid the service group's gid, a member", kServiceGroup, kServiceGroup, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table table;
    table.users = {{"HVService", c.uid, c.primary}, {"root", 0, 0}};
    if (c.listed) table.listed.push_back({kSiteAccountGroup, "HVService"});
    const std::vector<std::string> named{"HVService", "root", "nosuch"};
    const qz::rpc::PeerPolicy with_group("nosuch", "ventry", named, table, kSiteAccountGroup);
    EXPECT_EQ(c.serves, with_group.MayServe(c.uid));
    EXPECT_EQ(c.serves ? std::vector<uid_t>{c.uid} : std::vector<uid_t>{}, with_group.SiteAccounts());
    EXPECT_TRUE(with_group.MayServe(0)) << "root serves whatever the group";
    EXPECT_EQ(kServiceGroup, with_group.ServiceGroup());
    // Without the group on the machine, the settings' accounts serve as they did before it.
    const qz::rpc::PeerPolicy without_group("nosuch", "ventry", named, table, kNoGroup);
    EXPECT_TRUE(without_group.MayServe(c.uid));
    EXPECT_EQ(std::vector<uid_t>{c.uid}, without_group.SiteAccounts());
  }
}

TEST(PeerPolicy, ThePackagesOwnAccountsAreHeldToTheSameRule) {
  Table table;
  table.users = {{"ventry", kSiteAccountGroup, kServiceGroup}, {"HVService", kServiceGroup, kServiceGroup}};
  table.listed = {{kSiteAccountGroup, "HVService"}};
  // The package's defaults: the service account ventry (not in the group here), the rendering account HVService.
  const qz::rpc::PeerPolicy policy(qz::kPackageServiceAccount, qz::kPackageServiceGroup,
                                   {qz::kPackageRenderingAccount}, table, kSiteAccountGroup);
  EXPECT_EQ(std::vector<uid_t>{kServiceGroup}, policy.SiteAccounts());
  EXPECT_FALSE(policy.MayServe(kSiteAccountGroup));
  table.listed.push_back({kSiteAccountGroup, "ventry"});
  const qz::rpc::PeerPolicy both(qz::kPackageServiceAccount, qz::kPackageServiceGroup,
                                 {qz::kPackageRenderingAccount}, table, kSiteAccountGroup);
  EXPECT_EQ((std::vector<uid_t>{kSiteAccountGroup, kServiceGroup}), both.SiteAccounts());
}

// The accepted end of a connection whose other end a child of fork made as `as`: its peer is that account, as
// the kernel reports it. *child receives the child, which ends when the accepted end is closed.
int ConnectedAs(const qz::testing::RunAs& as, pid_t* child) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An abstract name: no file whose modes would stand in the other account's way.
  const int n = std::snprintf(addr.sun_path + 1, sizeof(addr.sun_path) - 1, "qzrpc-peerpolicy-%d", getpid());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0)
    return -1;
  *child = fork();
  if (*child == 0) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (!as.Take() || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(70);
    char c;
    (void)!read(fd, &c, 1);  // until the test closes its end
    _exit(0);
  }
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return fd;
}

// A connection's peer is judged by its uid for serving and by its groups for calling, never the one for the other.
TEST(PeerPolicy, APeerIsJudgedByItsUidForServingAndItsGroupsForCalling) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as other accounts";
  Table table;
  table.users = {{"ventry", kSiteAccountGroup, kServiceGroup}, {"HVService", kServiceGroup, kServiceGroup}};
  table.listed = {{kSiteAccountGroup, "ventry"}, {kSiteAccountGroup, "HVService"}};
  const qz::rpc::PeerPolicy policy("ventry", "ventry", {"HVService"}, table, kSiteAccountGroup);
  using Role = qz::rpc::PeerPolicy::Role;
  struct Case {
    const char* who;
    qz::testing::RunAs as;
    bool calls, serves;
  } cases[] = {
      {"the rendering account, its uid the service group's gid", {kServiceGroup, kServiceGroup, {kServiceGroup}},
       true, true},
      {"the service account, its uid the site-account group's gid", {kSiteAccountGroup, 47999, {}}, true, true},
      {"an operator, a member of the service group", {47998, 47999, {kServiceGroup}}, true, false},
      {"an account whose primary group is the service group", {47997, kServiceGroup, {}}, true, false},
      {"a member of the site-account group the settings do not name", {47996, kSiteAccountGroup, {}}, false, false},
      {"a local user", {47995, 47995, {}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    pid_t child = -1;
    const int fd = ConnectedAs(c.as, &child);
    ASSERT_LE(0, fd);
    qz::rpc::PeerCredentials creds;
    EXPECT_EQ(c.calls, policy.Allows(fd, Role::kCaller, &creds));
    EXPECT_EQ(c.serves, policy.Allows(fd, Role::kServer, &creds));
    EXPECT_EQ(c.as.uid, creds.uid);
    EXPECT_EQ(c.as.gid, creds.gid);
    close(fd);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// An endpoint directory refused because the shared directory above it is not the site's: the record names the shared
// directory and its owner, never this account as one that may not serve (as it did, naming the account's own
// directory, when the rendering account met a refused shared directory).
TEST(EndpointDirectory, ARefusedSharedDirectoryIsRecordedAsItselfNotAsThisAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the shared directory to another account";
  const std::string rpc = qz::testing::SandboxDir() + "/rpc";
  ASSERT_EQ(0, mkdir(rpc.c_str(), 0770));
  ASSERT_EQ(0, chown(rpc.c_str(), 47999, 47999));  // an account that is not one of the site's
  ::testing::internal::CaptureStderr();
  std::string dir;
  EXPECT_EQ(E_ACCESSDENIED, qz::rpc::EnsureEndpointDirectory(&dir));
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, text.find("the shared directory " + rpc + " belongs to an account that is not one of "
                                         "the site's (owner 47999")) << text;
  EXPECT_EQ(std::string::npos, text.find("may not serve")) << text;
}

}  // namespace
