// The database event notifier: the three methods on events that exist, that nobody created and that the
// allow-list refuses, called directly and late-bound, and a named event set from a SQLite procedure that
// qzdb runs in another process.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/dispatchmembers.h"
#include "idl/qzcommon.h"
#include "idl/qzdbnotification.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "testing/handles.h"
#include "testing/itemreader.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

extern "C" HRESULT DllRegisterServer();  // QZDBNotification's, which the test program links

namespace {

constexpr DWORD kCodeCheckingParameter = 0xC000100D;
constexpr DWORD kCodeOpenNamedEvent = 0xC0001059;

qz::ComPtr<IQZDBNotification> NewNotifier() {
  qz::ComPtr<IQZDBNotification> notifier;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBNotification, &notifier, CLSCTX_INPROC_SERVER));
  return notifier;
}

using qz::testing::Signalled;

// True when no handle to the event of that name is open any more in this process.
bool Gone(const char16_t* name) {
  HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  if (h) CloseHandle(h);
  return !h && GetLastError() == ERROR_FILE_NOT_FOUND;
}

enum class Op { kSet, kPulse, kReset };

HRESULT Call(IQZDBNotification* n, Op op, BSTR name) {
  switch (op) {
    case Op::kSet: return n->SetEventViaDB(name);
    case Op::kPulse: return n->PulseEventViaDB(name);
    case Op::kReset: return n->ResetEvent(name);
  }
  return E_UNEXPECTED;
}

TEST(QZDBNotification, ActsOnListedEventsAndClosesEveryHandle) {
  struct Case {
    Op op;
    BOOL manual;
    BOOL initially;
    bool signalledAfter;
  };
  // A pulse with nobody waiting is lost, so it leaves the event as it was.
  const Case cases[] = {
      {Op::kSet, FALSE, FALSE, true},
      {Op::kSet, TRUE, FALSE, true},
      {Op::kReset, TRUE, TRUE, false},
      {Op::kPulse, TRUE, FALSE, false},
  };
  auto notifier = NewNotifier();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    HANDLE event = CreateEventW(nullptr, c.manual, c.initially, u"qz_backhaul_trigger");
    ASSERT_NE(nullptr, event);
    qz::Bstr name(u"qz_backhaul_trigger");
    EXPECT_EQ(S_OK, Call(notifier.Get(), c.op, name));
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    EXPECT_EQ(c.signalledAfter, Signalled(event));
    CloseHandle(event);
    EXPECT_TRUE(Gone(u"qz_backhaul_trigger"));
  }
}

TEST(QZDBNotification, MissingEventIsNoErrorAndUnlistedOrNullNamesFail) {
  auto notifier = NewNotifier();
  // Listed but created by nobody: S_FALSE and no error info, for all three methods.
  for (Op op : {Op::kSet, Op::kPulse, Op::kReset}) {
    qz::Bstr name(u"cfg_reload");
    EXPECT_EQ(S_FALSE, Call(notifier.Get(), op, name));
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  }

  // An event that exists but is not listed is neither opened nor touched; a listed name with more after an
  // embedded NUL is not the listed name.
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, u"qz_other");
  ASSERT_NE(nullptr, other);
  const struct {
    Op op;
    const char16_t* text;
    const char16_t* context;
  } refused[] = {
      {Op::kSet, u"qz_other", u"Error opening event from SetEventViaDB"},
      {Op::kPulse, u"Global\\qz_backhaul_trigger", u"Error opening event from PulseEventViaDB"},
      {Op::kReset, u"", u"Error opening event from ResetEventViaDB"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text)));
    qz::Bstr name(r.text);
    EXPECT_EQ(E_ACCESSDENIED, Call(notifier.Get(), r.op, name));
    auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(kCodeOpenNamedEvent, item.code);
    EXPECT_EQ(E_ACCESSDENIED, item.hr);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(r.context, item.contexts[0].description);
  }
  EXPECT_FALSE(Signalled(other));
  qz::Bstr embedded(std::u16string(u"qz_other\0x", 10));
  EXPECT_EQ(E_ACCESSDENIED, notifier->SetEventViaDB(embedded));
  qz::testing::TakeThreadItem();
  EXPECT_FALSE(Signalled(other));
  CloseHandle(other);
  EXPECT_TRUE(Gone(u"qz_other"));

  EXPECT_EQ(E_INVALIDARG, notifier->SetEventViaDB(nullptr));
  auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(kCodeCheckingParameter, item.code);
  EXPECT_EQ(u"bstrEventName", item.Param(u"PARAM"));
}

