// Change notification: which changes a request hears (filter, with and without the subtree), one signal per
// arming, closing and deleting the key, the synchronous form, and changes made by another process.
//
// A request that must stay silent is checked against a sentinel request armed on the same key before the
// same change: the watcher weighs every armed request against the same log entries at once, so once the
// sentinel has fired, the silent request has been weighed too and a zero wait shows its verdict.
#include "base/utf.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr DWORD kPatience = 10000;  // ms; a signal that takes longer counts as missing
constexpr DWORD kBoth = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

class Event {
 public:
  Event() : h_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h_); }
  operator HANDLE() const { return h_; }
  bool Signalled(DWORD ms = kPatience) const { return WaitForSingleObject(h_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE h_;
};

HKEY Create(const std::u16string& path, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, sam, nullptr, &k, nullptr));
  return k;
}

LONG SetIn(const std::u16string& path, const char16_t* name, DWORD v) {
  HKEY k = Create(path);
  LONG rc = qz::RegWriteDword(k, name, v);
  RegCloseKey(k);
  return rc;
}

TEST(RegistryNotify, FilterAndSubtreeDecideWhichChangesAreHeard) {
  struct Case {
    const char* change;
    DWORD filter;
    bool subtree;
    bool heard;
  };
  const std::u16string key = u"SOFTWARE\\Watched";
  const std::map<std::string, std::function<void()>> changes = {
      {"value of the key", [&] { SetIn(key, u"v", 1); }},
      {"value of a sub-key", [&] { SetIn(key + u"\\Sub", u"v", 1); }},
      {"new sub-key", [&] { RegCloseKey(Create(key + u"\\New")); }},
      {"new key deeper down", [&] { RegCloseKey(Create(key + u"\\Sub\\Deeper")); }},
      {"deleted value", [&] {
         HKEY k = Create(key);
         RegDeleteValueW(k, u"gone");
         RegCloseKey(k);
       }},
      {"deleted sub-key", [&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, (key + u"\\Sub").c_str()); }},
      {"deleted key", [&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()); }},
      {"unrelated key", [&] { SetIn(u"SOFTWARE\\WatchedToo", u"v", 1); }},
  };
  const Case cases[] = {
      {"value of the key", REG_NOTIFY_CHANGE_LAST_SET, false, true},
      {"value of the key", REG_NOTIFY_CHANGE_NAME, true, false},
      {"value of a sub-key", REG_NOTIFY_CHANGE_LAST_SET, false, false},
      {"value of a sub-key", REG_NOTIFY_CHANGE_LAST_SET, true, true},
      {"new sub-key", REG_NOTIFY_CHANGE_NAME, false, true},
      {"new sub-key", REG_NOTIFY_CHANGE_LAST_SET, true, false},
      {"new key deeper down", REG_NOTIFY_CHANGE_NAME, false, false},
      {"new key deeper down", REG_NOTIFY_CHANGE_NAME, true, true},
      {"deleted value", REG_NOTIFY_CHANGE_LAST_SET, false, true},
      {"deleted sub-key", REG_NOTIFY_CHANGE_NAME, false, true},
      {"deleted sub-key", REG_NOTIFY_CHANGE_LAST_SET, false, false},
      {"deleted key", REG_NOTIFY_CHANGE_LAST_SET, false, true},
      {"unrelated key", kBoth, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.change) + (c.subtree ? ", subtree" : ", key only"));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    HKEY setup = Create(key + u"\\Sub");
    qz::RegWriteDword(setup, u"v", 0);
    RegCloseKey(setup);
    HKEY k = Create(key);
    qz::RegWriteDword(k, u"gone", 0);

    Event tested, sentinel;
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, c.subtree, c.filter, tested, TRUE));
    HKEY root = Create(u"SOFTWARE", KEY_NOTIFY);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(root, TRUE, kBoth, sentinel, TRUE));
    changes.at(c.change)();
    ASSERT_TRUE(sentinel.Signalled());
    EXPECT_EQ(c.heard, tested.Signalled(0));
    RegCloseKey(root);
    RegCloseKey(k);
  }
}

// A request that stays armed while the watcher looks at other changes, again and again, still hears its own
// after them.
TEST(RegistryNotify, ARequestArmedThroughOtherChangesStillHearsItsOwn) {
  HKEY k = Create(u"SOFTWARE\\Patient", KEY_ALL_ACCESS);
  Event ev;
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  for (DWORD i = 0; i < 5; ++i) {
    Event sentinel;
    HKEY root = Create(u"SOFTWARE", KEY_NOTIFY);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(root, TRUE, kBoth, sentinel, TRUE));
    ASSERT_EQ(ERROR_SUCCESS, SetIn(u"SOFTWARE\\Elsewhere", u"v", i));
    ASSERT_TRUE(sentinel.Signalled());  // the watcher has looked at the change
    RegCloseKey(root);
    EXPECT_FALSE(ev.Signalled(0)) << i;
  }
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"v", 1));
  EXPECT_TRUE(ev.Signalled());
  RegCloseKey(k);
}

TEST(RegistryNotify, EachArmingSignalsOnceAndMustBeRenewed) {
  HKEY k = Create(u"SOFTWARE\\Once", KEY_ALL_ACCESS);
  Event ev, sentinel;
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"v", 1));
  EXPECT_TRUE(ev.Signalled());
  // Not renewed: the next change is not signalled.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, sentinel, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"v", 2));
  ASSERT_TRUE(sentinel.Signalled());
  EXPECT_FALSE(ev.Signalled(0));
  // Renewed, as a component does after every reload.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"v", 3));
  EXPECT_TRUE(ev.Signalled());
  // Closing the key signals what is still armed on it.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  RegCloseKey(k);
  EXPECT_TRUE(ev.Signalled(0));
}

TEST(RegistryNotify, ChangesByAnotherProcessAreHeard) {
  HKEY k = Create(u"SOFTWARE\\Remote", KEY_READ);
  Event ev;
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, TRUE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  auto r = qz::testing::RunProgram("qzregstress", {"set", "SOFTWARE\\Remote\\Deep", "v", "5"});
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_TRUE(ev.Signalled());
  RegCloseKey(k);
}

TEST(RegistryNotify, SynchronousFormWaitsForTheChange) {
  HKEY k = Create(u"SOFTWARE\\Sync");
  std::atomic<LONG> rc{-1};
  std::thread waiter([&] { rc = RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE); });
  // Changes keep coming until the waiter has armed and heard one.
  for (DWORD i = 0; rc == -1 && i < 100000; ++i) qz::RegWriteDword(k, u"v", i);
  waiter.join();
  EXPECT_EQ(ERROR_SUCCESS, rc);
  RegCloseKey(k);
}

TEST(RegistryNotify, BadRequestsAreRefused) {
  HKEY noNotify = Create(u"SOFTWARE\\Refused", KEY_QUERY_VALUE);
  HKEY k = Create(u"SOFTWARE\\Refused");
  Event ev;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegNotifyChangeKeyValue(noNotify, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(k, FALSE, 0, ev, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(k, FALSE, 0x40, ev, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE));
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            RegNotifyChangeKeyValue(reinterpret_cast<HKEY>(0x4), FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
  RegCloseKey(noNotify);
  RegCloseKey(k);
}

}  // namespace
