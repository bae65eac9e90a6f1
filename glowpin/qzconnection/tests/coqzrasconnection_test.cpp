// The dial-up connection on the virtual clock: Connect's outcomes with their results and items, the entry it
// writes, a pending signal that must not end a new wait, hang-up polling, lines of other processes, release
// without Destroy, and the status and description it answers.
#include "rasfixture.h"

#include "com/bstr.h"
#include "testing/program.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qzconntest {
namespace {

RASENTRYA ReadEntry(bool* found) {
  RASENTRYA e{};
  e.dwSize = sizeof(e);
  DWORD size = sizeof(e);
  *found = RasGetEntryPropertiesA(nullptr, "Office", &e, &size, nullptr, nullptr) == 0;
  return e;
}

bool Dialled() {
  const auto calls = qz::ras::testing::Calls();
  return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.function == "RasDialA"; });
}

std::vector<std::u16string> Descriptions(const qz::testing::ItemRecord& item) {
  std::vector<std::u16string> steps;
  for (const auto& c : item.contexts) steps.push_back(c.description);
  return steps;
}

TEST_F(RasConnectionTest, ConnectOutcomes) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    HRESULT hr;
    std::function<void(RasConnectionTest&, CoQZRASConnection&, uint64_t elapsed_ms)> check;
  };
  const std::vector<DWORD> kNineCodes = {0x40046200, 0x40046201, 0x40046202, 0x40046203, 0x40046204,
                                         0x40046205, 0x4004620E, 0x40046212, 0x4004621C};
  const Row rows[] = {
      {"nine states to connected", [] { Answer(kNineStates); }, S_OK,
       [&](RasConnectionTest& t, CoQZRASConnection& c, uint64_t) {
         EXPECT_EQ(kNineCodes, t.Codes());
         const auto items = t.Items();
         EXPECT_EQ(u"Test Modem", items[2].Param(u"DEVICENAME"));
         EXPECT_EQ(u"MODEM", items[3].Param(u"DEVICETYPE"));
         EXPECT_EQ(u"Unknown", items[7].Param(u"IP"));
         EXPECT_FALSE(t.StateEventSet()) << "one signal, taken by Connect";
         EXPECT_EQ(S_CONNECTED, c.CheckStatusOfConnection());
       }},
      {"line busy", [] { Answer({u"0", u"1", u"2:676"}); }, static_cast<HRESULT>(0x800702A4),
       [](RasConnectionTest& t, CoQZRASConnection&, uint64_t elapsed) {
         EXPECT_LT(elapsed, 30000u) << "at once, not at the time-out";
         EXPECT_EQ(0x80046222u, t.Codes().back());
         const auto failure = t.CallItem();
         EXPECT_EQ(0x80046223u, failure.code);
         EXPECT_EQ(u"Disconnect", failure.contexts[0].description);
       }},
      {"wrong password",
       [] {
         qz::ras::testing::SetNumber(kNumber, {.states = kNineStates, .user = u"agent", .password = u"other"});
       },
       static_cast<HRESULT>(0x800702B3),
       [](RasConnectionTest& t, CoQZRASConnection&, uint64_t elapsed) {
         EXPECT_LT(elapsed, 30000u);
         const auto items = t.Items();
         ASSERT_FALSE(items.empty());
         EXPECT_EQ(0x40046206u, items.back().code);
         EXPECT_EQ(691, items.back().hr);
       }},
      {"no answer", [] {}, static_cast<HRESULT>(0x80070006),
       [](RasConnectionTest& t, CoQZRASConnection& c, uint64_t elapsed) {
         EXPECT_GE(elapsed, 90000u);
         EXPECT_LT(elapsed, 95000u);
         EXPECT_NE(nullptr, c.Handle()) << "the line is kept for the next hang-up";
         EXPECT_EQ(S_OK, c.CheckStatusOfConnection()) << "still dialling";
         EXPECT_EQ(1u, qz::testing::RasLines().size());
         EXPECT_EQ(S_OK, t.OnClock([&] { return c.Disconnect(); }));
         EXPECT_EQ(nullptr, c.Handle());
         EXPECT_TRUE(qz::testing::RasLines().empty());
       }},
      {"missing password", [] { Answer(kNineStates); DeleteValue(u"Password"); }, static_cast<HRESULT>(0x80070002),
       [](RasConnectionTest& t, CoQZRASConnection& c, uint64_t) {
         const auto failure = t.CallItem();
         EXPECT_EQ(0xC000100Au, failure.code);
         const auto steps = Descriptions(failure);
         ASSERT_GE(steps.size(), 4u);
         EXPECT_EQ((std::vector<std::u16string>{u"Password", u"Load Dial Settings", u"Dial"}),
                   std::vector<std::u16string>(steps.end() - 3, steps.end()));
         bool found = true;
         ReadEntry(&found);
         EXPECT_FALSE(found) << "no entry written";
         EXPECT_FALSE(Dialled());
         EXPECT_EQ(nullptr, c.Handle());
       }},
      {"no modem",
       [] {
         qz::ras::testing::SetDevices({u"ISDN|Line Card"});
         RASENTRYA e{};
         e.dwSize = sizeof(e);
         e.dwfOptions = 0x8;
         std::strcpy(e.szLocalPhoneNumber, "5551000");
         std::strcpy(e.szDeviceType, "ISDN");
         std::strcpy(e.szDeviceName, "Earlier Card");
         ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Office", &e, sizeof(e), nullptr, 0));
         Answer(kNineStates);
       },
       S_OK,
       [](RasConnectionTest&, CoQZRASConnection&, uint64_t) {
         bool found = false;
         const RASENTRYA e = ReadEntry(&found);
         ASSERT_TRUE(found);
         EXPECT_EQ(0x8u, e.dwfOptions) << "the entry is left as it was";
         EXPECT_STREQ("Earlier Card", e.szDeviceName);
       }},
      {"two modems, primary DNS 0",
       [] {
         qz::ras::testing::SetDevices({u"ISDN|Line Card", u"modem|First Modem", u"MODEM|Second Modem"});
         SetValue(u"Primary DNS", 0);
         Answer(kNineStates);
       },
       S_OK,
       [](RasConnectionTest&, CoQZRASConnection&, uint64_t) {
         bool found = false;
         const RASENTRYA e = ReadEntry(&found);
         ASSERT_TRUE(found);
         EXPECT_STREQ("First Modem", e.szDeviceName);
         EXPECT_STREQ("modem", e.szDeviceType);
         EXPECT_EQ(0x218u, e.dwfOptions);
         EXPECT_EQ(RASNP_Ip, e.dwfNetProtocols);
         EXPECT_EQ(RASFP_Ppp, e.dwFramingProtocol);
         EXPECT_STREQ("5551000", e.szLocalPhoneNumber);
       }},
      {"control character in the entry name",
       [] {
         Answer(kNineStates);
         qz::ScopedRegKey key;
         ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
         qz::RegWriteString(key.Get(), u"Name", u"Office\r\nOther");
       },
       E_INVALIDARG,
       [](RasConnectionTest& t, CoQZRASConnection&, uint64_t) {
         const auto failure = t.CallItem();
         EXPECT_EQ(0xC000100Du, failure.code);
         EXPECT_EQ(u"Name", failure.Param(u"PARAM"));
         const auto steps = Descriptions(failure);
         ASSERT_GE(steps.size(), 3u);
         EXPECT_EQ((std::vector<std::u16string>{u"Load Dial Settings", u"Dial"}),
                   std::vector<std::u16string>(steps.end() - 2, steps.end()));
         EXPECT_FALSE(Dialled());
       }},
      {"primary DNS 10.0.0.1, script mapped",
       [] {
         qz::ScopedRegKey mapping;
         ASSERT_EQ(ERROR_SUCCESS, mapping.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping",
                                                 KEY_ALL_ACCESS));
         qz::RegWriteString(mapping.Get(), u"C", u"/srv/ventry/c");
         qz::ScopedRegKey key;
         ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
         qz::RegWriteString(key.Get(), u"Script", u"C:\\Dial\\office.scp");
         SetValue(u"Primary DNS", 0x0A000001);
         SetValue(u"Secondary WINS", 0xC0A80102);
         Answer(kNineStates);
       },
       S_OK,
       [](RasConnectionTest&, CoQZRASConnection&, uint64_t) {
         bool found = false;
         const RASENTRYA e = ReadEntry(&found);
         ASSERT_TRUE(found);
         EXPECT_EQ(0x21Cu, e.dwfOptions);
         EXPECT_STREQ("/srv/ventry/c/Dial/office.scp", e.szScript) << "recorded as mapped, never run";
         EXPECT_EQ((std::vector<int>{10, 0, 0, 1}),
                   (std::vector<int>{e.ipaddrDns.a, e.ipaddrDns.b, e.ipaddrDns.c, e.ipaddrDns.d}));
         EXPECT_EQ((std::vector<int>{192, 168, 1, 2}),
                   (std::vector<int>{e.ipaddrWinsAlt.a, e.ipaddrWinsAlt.b, e.ipaddrWinsAlt.c, e.ipaddrWinsAlt.d}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh phone book, settings and device list.
    RasDeleteEntryA(nullptr, "Office");
    qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
    WriteSettings();
    qz::ras::testing::RemoveNumber(kNumber);
    qz::ras::testing::ClearCalls();
    row.arrange();
    auto c = NewConnection();
    ASSERT_TRUE(c);
    ItemsFromNow();
    const uint64_t start = VirtualMs();
    EXPECT_EQ(row.hr, OnClock([&] { return c->Connect(); })) << std::hex << row.hr;
    const uint64_t elapsed = VirtualMs() - start;
    row.check(*this, *c, elapsed);
    EXPECT_EQ(S_OK, OnClock([&] { return c->Destroy(); }));
    qz::ras::testing::HangUpOwnLines();
    ResetEvent(state_event_);
  }
  items_from_ = 0;
  ExpectNoPasswordAnywhere();
}

TEST_F(RasConnectionTest, ASignalThatIsNotThisDialsOutcomeDoesNotEndTheWait) {
  // The first line connects, then drops: its signal stays pending on the event.
  Answer({u"0x2000"}, 0, 1, 600000);
  auto c = NewConnection();
  ASSERT_EQ(S_OK, OnClock([&] { return c->Connect(); }));
  ASSERT_TRUE(OnClock([&] { return c->CheckStatusOfConnection(); }) == S_CONNECTED);
  ASSERT_TRUE(DriveUntilDropped(c.Get()));
  EXPECT_EQ(S_DISCONNECTED, c->CheckStatusOfConnection());

  // The next dial walks slowly; meanwhile another line's drop signals too. Neither ends this wait.
  Answer(kNineStates, 2000);
  ItemsFromNow();
  std::atomic<bool> signalled{false};
  const HRESULT hr = OnClock([&] {
    return c->Connect();
  }, 500ms, [&] {
    // Once the new dial has reached state 2, a foreign outcome arrives.
    if (!signalled && Codes().size() >= 3) {
      SetEvent(state_event_);
      signalled = true;
    }
  });
  EXPECT_TRUE(signalled);
  EXPECT_EQ(S_OK, hr);
  const auto codes = Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(0x4004621Cu, codes.back()) << "the wait ended at this dial's own outcome";
  EXPECT_EQ(S_CONNECTED, c->CheckStatusOfConnection());
}

TEST_F(RasConnectionTest, HangUpPollsUntilTheLineIsGone) {
  struct Row {
    DWORD polls;  // the status poll that first finds the line gone
    uint64_t min_ms, max_ms;
    size_t warnings;
  };
  const Row rows[] = {{10, 9000, 10000, 0}, {31, 29000, 30000, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.polls);
    Answer({u"0x2000"}, 0, row.polls);
    auto c = NewConnection();
    ASSERT_EQ(S_OK, OnClock([&] { return c->Connect(); }));
    ItemsFromNow();
    const uint64_t start = VirtualMs();
    EXPECT_EQ(S_OK, OnClock([&] { return c->Disconnect(); }));
    const uint64_t elapsed = VirtualMs() - start;
    EXPECT_GE(elapsed, row.min_ms);
    EXPECT_LE(elapsed, row.max_ms);
    const auto items = Items();
    ASSERT_EQ(row.warnings, items.size());
    for (const auto& item : items) {
      EXPECT_EQ(0x80046028u, item.code);
      EXPECT_EQ(2, item.category);
      EXPECT_EQ(S_OK, item.hr);
      EXPECT_EQ(u"RasHangUp", item.contexts[0].description);
    }
    EXPECT_EQ(nullptr, c->Handle());
    const auto lines = qz::testing::RasLines();
    if (row.polls <= 30) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(1u, lines.size()) << "still going after the last poll";
      RASCONNSTATUSW status{};
      status.dwSize = sizeof(status);
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), RasGetConnectStatusW(lines[0].hrasconn, &status))
          << "gone at its 31st poll";
    }
  }
}

