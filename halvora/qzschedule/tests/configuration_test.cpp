// The scheduler's configuration below <key>\Scheduler, the checks of its arguments, and its cookies.
#include "schedulebench.h"

#include "kernel/debugger.h"
#include "testing/itemreader.h"

#include <optional>

namespace schedtest {
namespace {

// The four values in the order GetConfiguration returns them, which is also the order of the
// braces in the table below. half_window is half of the stored "InRange", so an expected row holds
// 20 where the registry text holds 40.
struct Configuration {
  DWORD half_window, max_heartbeat, max_notify, track_locked;
  bool operator==(const Configuration&) const = default;
};

// Lets a failed EXPECT_EQ print the four numbers instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const Configuration& c) {
  return out << "{" << c.half_window << ", " << c.max_heartbeat << ", " << c.max_notify << ", " << c.track_locked << "}";
}

TEST_F(ScheduleTest, ConfigurationIsReadFromTheSchedulerKey) {
  // In decimal: window 40 (read back as 20), heartbeat 50, notify 2000, interval 5000. None of
  // these matches its default, so a value that was not read shows up.
  const std::string all =
      "\"InRange\"=dword:00000028\n\"MaxHeartBeat\"=dword:00000032\n\"MaxNotify\"=dword:000007d0\n"
      "\"TrackLockedMsgInterval\"=dword:00001388\n";
  // In decimal: window 1000 (read back as 500), heartbeat 500, notify 100000, interval 1. The
  // interval's 1 appears in no expected row: even under a debugger the plain value of 5000 is the
  // one used.
  const std::string debug =
      "\"InRangeDebug\"=dword:000003e8\n\"MaxHeartBeatDebug\"=dword:000001f4\n\"MaxNotifyDebug\"=dword:000186a0\n"
      "\"TrackLockedMsgIntervalDebug\"=dword:00000001\n";
  struct Row {
    const char* name;
    std::string registry;
    bool debugger;
    Configuration expected;
  } rows[] = {
      {"no Scheduler key: the defaults", "", false, {16, 32, 1000, 10000}},
      {"each value read; the window is kept halved", all, false, {20, 50, 2000, 5000}},
      {"an odd window rounds down; a stored 0 interval means the default",
       "\"InRange\"=dword:00000021\n\"TrackLockedMsgInterval\"=dword:00000000", false, {16, 32, 1000, 10000}},
      {"a value of another type leaves the default", "\"MaxNotify\"=\"2000\"\n\"MaxHeartBeat\"=dword:00000040", false,
       {16, 64, 1000, 10000}},
      {"the debug forms are ignored without a debugger", all + debug, false, {20, 50, 2000, 5000}},
      {"under a debugger the debug forms, and the interval as it stands", all + debug, true, {500, 500, 100000, 5000}},
      {"under a debugger a missing debug form leaves the default", all, true, {16, 32, 1000, 5000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The override covers just the construction of the bench and is lifted before GetConfiguration
    // is called. The rows with a debugger therefore hold only if the scheduler reads its
    // configuration while it is being created and keeps it.
    qz::SetDebuggerPresentForTesting(row.debugger);
    Bench bench(clock_, nullptr, row.registry);
    qz::SetDebuggerPresentForTesting(std::nullopt);
    Configuration c{};
    ASSERT_EQ(S_OK, bench.Testing()->GetConfiguration(&c.half_window, &c.max_heartbeat, &c.max_notify, &c.track_locked));
    EXPECT_EQ(row.expected, c);
  }
}

TEST_F(ScheduleTest, ArgumentsAreChecked) {
  Bench bench(clock_, logger_.Get());
  IUnknown* client = bench.TheClient()->GetUnknown();
  // 100 ms ahead, so a call wrongly accepted would queue an event that the run to 200 ms at the
  // end delivers.
  const FILETIME when = bench.At(100);
  struct Row {
    const char* name;
    // Receives the address of the loop's cookie; the rows that test a null cookie, and the
    // cancels, ignore it.
    std::function<HRESULT(LONG*)> call;
    HRESULT expected;
    // The last row expects -1 instead: its arguments pass the checks, and the cookie is set to "no
    // cookie" before the client turns out to lack the interface.
    LONG cookie_after;  // 7 when the cookie is left alone
  } rows[] = {
      {"null client", [&](LONG* c) { return bench->ScheduleEvent(nullptr, when, 0, 1, c); }, E_INVALIDARG, 7},
      {"track -1", [&](LONG* c) { return bench->ScheduleEvent(client, when, -1, 1, c); }, E_INVALIDARG, 7},
      {"type -1", [&](LONG* c) { return bench->ScheduleEvent(client, when, 0, -1, c); }, E_INVALIDARG, 7},
      {"type 2 has no interval", [&](LONG* c) { return bench->ScheduleEvent(client, when, 0, 2, c); }, E_INVALIDARG, 7},
      {"null cookie", [&](LONG*) { return bench->ScheduleEvent(client, when, 0, 1, nullptr); }, E_POINTER, 7},
      {"periodic without a client", [&](LONG* c) { return bench->ScheduleAutoEvent(nullptr, when, 20, c); }, E_INVALIDARG, 7},
      {"interval 0", [&](LONG* c) { return bench->ScheduleAutoEvent(client, when, 0, c); }, E_INVALIDARG, 7},
      {"interval above 2^31 - 1", [&](LONG* c) { return bench->ScheduleAutoEvent(client, when, 0x80000000u, c); },
       E_INVALIDARG, 7},
      {"periodic, null cookie", [&](LONG*) { return bench->ScheduleAutoEvent(client, when, 20, nullptr); }, E_POINTER, 7},
      {"cancel cookie -1", [&](LONG*) { return bench->CancelEvent(0, 1, -1); }, E_INVALIDARG, 7},
      {"cancel track -1", [&](LONG*) { return bench->CancelEvent(-1, 3, 5); }, E_INVALIDARG, 7},
      {"cancel type -1", [&](LONG*) { return bench->CancelEvent(0, -1, 5); }, E_INVALIDARG, 7},
      {"cancel periodic cookie -1", [&](LONG*) { return bench->CancelAutoEvent(-1); }, E_INVALIDARG, 7},
      {"a client without IQZScheduleEvent",
       [&](LONG* c) { return bench->ScheduleEvent(bench.Testing(), when, 0, 1, c); }, E_NOINTERFACE, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set afresh for each row, so a cookie written by one call cannot hide what the next one does.
    LONG cookie = 7;
    EXPECT_EQ(row.expected, row.call(&cookie));
    EXPECT_EQ(row.cookie_after, cookie);
    EXPECT_TRUE(qz::testing::ThreadHasErrorInfo());
  }
  // Reads what the last call left on this thread, so the row with the client lacking
  // IQZScheduleEvent must stay at the end of the table.
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001005u, item.code);
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Get IQZScheduleEvent from IUnknown", item.contexts.front().description);
  EXPECT_EQ((std::vector<std::string>{}), bench.Lines());  // nothing was queued, nothing logged
  // An event at 100 ms would be found by the pass at 90 ms, the first one later than 100 - 16, so
  // 200 ms leaves ample time for a stray entry to show.
  bench.RunTo(200);
  EXPECT_EQ((std::vector<std::string>{}), bench.Lines());
}

// The clock is never advanced here, so the events booked for 1000 ms stay queued and hold their
// cookies until they are cancelled or their scheduler goes.
TEST_F(ScheduleTest, CookiesAreUniqueInTheProcessAndSkipMinusOneAndHeldValues) {
  Bench first(clock_, logger_.Get());
  Bench second(clock_, nullptr);
  IUnknown* client = first.TheClient()->GetUnknown();
  // Books on track 1, which the cancels below must name along with the same type.
  auto schedule = [&](Bench& b, LONG type = 1) {
    LONG cookie = -1;
    EXPECT_EQ(S_OK, b->ScheduleEvent(client, first.At(1000), 1, type, &cookie));
    return cookie;
  };
  // The first in the process is 1, and two schedulers share the counter.
  LONG periodic = -1;
  ASSERT_EQ(S_OK, first->ScheduleAutoEvent(client, first.At(1000), 20, &periodic));
  EXPECT_EQ(1, periodic);
  EXPECT_EQ(2, schedule(second));
  EXPECT_EQ(3, schedule(first, 4));
  EXPECT_EQ(S_OK, second->CancelEvent(1, 1, 2));  // 2 is free again; 1 and 3 stay queued

  // At the wrap: -1 is skipped, and so are values still queued in any scheduler.
  ASSERT_EQ(S_OK, first.Testing()->SetCookieCounter(-3));
  // The counter holds the last value handed out, so after -3 comes -2. It was set through the
  // first scheduler, yet the second one draws from it.
  EXPECT_EQ(-2, schedule(second));
  // -1 is passed over, and 0 is an ordinary cookie.
  EXPECT_EQ(0, schedule(first));
  // 1 is passed over because the first scheduler's periodic event still holds it, although it is
  // the second that asks; 2 was freed by the cancel above.
  EXPECT_EQ(2, schedule(second));
  // 3 is still held by the type 4 event.
  EXPECT_EQ(4, schedule(first));
  // The periodic event keeps its cookie alone: cancelling as type 1 with it takes only that event.
  EXPECT_EQ(S_OK, first->CancelEvent(0, 1, 1));
  // The entry went with the cancel as type 1, so its own type 2 finds nothing.
  EXPECT_EQ(S_FALSE, first->CancelEvent(0, 2, 1));
  EXPECT_EQ(S_OK, first->CancelEvent(1, 1, 0));
  EXPECT_EQ(S_OK, first->CancelEvent(1, 4, 3));
}

}  // namespace
}  // namespace schedtest
