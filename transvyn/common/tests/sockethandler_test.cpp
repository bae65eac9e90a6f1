// The socket handler's group joins: with no local address it joins on every up, multicast-capable,
// non-loopback interface (a veth pair inside the test's own namespace, one end with two addresses and one with
// three), each once, or only on those its owner lists, loopback included when listed.
#include "transvyn/testing/beamcasttesting.h"

#include "base/clock.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace qz::testing;

// The interfaces that are members of the group, from the kernel's IGMP table.
std::set<std::string> MembersOf(const char* group_hex) {
  std::ifstream igmp("/proc/net/igmp");
  std::set<std::string> devices;
  std::string line, device;
  while (std::getline(igmp, line)) {
    if (line.empty()) continue;
    if (line[0] != '\t' && line[0] != ' ') {
      std::istringstream fields(line);
      std::string index;
      fields >> index >> device;
      if (!device.empty() && device.back() == ':') device.pop_back();
    } else if (line.find(group_hex) != std::string::npos) {
      devices.insert(device);
    }
  }
  return devices;
}

// A handler that keeps what it logs.
class RecordingHandler : public qz::beam::QZSocketHandlerImpl {
 public:
  using QZSocketHandlerImpl::QZSocketHandlerImpl;
  std::vector<qz::beam::LogReport> reports;

 protected:
  void Log(const qz::beam::LogReport& report) override { reports.push_back(report); }
};

