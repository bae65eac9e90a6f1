// The running object table (registration, look-up, revocation, the time it keeps for each entry) and the
// monikers that name its entries.
#include "base/clock.h"
#include "base/utf.h"
#include "com/object.h"
#include "com/rot.h"
#include "com/taskmem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

// Checks the running object table by registering small counted objects under file and class
// monikers and then asking for them through separately built monikers. The constructors and
// destructors of both object classes move one shared counter, which shows whether the table, a
// client or nobody still holds an object; tests that read it set it to zero first. The table
// belongs to the whole process, so a test that registers something has to take it out again. The
// enumeration test depends on this, as it expects to find exactly one entry.
QZ_INTERFACE(ITestRunning, IUnknown, "6F1A0401-0000-4000-8000-000000000001"){};

namespace {

int g_rot_alive = 0;

class Running : public qz::ComClass<Running, ITestRunning> {
 public:
  Running() { ++g_rot_alive; }
  ~Running() override { --g_rot_alive; }
};

// Takes itself out of the table when only the table's reference is left, as the image-file objects do.
class SelfRevoking : public qz::ComClass<SelfRevoking, ITestRunning> {
 public:
  SelfRevoking() { ++g_rot_alive; }
  ~SelfRevoking() override { --g_rot_alive; }
  // InternalRelease gives the count that remains. A count of 1 while a cookie is set means that
  // only the table still refers to the object; with cookie 0 the last reference is an ordinary
  // client's and nothing is revoked. This relies on the table holding one reference per
  // registration.
  ULONG Release() override {
    ULONG n = InternalRelease();
    if (n == 1 && cookie != 0) {
      qz::ComPtr<IRunningObjectTable> rot;
      GetRunningObjectTable(0, &rot);
      // The cookie is cleared before Revoke runs, because Revoke comes back into this Release and
      // the object may be destroyed before it returns. Clearing the member afterwards would write
      // to freed memory.
      rot->Revoke(std::exchange(cookie, 0));  // drops the last reference: this object is gone afterwards
    }
    // Reads only the local n, since the object may no longer exist here. After a self-revocation
    // the caller still gets 1, the count from before the table let go.
    return n;
  }
  DWORD cookie = 0;
};

// Uses EXPECT because the fatal ASSERT macros return without a value and so compile only in void
// functions. After a failure the test goes on with whatever pointer the call left.
qz::ComPtr<IMoniker> FileMoniker(const char16_t* path) {
  qz::ComPtr<IMoniker> m;
  EXPECT_EQ(S_OK, CreateFileMoniker(path, &m));
  return m;
}

qz::ComPtr<IRunningObjectTable> Rot() {
  qz::ComPtr<IRunningObjectTable> rot;
  EXPECT_EQ(S_OK, GetRunningObjectTable(0, &rot));
  return rot;
}

std::u16string DisplayName(IMoniker* m) {
  LPOLESTR text = nullptr;
  EXPECT_EQ(S_OK, m->GetDisplayName(nullptr, nullptr, &text));
  // The text is task memory that the caller owns, so it is copied before it is freed. A null text
  // becomes an empty string, and CoTaskMemFree accepts null.
  std::u16string out = text ? text : u"";
  CoTaskMemFree(text);
  return out;
}

TEST(RunningObjectTable, HoldsTheObjectUnderItsMonikerUntilRevoked) {
  g_rot_alive = 0;
  auto rot = Rot();
  DWORD cookie = 0;
  {
    qz::ComPtr<Running> object;
    ASSERT_EQ(S_OK, Running::CreateObject(&object));
    // The moniker is a temporary that ends with this statement, and the only client pointer ends
    // with the scope. The look-ups below can therefore succeed only if the table holds references
    // to both.
    ASSERT_EQ(S_OK, rot->Register(0, object->GetUnknown(), FileMoniker(u"D:\\Media\\Logo.png"), &cookie));
  }
  EXPECT_NE(0u, cookie);
  EXPECT_EQ(1, g_rot_alive) << "the table holds the object";

  // A different moniker object from the one registered, so the match has to come from the name and
  // not from the pointer.
  auto same_file = FileMoniker(u"d:\\media\\LOGO.PNG");
  EXPECT_EQ(S_OK, rot->IsRunning(same_file)) << "file names compare ignoring case";
  qz::ComPtr<IUnknown> found;
  ASSERT_EQ(S_OK, rot->GetObject(same_file, &found));
  EXPECT_TRUE(found.As<ITestRunning>());

  auto other_file = FileMoniker(u"D:\\Media\\Logo2.png");
  EXPECT_EQ(S_FALSE, rot->IsRunning(other_file));
  qz::ComPtr<IUnknown> none;
  EXPECT_EQ(MK_E_UNAVAILABLE, rot->GetObject(other_file, &none));
  EXPECT_FALSE(none);

  EXPECT_EQ(S_OK, rot->Revoke(cookie));
  EXPECT_EQ(E_INVALIDARG, rot->Revoke(cookie)) << "a cookie is revoked once";
  EXPECT_EQ(MK_E_UNAVAILABLE, rot->GetObject(same_file, &none));
  EXPECT_EQ(1, g_rot_alive) << "the reference handed out still holds it";
  found.Reset();
  EXPECT_EQ(0, g_rot_alive);
}

TEST(RunningObjectTable, KeepsTheRegistrationTimeUntilAChangeIsNoted) {
  constexpr uint64_t kStart = 133000000000000000ull;  // a fixed UTC time, in FILETIME ticks
  qz::VirtualClock clock(qz::TicksToFileTime(kStart));
  // Declared after the clock and so destroyed before it, which keeps the time source from
  // outliving the clock it uses.
  qz::ScopedTimeSource use(clock);
  auto rot = Rot();
  qz::ComPtr<Running> object;
  ASSERT_EQ(S_OK, Running::CreateObject(&object));
  auto moniker = FileMoniker(u"/srv/media/a.tga");
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, rot->Register(0, object->GetUnknown(), moniker, &cookie));