TEST(QZDBNotification, AllowListComesFromTheRegistryWhenSet) {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\DBNotification]
    "AllowedEvents"=hex(7):73,00,69,00,74,00,65,00,5f,00,67,00,6f,00,00,00,00,00
  )");  // "site_go" alone
  auto notifier = NewNotifier();
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"site_go");
  HANDLE trigger = CreateEventW(nullptr, TRUE, FALSE, u"qz_backhaul_trigger");
  qz::Bstr goName(u"site_go"), triggerName(u"qz_backhaul_trigger");
  EXPECT_EQ(S_OK, notifier->SetEventViaDB(goName));
  EXPECT_TRUE(Signalled(go));
  EXPECT_EQ(E_ACCESSDENIED, notifier->SetEventViaDB(triggerName));
  qz::testing::TakeThreadItem();
  EXPECT_FALSE(Signalled(trigger));
  CloseHandle(go);
  CloseHandle(trigger);
}

TEST(QZDBNotification, LateBoundByNameAsTheDatabaseCallsIt) {
  auto notifier = NewNotifier();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"x52_reload");
  qz::Variant name(std::u16string_view(u"x52_reload"));
  VARIANT result;
  EXPECT_EQ(S_OK, qz::InvokeByName(notifier.Get(), u"setEVENTviaDB", &name, 1, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(S_OK, result.lVal);
  EXPECT_TRUE(Signalled(event));
  EXPECT_EQ(S_OK, qz::InvokeByName(notifier.Get(), u"ResetEvent", &name, 1, &result));
  EXPECT_FALSE(Signalled(event));
  EXPECT_EQ(DISP_E_UNKNOWNNAME, qz::InvokeByName(notifier.Get(), u"CreateEvent", &name, 1, &result));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, qz::InvokeByName(notifier.Get(), u"ResetEvent", &name, 0, &result));
  CloseHandle(event);
}

// A procedure of the site database, run by qzdb in its own process, wakes a thread of this process waiting
// on the data-collection agent's trigger; a name outside the list leaves it asleep.
TEST(QZDBNotification, ProcedureRunByQzdbWakesTheWaiter) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  const std::string db = qz::testing::SandboxDir() + "/site.db";
  ASSERT_EQ(0, qz::testing::RunProgramApart("qzdb", {"create", db}).status);
  auto added = qz::testing::RunProgramApart(
      "qzdb", {"exec", db,
               "INSERT INTO qz_procedures (name, params, body) VALUES ('usp_signal', '@name varchar(64)', "
               "'SELECT qz_set_event(@name) AS result;')"});
  ASSERT_EQ(0, added.status) << added.err;

  HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger");
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"qz_other");
  ASSERT_NE(nullptr, trigger);

  auto refused = qz::testing::RunProgramApart("qzdb", {"exec", db, "exec usp_signal 'qz_other'"});
  EXPECT_EQ(0, refused.status) << refused.err;
  EXPECT_EQ("result\n" + std::to_string(static_cast<int>(E_ACCESSDENIED)) + "\n\nRETURN_VALUE\n0\n", refused.out);
  EXPECT_FALSE(Signalled(other));
  EXPECT_FALSE(Signalled(trigger));

  auto missing = qz::testing::RunProgramApart("qzdb", {"exec", db, "SELECT qz_pulse_event('cfg_reload') AS r"});
  EXPECT_EQ("r\n1\n", missing.out) << missing.err;

  DWORD woke = WAIT_TIMEOUT;
  std::thread waiter([&] { woke = WaitForSingleObject(trigger, 60000); });
  auto set = qz::testing::RunProgramApart("qzdb", {"exec", db, "exec usp_signal 'qz_backhaul_trigger'"});
  EXPECT_EQ(0, set.status) << set.err;
  EXPECT_EQ("result\n0\n\nRETURN_VALUE\n0\n", set.out);
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, woke);
  CloseHandle(trigger);
  CloseHandle(other);
}

}  // namespace