TEST(SocketHandler, JoinsTheGroupOnEveryEligibleInterfaceOrTheListedOnes) {
  BEAM_REQUIRE_PRIVATE_NETWORK();
  if (std::system("ip link add qzv0 type veth peer name qzv1 && ip addr add 192.0.2.1/24 dev qzv0 && "
                  "ip addr add 192.0.2.2/24 dev qzv1 && ip addr add 198.51.100.1/24 dev qzv0 && "
                  "ip addr add 192.0.2.12/24 dev qzv1 && ip addr add 203.0.113.2/24 dev qzv1 label qzv1:2 && "
                  "ip link set qzv0 up && ip link set qzv1 up") != 0) {
    GTEST_SKIP() << "no veth pair could be made in the test's namespace";
  }
  struct Case {
    const char* what;
    std::vector<std::u16string> interfaces;
    std::set<std::string> joined;
  };
  const Case cases[] = {
      {"every eligible interface", {}, {"qzv0", "qzv1"}},
      {"listed by name", {u"qzv1"}, {"qzv1"}},
      {"listed by address", {u"192.0.2.1"}, {"qzv0"}},
      {"listed by its second address", {u"198.51.100.1"}, {"qzv0"}},
      {"listed by both its addresses", {u"192.0.2.1", u"198.51.100.1"}, {"qzv0"}},
      {"listed by name and by a labelled address", {u"qzv1", u"203.0.113.2"}, {"qzv1"}},
      {"loopback listed by address", {u"127.0.0.1"}, {"lo"}},
      {"loopback listed by name, with another", {u"lo", u"qzv0"}, {"lo", "qzv0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandler handler(u"QZCmdReceiver");
    handler.remote_address.SetAddress(u"239.7.7.8");
    handler.local_address.SetPort(47099);
    handler.interfaces = c.interfaces;
    ASSERT_EQ(handler.Create(0, 4, 16, 1024, -1), S_OK);
    EXPECT_EQ(MembersOf("080707EF"), c.joined);  // 239.7.7.8, as the table writes it
    for (const auto& report : handler.reports) EXPECT_NE(report.code, qz::beam::kNoInterfaceJoined);
    EXPECT_EQ(handler.Destroy(), S_OK);
  }
  // A local address joins on that interface alone.
  qz::beam::QZSocketHandlerImpl handler(u"QZCmdReceiver");
  handler.remote_address.SetAddress(u"239.7.7.8");
  handler.local_address.SetAddress(u"127.0.0.1");
  ASSERT_EQ(handler.Create(0, 4, 16, 1024, -1), S_OK);
  EXPECT_EQ(MembersOf("080707EF"), std::set<std::string>{"lo"});
}

// With no interface it may join on (the test's namespace has only loopback, which the default passes over; a
// list naming an interface the machine lacks; or an interface that refuses the join), the receiver still comes up, and says it hears nothing: the
// group, the setting and the interfaces it passed over.
TEST(SocketHandler, JoiningOnNoInterfaceIsLoggedWithTheSettingAndWhatWasTried) {
  BEAM_REQUIRE_PRIVATE_NETWORK();
  struct Case {
    const char* what;
    std::vector<std::u16string> interfaces;
    std::u16string setting;  // the Interfaces parameter
    std::u16string tried;    // the Tried parameter
  };
  const Case cases[] = {
      {"only loopback, by default", {},
       u"(not set: every up, multicast-capable interface but loopback and point-to-point)",
       u"lo 127.0.0.1 (loopback)"},
      {"an interface the machine lacks", {u"eth9"}, u"eth9", u"lo 127.0.0.1 (not listed)"},
      {"two it lacks", {u"eth9", u"192.0.2.9"}, u"eth9, 192.0.2.9", u"lo 127.0.0.1 (not listed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandler handler(u"QZCmdReceiver");
    handler.remote_address.SetAddress(u"239.7.7.9");
    handler.local_address.SetPort(47098);
    handler.interfaces = c.interfaces;
    ASSERT_EQ(handler.Create(0, 4, 16, 1024, -1), S_OK);
    EXPECT_EQ(MembersOf("090707EF"), std::set<std::string>{});
    std::vector<std::map<std::u16string, std::u16string>> refused;
    for (const auto& report : handler.reports)
      if (report.code == qz::beam::kNoInterfaceJoined) refused.emplace_back(report.params.begin(), report.params.end());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0][u"Group"], u"239.7.7.9:47098");
    EXPECT_EQ(refused[0][u"Interfaces"], c.setting);
    EXPECT_EQ(refused[0][u"Tried"], c.tried);
    EXPECT_EQ(handler.Destroy(), S_OK);
  }
  // An interface that refuses the join (this namespace allows no memberships) is passed over with the reason,
  // and the receiver still comes up.
  const char* limit_path = "/proc/sys/net/ipv4/igmp_max_memberships";
  std::string limit;
  std::getline(std::ifstream(limit_path), limit);
  if (!limit.empty() && static_cast<bool>(std::ofstream(limit_path) << "0\n")) {
    RecordingHandler refused_handler(u"QZCmdReceiver");
    refused_handler.remote_address.SetAddress(u"239.7.7.9");
    refused_handler.interfaces = {u"lo"};
    EXPECT_EQ(refused_handler.Create(0, 4, 16, 1024, -1), S_OK);
    std::ofstream(limit_path) << limit << "\n";
    std::u16string tried;
    for (const auto& report : refused_handler.reports)
      for (const auto& [name, value] : report.params)
        if (report.code == qz::beam::kNoInterfaceJoined && name == u"Tried") tried = value;
    EXPECT_EQ(tried.rfind(u"lo 127.0.0.1 (join refused: ", 0), 0u) << qz::ToUtf8(tried);
    EXPECT_EQ(refused_handler.Destroy(), S_OK);
  }
  // Loopback named: joined, and nothing to say.
  RecordingHandler handler(u"QZCmdReceiver");
  handler.remote_address.SetAddress(u"239.7.7.9");
  handler.interfaces = {u"lo"};
  ASSERT_EQ(handler.Create(0, 4, 16, 1024, -1), S_OK);
  EXPECT_EQ(MembersOf("090707EF"), std::set<std::string>{"lo"});
  for (const auto& report : handler.reports) EXPECT_NE(report.code, qz::beam::kNoInterfaceJoined);
}

// The limiter of repeated records, on the virtual clock: the first occurrence goes at once, the rest of its
// minute are held back and counted into the next record that goes, and what is held at the end is handed over
// with its latest detail, once.
TEST(SocketHandler, RepeatedRecordsGoOnceAMinuteWithTheirCounts) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource source{clock};
  qz::beam::RecordLimiter<int> limiter;
  int latest = -1;
  EXPECT_EQ(limiter.TakeHeld(&latest), 0u);  // nothing yet
  EXPECT_EQ(latest, -1);
  struct Step {
    std::chrono::seconds after;  // the clock moved before the occurrence
    int detail;
    uint64_t recorded;           // the count its record stands for; 0: held back
  };
  const Step steps[] = {
      {std::chrono::seconds(0), 1, 1},    // the first, at once
      {std::chrono::seconds(0), 2, 0},
      {std::chrono::seconds(59), 3, 0},   // still within the minute
      {std::chrono::seconds(1), 4, 3},    // a minute after the last record: itself and the two held
      {std::chrono::seconds(30), 5, 0},
      {std::chrono::seconds(30), 6, 2},
      {std::chrono::seconds(600), 7, 1},  // after a quiet spell, at once again
      {std::chrono::seconds(1), 8, 0},
      {std::chrono::seconds(1), 9, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.detail);
    clock.Advance(step.after);
    uint64_t count = 0;
    EXPECT_EQ(limiter.Admit(step.detail, &count), step.recorded != 0);
    EXPECT_EQ(count, step.recorded);
  }
  EXPECT_EQ(limiter.TakeHeld(&latest), 2u);
  EXPECT_EQ(latest, 9);
  EXPECT_EQ(limiter.TakeHeld(&latest), 0u);
}