TEST_F(RasConnectionTest, DisconnectWithoutADialHangsUpAnotherProcessesLine) {
  RASENTRYA e{};
  e.dwSize = sizeof(e);
  std::strcpy(e.szLocalPhoneNumber, "5551000");
  std::strcpy(e.szDeviceType, "MODEM");
  std::strcpy(e.szDeviceName, "Test Modem");
  ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Office", &e, sizeof(e), nullptr, 0));
  Answer({u"0", u"0x2000"}, 0);
  qz::testing::TerminalProgram other("qzras_helper", {"stay", "Office", "agent", kPassword});
  ASSERT_TRUE(other.WaitForText("connected", 30000)) << other.screen();
  ASSERT_EQ(1u, qz::testing::RasLines().size());

  auto c = NewConnection();
  EXPECT_EQ(S_OK, OnClock([&] { return c->Disconnect(); }));
  EXPECT_TRUE(qz::testing::RasLines().empty());
  EXPECT_TRUE(other.WaitForText("gone", 30000)) << other.screen();
  EXPECT_EQ(0, other.WaitForExit(30000));
}

TEST_F(RasConnectionTest, ReleasingAConnectedObjectLeavesNoLine) {
  Answer({u"0x2000"}, 0);
  {
    auto c = NewConnection();
    ASSERT_EQ(S_OK, OnClock([&] { return c->Connect(); }));
    ASSERT_EQ(1u, qz::testing::RasLines().size());
    // Released without Disconnect or Destroy.
  }
  EXPECT_TRUE(qz::testing::RasLines().empty());
}