  clock.Advance(std::chrono::seconds(5));
  FILETIME t{};
  ASSERT_EQ(S_OK, rot->GetTimeOfLastChange(moniker, &t));
  EXPECT_EQ(kStart, qz::FileTimeToTicks(t)) << "the time of registration, not of the question";

  FILETIME written = qz::TicksToFileTime(kStart - 12345);  // a file's last-write time may be older
  ASSERT_EQ(S_OK, rot->NoteChangeTime(cookie, &written));
  // Asks through a new moniker in other letter case: the time belongs to the entry found by name.
  // It is now 12345 ticks of 100 ns, or 1.2345 ms, before the registration.
  ASSERT_EQ(S_OK, rot->GetTimeOfLastChange(FileMoniker(u"/SRV/media/A.TGA"), &t));
  EXPECT_EQ(kStart - 12345, qz::FileTimeToTicks(t));

  EXPECT_EQ(E_INVALIDARG, rot->NoteChangeTime(cookie + 1000, &written));
  EXPECT_EQ(E_INVALIDARG, rot->NoteChangeTime(cookie, nullptr));
  rot->Revoke(cookie);
  EXPECT_EQ(MK_E_UNAVAILABLE, rot->GetTimeOfLastChange(moniker, &t));
}

TEST(RunningObjectTable, ASecondRegistrationOfOneNameStandsBehindTheFirst) {
  auto rot = Rot();
  qz::ComPtr<Running> first, second;
  Running::CreateObject(&first);
  Running::CreateObject(&second);
  auto name = FileMoniker(u"C:\\x.png");
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(S_OK, rot->Register(0, first->GetUnknown(), name, &c1));
  // This is a success code: the second entry is in the table, has its own cookie and needs its own
  // Revoke.
  ASSERT_EQ(MK_S_MONIKERALREADYREGISTERED, rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, second->GetUnknown(),
                                                         FileMoniker(u"c:\\X.PNG"), &c2));
  EXPECT_NE(c1, c2);
  qz::ComPtr<IUnknown> found;
  rot->GetObject(name, &found);
  EXPECT_TRUE(qz::IsSameObject(found, first->GetUnknown())) << "the older entry answers";
  rot->Revoke(c1);
  rot->GetObject(name, &found);
  EXPECT_TRUE(qz::IsSameObject(found, second->GetUnknown()));
  rot->Revoke(c2);

  // Starts at 7 so that the 0 expected below shows that a refused Register clears the cookie.
  DWORD cookie = 7;
  EXPECT_EQ(E_INVALIDARG, rot->Register(0x4, first->GetUnknown(), name, &cookie)) << "unknown flag";
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(E_INVALIDARG, rot->Register(0, nullptr, name, &cookie));
  EXPECT_EQ(E_INVALIDARG, rot->Register(0, first->GetUnknown(), nullptr, &cookie));
}

