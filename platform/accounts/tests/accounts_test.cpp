// Tests of the accounts layer on its recording backend: look-up and flags from the table, membership through
// the primary group or a group's list, changes recorded without any password, names refused before anything
// runs; and the real backend's refusal inside the sandbox.
#include "accounts/accounts.h"

#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace qz::accounts;

namespace {

class RecordedAccounts : public ::testing::Test {
 protected:
  std::string file = qz::testing::SandboxDir() + "/accounts.txt";
  void SetUp() override {
    setenv(kAccountsVariable, ("record:" + file).c_str(), 1);
    // Opening the table truncates it, so accounts or lines added by an earlier test do not carry
    // over. The stream is a temporary that closes at the end of the statement, so the table is on
    // disk before the test body runs.
    std::ofstream(file + ".table") << "# the fixture's machine\n"
                                   << "account operator " << geteuid() << " staff\n"
                                   << "account ventry 1001 ventry locked expires\n"
                                   << "group staff\n"
                                   << "group sudo operator\n"
                                   << "group users ventry,operator\n"
                                   << "group ventry\n";
  }
  void TearDown() override { unsetenv(kAccountsVariable); }
  std::string Recorded() const { return qz::testing::ReadWholeFile(file); }
};

}  // namespace

TEST_F(RecordedAccounts, LooksUpAccountsTheirFlagsAndTheirGroups) {
  AccountInfo info;
  ASSERT_EQ(S_OK, LookUpAccount("ventry", &info));
  EXPECT_EQ(1001u, info.uid);
  EXPECT_TRUE(info.disabled);
  EXPECT_TRUE(info.password_expires);
  EXPECT_EQ(HRESULT_FROM_WIN32(kErrorUserNotFound), LookUpAccount("nobody", &info));

  // With no running line in the table yet, the process is matched by its effective uid, which
  // SetUp gave to operator.
  ASSERT_EQ(S_OK, CurrentAccount(&info));
  EXPECT_EQ("operator", info.name);
  std::vector<std::string> groups;
  ASSERT_EQ(S_OK, AccountGroups("operator", &groups));
  // The staff line lists no members, so staff can only come from operator's account line; sudo and
  // users come from the group lists that name operator.
  EXPECT_EQ((std::vector<std::string>{"staff", "sudo", "users"}), groups);  // primary group first
  bool member = false;
  ASSERT_EQ(S_OK, IsAccountInGroup("operator", "sudo", &member));
  EXPECT_TRUE(member);
  ASSERT_EQ(S_OK, IsAccountInGroup("ventry", "sudo", &member));
  EXPECT_FALSE(member);
  ASSERT_EQ(S_OK, IsAccountInGroup("ventry", "ventry", &member));  // through its primary group only
  EXPECT_TRUE(member);

  // The table may say who runs this process, whatever its uid.
  std::ofstream(file + ".table", std::ios::app) << "running ventry\n";
  // The answer changes from operator to ventry within one test, so table contents kept from the
  // first call would fail here.
  ASSERT_EQ(S_OK, CurrentAccount(&info));
  EXPECT_EQ("ventry", info.name);
}

TEST_F(RecordedAccounts, ChangesAreRecordedAndThePasswordIsNowhere) {
  ASSERT_EQ(S_OK, CreateAccount("svc_media"));
  // A repeated creation fails and must add no second useradd line to the record compared below.
  EXPECT_EQ(HRESULT_FROM_WIN32(2224), CreateAccount("svc_media"));
  AccountInfo info;
  ASSERT_EQ(S_OK, LookUpAccount("svc_media", &info));
  EXPECT_TRUE(info.disabled);  // locked until it has a password
  ASSERT_EQ(S_OK, SetAccountPassword("svc_media", "S3cret-pw"));
  ASSERT_EQ(S_OK, EnableAccount("svc_media"));
  ASSERT_EQ(S_OK, LookUpAccount("svc_media", &info));
  EXPECT_FALSE(info.disabled);
  EXPECT_FALSE(info.password_expires);
  ASSERT_EQ(S_OK, AddAccountToGroup("svc_media", "sudo"));
  EXPECT_EQ(HRESULT_FROM_WIN32(2220), AddAccountToGroup("svc_media", "wheel"));
  EXPECT_EQ(HRESULT_FROM_WIN32(kErrorUserNotFound), SetAccountPassword("ghost", "x"));
  bool member = false;
  ASSERT_EQ(S_OK, IsAccountInGroup("svc_media", "sudo", &member));
  EXPECT_TRUE(member);

  // The whole record is compared, so order counts, and the failed calls (the repeated creation,
  // wheel, ghost) must have left no line.
  EXPECT_EQ("useradd svc_media\nchpasswd svc_media\nunlock svc_media\nnever-expire svc_media\n"
            "gpasswd -a svc_media sudo\n",
            Recorded());
  const std::string table = qz::testing::ReadWholeFile(file + ".table");
  EXPECT_EQ(std::string::npos, table.find("S3cret"));
}

TEST_F(RecordedAccounts, NamesOutsideTheRuleAndLineBreaksInPasswordsAreRefused) {
  // The last name has 33 characters (26 letters and 7 digits) and is refused; the 32-character one
  // in the accepted list below marks the limit.
  for (const char* name : {"", "Root", "-rf", "a b", "../x", "ventry:0", "1abc", "a\nb",
                           "abcdefghijklmnopqrstuvwxyz0123456"}) {
    SCOPED_TRACE(name);
    AccountInfo info;
    EXPECT_FALSE(IsValidAccountName(name));
    EXPECT_EQ(E_INVALIDARG, LookUpAccount(name, &info));
    EXPECT_EQ(E_INVALIDARG, CreateAccount(name));
    // The account is valid here, so the refusal shows that group names obey the same rule.
    EXPECT_EQ(E_INVALIDARG, AddAccountToGroup("ventry", name));
  }
  for (const char* name : {"ventry", "_svc", "svc-media_2", "abcdefghijklmnopqrstuvwxyz012345"})
    EXPECT_TRUE(IsValidAccountName(name)) << name;
  // chpasswd reads one name:password entry per line, so this line break would start a second entry
  // that sets root's password.
  EXPECT_EQ(E_INVALIDARG, SetAccountPassword("ventry", "pw\nroot:x"));
  EXPECT_EQ("", Recorded());
}

// The real backend reads the machine's databases but changes nothing from inside a test.
TEST(RealAccounts, ReadsTheMachineAndRefusesChangesInTheSandbox) {
  unsetenv(kAccountsVariable);
  AccountInfo info;
  ASSERT_EQ(S_OK, LookUpAccount("root", &info));
  EXPECT_EQ(0u, info.uid);
  std::vector<std::string> groups;
  ASSERT_EQ(S_OK, AccountGroups("root", &groups));
  ASSERT_FALSE(groups.empty());
  // Relies on the machine calling root's primary group root, as Linux systems usually do.
  EXPECT_EQ("root", groups[0]);
  EXPECT_EQ(HRESULT_FROM_WIN32(kErrorUserNotFound), LookUpAccount("qz_no_such_account", &info));
  // The name is well formed and was just reported as not found, so the denial comes from neither
  // the name rule nor an existing account.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), CreateAccount("qz_no_such_account"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), SetAccountPassword("root", "x"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), AddAccountToGroup("root", "root"));
}