TEST_F(RasConnectionTest, StatusAndDescription) {
  auto c = NewConnection();
  qz::Bstr info;
  ASSERT_EQ(S_OK, c->GetConnectionInfo(&info));
  EXPECT_EQ(u"This is a RAS connection, dialed into  and using the number ", info.ToU16());
  ItemsFromNow();
  EXPECT_EQ(static_cast<HRESULT>(0x80070006), c->CheckStatusOfConnection()) << "nothing dialled";
  ASSERT_EQ(1u, Items().size());
  EXPECT_EQ(0xC0001033u, Items()[0].code);
  EXPECT_EQ(E_FAIL, Items()[0].hr);
  EXPECT_EQ(u"RasGetConnectStatus", Items()[0].contexts[0].description);

  Answer({u"0x2000"}, 0, 1, 600000);
  ASSERT_EQ(S_OK, OnClock([&] { return c->Connect(); }));
  ASSERT_EQ(S_OK, c->GetConnectionInfo(&info));
  EXPECT_EQ(u"This is a RAS connection, dialed into Office and using the number 5551000", info.ToU16());
  EXPECT_EQ(S_CONNECTED, c->CheckStatusOfConnection());
  ASSERT_TRUE(DriveUntilDropped(c.Get()));
  EXPECT_EQ(S_DISCONNECTED, c->CheckStatusOfConnection());

  // Another process (here: the layer directly) hangs the line up: the held handle is no longer valid.
  ASSERT_EQ(0u, RasHangUpW(c->Handle()));
  RASCONNSTATUSW status{};
  status.dwSize = sizeof(status);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), RasGetConnectStatusW(c->Handle(), &status));
  EXPECT_EQ(static_cast<HRESULT>(0x80070006), c->CheckStatusOfConnection());
}

TEST_F(RasConnectionTest, ANullKeyIsLoggedAndCreateFails) {
  qz::ComPtr<CoQZRASConnection> c;
  ASSERT_EQ(S_OK, CoQZRASConnection::CreateObject(&c));
  EXPECT_EQ(E_FAIL, c->Create(nullptr));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  const auto items = Items();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(0xC000100Du, items[0].code);
  EXPECT_EQ(E_INVALIDARG, items[0].hr);
  EXPECT_EQ(u"pwszRegKey", items[0].Param(u"PARAM"));
  EXPECT_EQ(IID_IQZConnection, items[0].contexts[0].iid);
}

}  // namespace
}  // namespace qzconntest