TEST(RunningObjectTable, AnObjectMayRevokeItselfFromItsOwnRelease) {
  g_rot_alive = 0;
  auto rot = Rot();
  auto name = FileMoniker(u"/srv/media/self.png");
  {
    qz::ComPtr<SelfRevoking> object;
    ASSERT_EQ(S_OK, SelfRevoking::CreateObject(&object));
    ASSERT_EQ(S_OK, rot->Register(0, object->GetUnknown(), name, &object->cookie));
    // Declared last, so it is released first: the count goes from 3 to 2, then to 1 when object
    // goes, and that is the point where Release revokes the entry.
    qz::ComPtr<IUnknown> client;
    ASSERT_EQ(S_OK, rot->GetObject(name, &client));
    EXPECT_EQ(1, g_rot_alive);
  }  // the last client reference goes: the object revokes its registration, and the table's release ends it
  EXPECT_EQ(0, g_rot_alive);
  EXPECT_EQ(S_FALSE, rot->IsRunning(name));
}

TEST(RunningObjectTable, IsOneTableReachedThroughEveryPath) {
  qz::ComPtr<IBindCtx> bc;
  ASSERT_EQ(S_OK, CreateBindCtx(0, &bc));
  qz::ComPtr<IRunningObjectTable> through_bc;
  ASSERT_EQ(S_OK, bc->GetRunningObjectTable(&through_bc));

  constexpr CLSID kService = QZ_GUID("DABB6000-1998-11D1-B9E5-00805FCD9693");
  qz::ComPtr<IMoniker> by_class;
  ASSERT_EQ(S_OK, CreateClassMoniker(kService, &by_class));
  qz::ComPtr<Running> service;
  Running::CreateObject(&service);
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, through_bc->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, service->GetUnknown(), by_class, &cookie));

  qz::ComPtr<IMoniker> asked;
  CreateClassMoniker(kService, &asked);
  EXPECT_EQ(S_OK, Rot()->IsRunning(asked));

  qz::ComPtr<IEnumMoniker> running;
  ASSERT_EQ(S_OK, Rot()->EnumRunning(&running));
  // Room for two while one entry is expected: S_FALSE reports the short batch, and a fetched count
  // of 1 shows that no other entry is left in the table.
  IMoniker* listed[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, running->Next(2, listed, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(S_OK, listed[0]->IsEqual(by_class));
  // Next hands its references to the caller, and a plain array does not release them by itself.
  listed[0]->Release();
  Rot()->Revoke(cookie);

  // A non-null start value that is never dereferenced; finding null afterwards shows that the
  // failed call cleared the output.
  IRunningObjectTable* p = reinterpret_cast<IRunningObjectTable*>(1);
  EXPECT_EQ(E_INVALIDARG, GetRunningObjectTable(1, &p));
  EXPECT_EQ(nullptr, p);
}

TEST(Monikers, CompareByKindAndNameIgnoringCase) {
  qz::ComPtr<IMoniker> cls;
  ASSERT_EQ(S_OK, CreateClassMoniker(QZ_GUID("DABB6000-1998-11D1-B9E5-00805FCD9693"), &cls));
  EXPECT_EQ(u"clsid:DABB6000-1998-11D1-B9E5-00805FCD9693:", DisplayName(cls));
  EXPECT_EQ(u"E:\\Bilder\\Ä.PNG", DisplayName(FileMoniker(u"E:\\Bilder\\Ä.PNG"))) << "the path is kept as given";

  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  // Case is ignored beyond ASCII too, as Ä and ä show, but the direction of slashes and a trailing
  // space still tell names apart.
  const Case cases[] = {
      {u"C:\\Media\\X.png", u"c:\\media\\x.PNG", true},
      {u"E:\\Bilder\\Ä.png", u"e:\\bilder\\ä.png", true},
      {u"C:\\Media\\X.png", u"C:\\Media\\Y.png", false},
      {u"C:\\Media\\X.png", u"C:/Media/X.png", false},
      {u"x", u"x ", false},
  };
  for (const Case& c : cases) {
    auto a = FileMoniker(c.a), b = FileMoniker(c.b);
    EXPECT_EQ(c.equal ? S_OK : S_FALSE, a->IsEqual(b)) << qz::ToUtf8(c.a) << " / " << qz::ToUtf8(c.b);
    DWORD ha = 0, hb = 0;
    a->Hash(&ha);
    b->Hash(&hb);
    // Equal monikers must have equal hashes. Different names may share a hash, so nothing is
    // checked for them.
    if (c.equal) {
      EXPECT_EQ(ha, hb);
    }
  }

  // A file moniker whose path reads like a class moniker's text is still another kind of name.
  EXPECT_EQ(S_FALSE, FileMoniker(u"clsid:DABB6000-1998-11D1-B9E5-00805FCD9693:")->IsEqual(cls));
  DWORD kind = 0;
  cls->IsSystemMoniker(&kind);
  EXPECT_EQ(MKSYS_CLASSMONIKER, kind);

  IMoniker* m = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(MK_E_SYNTAX, CreateFileMoniker(u"", &m));
  EXPECT_EQ(nullptr, m);
}

}  // namespace