TEST(SocketHandler, PoolsHandOutBuffersInOrderAndTimeOut) {
  qz::beam::CQZSocketBufferPool pool;
  qz::beam::CQZSocketBuffer* buffer = nullptr;
  EXPECT_EQ(pool.Get(&buffer, 0), E_FAIL);  // never made
  ASSERT_EQ(pool.Create(16, 1024, 2), S_OK);
  qz::beam::CQZSocketBuffer* first = nullptr;
  qz::beam::CQZSocketBuffer* second = nullptr;
  ASSERT_EQ(pool.Get(&first, 0), S_OK);
  ASSERT_EQ(pool.Get(&second, 0), S_OK);
  EXPECT_EQ(first->header_capacity, 16);
  EXPECT_EQ(first->data_capacity, 1024);
  EXPECT_EQ(pool.Get(&buffer, 10), qz::beam::kPoolEmpty);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(pool.Release(nullptr), E_INVALIDARG);
  pool.Release(second);
  pool.Release(first);
  ASSERT_EQ(pool.Get(&buffer, 0), S_OK);
  EXPECT_EQ(buffer, second);  // first in, first out
  pool.Release(buffer);
}

TEST(SocketHandler, StatesAndTheUnicastPath) {
  qz::beam::QZSocketHandlerImpl handler(u"QZFileTransmitter");
  EXPECT_EQ(handler.Start(), qz::beam::kPreconditionNotMet);
  EXPECT_EQ(handler.Stop(), S_OK);
  EXPECT_EQ(handler.Destroy(), S_OK);
  handler.local_address.SetAddress(u"127.0.0.1");
  handler.remote_address.SetAddress(u"127.0.0.1");
  handler.remote_address.SetPort(9);
  ASSERT_EQ(handler.Create(1, 2, 16, 64, -1), S_OK);
  EXPECT_EQ(handler.Create(1, 2, 16, 64, -1), qz::beam::kPreconditionNotMet);
  ASSERT_EQ(handler.Start(), S_OK);
  qz::beam::CQZSocketBuffer* buffer = nullptr;
  ASSERT_EQ(handler.GetTransmitBuffer(&buffer, 0), S_OK);
  buffer->data_length = 4;
  EXPECT_EQ(handler.SendTo(buffer), S_OK);
  EXPECT_EQ(handler.Stop(), S_OK);
  EXPECT_EQ(handler.Stop(), S_OK);
  EXPECT_EQ(handler.Destroy(), S_OK);
  EXPECT_EQ(handler.GetState(), qz::beam::QZSocketHandlerImpl::kDestroyed);
  // Created again after Destroy: a fresh socket and pools.
  ASSERT_EQ(handler.Create(1, 2, 16, 64, -1), S_OK);
  EXPECT_EQ(handler.GetTransmitBuffer(&buffer, 0), S_OK);
  handler.ReleaseTransmitBuffer(buffer);
}

}  // namespace
