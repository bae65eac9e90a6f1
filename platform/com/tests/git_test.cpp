// The global interface table: cookies, references held and handed out, and one table per process.
#include "com/activation.h"
#include "com/git.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <thread>

// The tests register a Thing in the table, fetch it by cookie and revoke it, and use a count of
// live Things to see who still holds a reference. Table() asks for the table anew at each call, so
// a cookie from one pointer is also used through another. Entries stay in the table until revoked,
// so each test revokes the cookies it was given.
QZ_INTERFACE(ITestGitThing, IUnknown, "6F1A0201-0000-4000-8000-000000000001") {
  virtual HRESULT Value(LONG * out) = 0;
};

namespace {

// A plain int is enough: the second thread only takes and drops a reference while the table holds
// the object, so construction and destruction stay on the test's thread.
int g_git_alive = 0;

class Thing : public qz::ComClass<Thing, ITestGitThing> {
 public:
  Thing() { ++g_git_alive; }
  ~Thing() override { --g_git_alive; }
  HRESULT Value(LONG* out) override {
    *out = 42;
    return S_OK;
  }
};

qz::ComPtr<IGlobalInterfaceTable> Table() {
  qz::ComPtr<IGlobalInterfaceTable> git;
  EXPECT_EQ(S_OK, qz::GetGlobalInterfaceTable(&git));
  return git;
}

TEST(GlobalInterfaceTable, KeepsAReferenceUnderACookieUntilRevoked) {
  g_git_alive = 0;
  auto git = Table();
  DWORD first = 0, second = 0;
  {
    qz::ComPtr<Thing> thing;
    ASSERT_EQ(S_OK, Thing::CreateObject(&thing));
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(thing->GetUnknown(), IID_ITestGitThing, &first));
    // The same object registered twice gets two entries, each with its own cookie and reference.
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(thing->GetUnknown(), IID_IUnknown, &second));
  }
  EXPECT_NE(0u, first);
  EXPECT_NE(first, second);
  EXPECT_EQ(1, g_git_alive) << "the table holds the object";

  // Any thread takes a new reference out, through the table object it has.
  LONG value = 0;
  std::thread other([&] {
    qz::ComPtr<ITestGitThing> p;
    // If the lookup fails, value stays 0 and the check after the join reports it.
    if (SUCCEEDED(Table()->GetInterfaceFromGlobal(first, IID_ITestGitThing, p.ReleaseAndGetVoidAddress())))
      p->Value(&value);
  });
  other.join();
  EXPECT_EQ(42, value);

  qz::ComPtr<ITestGitThing> asked_differently;
  // This cookie was registered as IUnknown, so the lookup has to query the object for the
  // interface asked for.
  EXPECT_EQ(S_OK, git->GetInterfaceFromGlobal(second, IID_ITestGitThing, asked_differently.ReleaseAndGetVoidAddress()));

  EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(first));
  EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(second));
  // Both entries are gone, so asked_differently is the last reference; resetting it takes the
  // count from 1 to 0.
  EXPECT_EQ(1, g_git_alive) << "the reference handed out still holds it";
  asked_differently.Reset();
  EXPECT_EQ(0, g_git_alive);
}

TEST(GlobalInterfaceTable, RefusesUnknownCookiesAndUnansweredInterfaces) {
  auto git = Table();
  qz::ComPtr<Thing> thing;
  ASSERT_EQ(S_OK, Thing::CreateObject(&thing));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(thing->GetUnknown(), IID_ITestGitThing, &cookie));
  // Leaves a cookie that was valid once, for the lookups below.
  ASSERT_EQ(S_OK, git->RevokeInterfaceFromGlobal(cookie));

  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_INVALIDARG, git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &p)) << "revoked";
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_INVALIDARG, git->RevokeInterfaceFromGlobal(cookie));
  // No registration has cookie 0, so a caller can use 0 for "not registered".
  EXPECT_EQ(E_INVALIDARG, git->GetInterfaceFromGlobal(0, IID_IUnknown, &p));

  DWORD again = 0;
  ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(thing->GetUnknown(), IID_ITestGitThing, &again));
  // With reuse, a holder of the old cookie would silently reach a different object.
  EXPECT_NE(cookie, again) << "a revoked cookie is not handed out again";
  git->RevokeInterfaceFromGlobal(again);

  // Thing does not implement this interface, so the failure comes at registration and not at the
  // first lookup. The variable still holds the earlier cookie, so reading 0 afterwards shows that
  // it was cleared.
  EXPECT_EQ(E_NOINTERFACE, git->RegisterInterfaceInGlobal(thing->GetUnknown(), IID_IGlobalInterfaceTable, &again));
  EXPECT_EQ(0u, again);
  EXPECT_EQ(E_INVALIDARG, git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &again));
}

TEST(GlobalInterfaceTable, IsCreatableByClassAndSharesTheProcessTable) {
  qz::ComPtr<IGlobalInterfaceTable> created;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_StdGlobalInterfaceTable, &created, CLSCTX_INPROC_SERVER));
  qz::ComPtr<Thing> thing;
  ASSERT_EQ(S_OK, Thing::CreateObject(&thing));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, created->RegisterInterfaceInGlobal(thing->GetUnknown(), IID_ITestGitThing, &cookie));
  qz::ComPtr<ITestGitThing> back;
  // Registered through one pointer and fetched through another, which works only when both reach
  // the same table.
  EXPECT_EQ(S_OK, Table()->GetInterfaceFromGlobal(cookie, IID_ITestGitThing, back.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(qz::IsSameObject(back, thing->GetUnknown()));
  // Without this the table would keep the Thing alive after the test.
  EXPECT_EQ(S_OK, Table()->RevokeInterfaceFromGlobal(cookie));
}

}  // namespace
