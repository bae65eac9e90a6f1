// The dial-up layer: the size and buffer protocols of its calls, the phone book, dials walked on the virtual
// clock with their notifications, hang-ups counted in status polls, and lines shared between processes.
#include "ras/ras.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "testing/program.h"
#include "testing/wait.h"
#include "base/statefiles.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qz::ras::testing::Outcome;
using namespace std::chrono_literals;

// Every notification a dial made, in order.
struct Notification {
  HRASCONN line;
  UINT message;
  RASCONNSTATE state;
  DWORD error;
};
std::mutex g_mutex;
std::vector<Notification> g_notes;  // guarded by g_mutex

void Note(HRASCONN line, UINT message, RASCONNSTATE state, DWORD error, DWORD) {
  std::lock_guard guard(g_mutex);
  g_notes.push_back({line, message, state, error});
}

std::vector<Notification> Notes() {
  std::lock_guard guard(g_mutex);
  return g_notes;
}

class RasLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard guard(g_mutex);
    g_notes.clear();
  }
  void TearDown() override { qz::ras::testing::HangUpOwnLines(); }

  // Writes the entry "Office" for the number on the first modem.
  static void WriteEntry(const char* number) {
    RASENTRYA e{};
    e.dwSize = sizeof(e);
    e.dwfOptions = RASEO_IpHeaderCompression;
    std::strcpy(e.szLocalPhoneNumber, number);
    std::strcpy(e.szDeviceType, "MODEM");
    std::strcpy(e.szDeviceName, "Test Modem");
    ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Office", &e, sizeof(e), nullptr, 0));
  }

  static DWORD Dial(HRASCONN* line, const char* user = "agent", const char* password = "secret") {
    RASDIALPARAMSA p{};
    p.dwSize = sizeof(p);
    std::strcpy(p.szEntryName, "Office");
    std::strcpy(p.szUserName, user);
    std::strcpy(p.szPassword, password);
    return RasDialA(nullptr, nullptr, &p, 1, reinterpret_cast<LPVOID>(&Note), line);
  }

  static DWORD Status(HRASCONN line, RASCONNSTATUSW* status) {
    *status = {};
    status->dwSize = sizeof(*status);
    return RasGetConnectStatusW(line, status);
  }

  static std::vector<RASCONNW> Lines() {
    std::vector<RASCONNW> lines(1);
    lines[0].dwSize = sizeof(RASCONNW);
    DWORD size = sizeof(RASCONNW), count = 0;
    DWORD rc = RasEnumConnectionsW(lines.data(), &size, &count);
    if (rc == ERROR_BUFFER_TOO_SMALL) {
      lines.assign(size / sizeof(RASCONNW), RASCONNW{});
      lines[0].dwSize = sizeof(RASCONNW);
      rc = RasEnumConnectionsW(lines.data(), &size, &count);
    }
    EXPECT_EQ(0u, rc);
    lines.resize(count);
    return lines;
  }
};

TEST_F(RasLayerTest, DevicesFollowTheSizeProtocol) {
  DWORD size = 1234, count = 99;
  EXPECT_EQ(0u, RasEnumDevicesA(nullptr, &size, &count)) << "no device: nothing to fetch";
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, count);

  qz::ras::testing::SetDevices({u"ISDN|Line Card", u"MODEM|Test Modem", u"broken entry"});
  size = 0;
  EXPECT_EQ(ERROR_BUFFER_TOO_SMALL, RasEnumDevicesA(nullptr, &size, &count));
  EXPECT_EQ(2 * sizeof(RASDEVINFOA), size);
  EXPECT_EQ(2u, count);

  std::vector<RASDEVINFOA> devices(2);
  devices[0].dwSize = sizeof(RASDEVINFOA) + 4;
  EXPECT_EQ(ERROR_INVALID_SIZE, RasEnumDevicesA(devices.data(), &size, &count));
  devices[0].dwSize = sizeof(RASDEVINFOA);
  ASSERT_EQ(0u, RasEnumDevicesA(devices.data(), &size, &count));
  EXPECT_STREQ("ISDN", devices[0].szDeviceType);
  EXPECT_STREQ("Line Card", devices[0].szDeviceName);
  EXPECT_STREQ("MODEM", devices[1].szDeviceType);
  EXPECT_STREQ("Test Modem", devices[1].szDeviceName);
  EXPECT_EQ(152u, sizeof(RASDEVINFOA));
}

TEST_F(RasLayerTest, ErrorTextsForTheKnownNumbersOnly) {
  for (UINT code : {6u, 603u, 632u, 676u, 678u, 680u, 691u, 718u}) {
    WCHAR text[128] = {};
    EXPECT_EQ(0u, RasGetErrorStringW(code, text, 128)) << code;
    EXPECT_NE(u'\0', text[0]) << code;
    WCHAR tiny[4];
    EXPECT_EQ(ERROR_BUFFER_TOO_SMALL, RasGetErrorStringW(code, tiny, 4)) << code;
  }
  WCHAR text[128] = {};
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RasGetErrorStringW(999, text, 128));
}

TEST_F(RasLayerTest, EntriesAreKeptByNameWithTheirSizeChecked) {
  RASENTRYA e{};
  e.dwSize = sizeof(e) - 1;
  EXPECT_EQ(ERROR_INVALID_SIZE, RasSetEntryPropertiesA(nullptr, "Office", &e, sizeof(e), nullptr, 0));
  e.dwSize = sizeof(e);
  EXPECT_EQ(ERROR_INVALID_NAME, RasSetEntryPropertiesA(nullptr, "Bad\nName", &e, sizeof(e), nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_NAME, RasSetEntryPropertiesA(nullptr, std::string(257, 'x').c_str(), &e, sizeof(e),
                                                       nullptr, 0));
  e.dwfOptions = 0x21C;
  e.ipaddrDns = {10, 0, 0, 1};
  std::strcpy(e.szLocalPhoneNumber, "5551000");
  std::strcpy(e.szScript, "/srv/ventry/c/dial.scp");
  std::strcpy(e.szDeviceType, "MODEM");
  std::strcpy(e.szDeviceName, "Test Modem");
  ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Office", &e, sizeof(e), nullptr, 0));

  RASENTRYA back{};
  back.dwSize = sizeof(back);
  DWORD size = sizeof(back);
  EXPECT_EQ(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, RasGetEntryPropertiesA(nullptr, "Home", &back, &size, nullptr, nullptr));
  ASSERT_EQ(0u, RasGetEntryPropertiesA(nullptr, "office", &back, &size, nullptr, nullptr)) << "names ignore case";
  EXPECT_EQ(0x21Cu, back.dwfOptions);
  EXPECT_EQ(10, back.ipaddrDns.a);
  EXPECT_EQ(1, back.ipaddrDns.d);
  EXPECT_STREQ("5551000", back.szLocalPhoneNumber);
  EXPECT_STREQ("/srv/ventry/c/dial.scp", back.szScript);
  EXPECT_STREQ("Test Modem", back.szDeviceName);
}

// Advances the virtual clock whenever a thread waits on it, until done() holds.
bool DriveUntil(qz::VirtualClock& clock, const std::function<bool()>& done, std::chrono::milliseconds step) {
  return qz::testing::WaitUntil([&] {
    if (done()) return true;
    if (clock.WaitForTimedWaiters(1, 20ms)) clock.Advance(step);
    return done();
  });
}

TEST_F(RasLayerTest, DialsWalkTheirNumbersStatesOnTheClock) {
  struct Row {
    const char* what;
    Outcome outcome;
    const char* user;
    std::vector<std::pair<RASCONNSTATE, DWORD>> notes;
  };
  const Row rows[] = {
      {"answered", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x12", u"0x2000"}}, "agent",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {14, 0}, {18, 0}, {0x2000, 0}}},
      {"busy", {.states = {u"0", u"1", u"2:676", u"3"}}, "agent", {{0, 0}, {1, 0}, {2, 676}}},
      {"wrong user", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"}, .user = u"agent"}, "other",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 691}}},
      {"wrong password",
       {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"0x2000"}, .user = u"agent", .password = u"other"},
       "agent",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 691}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    qz::VirtualClock clock;
    qz::ScopedTimeSource source(clock);
    WriteEntry("5551000");
    qz::ras::testing::SetNumber(u"5551000", row.outcome);
    HRASCONN line = nullptr;
    ASSERT_EQ(0u, Dial(&line, row.user));
    ASSERT_NE(nullptr, line);
    ASSERT_TRUE(DriveUntil(clock, [&] { return Notes().size() >= row.notes.size(); }, 200ms));
    qz::ras::testing::WaitForOwnWalks();
    const auto notes = Notes();
    ASSERT_EQ(row.notes.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(line, notes[i].line);
      EXPECT_EQ(WM_RASDIALEVENT, notes[i].message);
      EXPECT_EQ(row.notes[i].first, notes[i].state) << i;
      EXPECT_EQ(row.notes[i].second, notes[i].error) << i;
    }
    RASCONNSTATUSW status;
    ASSERT_EQ(0u, Status(line, &status));
    EXPECT_EQ(row.notes.back().first, status.rasconnstate);
    EXPECT_EQ(row.notes.back().second, status.dwError);
    EXPECT_EQ(u"Test Modem", std::u16string(status.szDeviceName));
    qz::ras::testing::HangUpOwnLines();
  }
}

TEST_F(RasLayerTest, AnUnknownNumberRingsUnansweredAndAConnectedLineMayDrop) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  WriteEntry("5559999");
  HRASCONN line = nullptr;
  ASSERT_EQ(0u, Dial(&line));
  ASSERT_TRUE(DriveUntil(clock, [&] { return Notes().size() >= 3; }, 200ms));
  qz::ras::testing::WaitForOwnWalks();
  EXPECT_EQ(3u, Notes().size());
  RASCONNSTATUSW status;
  ASSERT_EQ(0u, Status(line, &status));
  EXPECT_EQ(RASCS_ConnectDevice, status.rasconnstate);
  EXPECT_EQ(0u, status.dwError);
  qz::ras::testing::HangUpOwnLines();

  SetUp();
  WriteEntry("5551000");
  qz::ras::testing::SetNumber(u"5551000", {.states = {u"0x2000"}, .step_ms = 0, .drop_after_ms = 5000});
  ASSERT_EQ(0u, Dial(&line));
  ASSERT_TRUE(DriveUntil(clock, [&] { return Notes().size() >= 1; }, 1s));
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  clock.Advance(4900ms);
  EXPECT_EQ(1u, Notes().size()) << "still up before its time";
  ASSERT_TRUE(DriveUntil(clock, [&] { return Notes().size() >= 2; }, 100ms));
  EXPECT_EQ(RASCS_Disconnected, Notes()[1].state);
  ASSERT_EQ(0u, Status(line, &status));
  EXPECT_EQ(RASCS_Disconnected, status.rasconnstate);
  EXPECT_EQ(1u, Lines().size()) << "a dropped line stays listed until it is hung up";
}

TEST_F(RasLayerTest, AHungUpLineIsGoneAtItsNumbersPoll) {
  WriteEntry("5551000");
  qz::ras::testing::SetNumber(u"5551000", {.states = {u"0x2000"}, .step_ms = 0, .hang_up_polls = 3});
  HRASCONN line = nullptr;
  ASSERT_EQ(0u, Dial(&line));
  qz::ras::testing::WaitForOwnWalks();
  ASSERT_EQ(1u, Lines().size());
  EXPECT_EQ(line, Lines()[0].hrasconn);
  EXPECT_EQ(u"Office", std::u16string(Lines()[0].szEntryName));

  ASSERT_EQ(0u, RasHangUpW(line));
  RASCONNSTATUSW status;
  EXPECT_EQ(0u, Status(line, &status)) << "poll 1";
  EXPECT_EQ(0u, Status(line, &status)) << "poll 2";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), Status(line, &status)) << "poll 3";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), Status(line, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), RasHangUpW(line));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), Status(nullptr, &status));
  status.dwSize = 12;
  EXPECT_EQ(ERROR_INVALID_SIZE, RasGetConnectStatusW(line, &status));
}

TEST_F(RasLayerTest, TheLineListFollowsTheSizeProtocol) {
  RASCONNW one{};
  one.dwSize = sizeof(one);
  DWORD size = sizeof(one), count = 7;
  EXPECT_EQ(0u, RasEnumConnectionsW(&one, &size, &count));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, count);

  WriteEntry("5551000");
  qz::ras::testing::SetNumber(u"5551000", {.states = {u"0x2000"}, .step_ms = 0});
  HRASCONN first = nullptr, second = nullptr;
  ASSERT_EQ(0u, Dial(&first));
  ASSERT_EQ(0u, Dial(&second));
  EXPECT_NE(first, second);
  size = sizeof(one);
  EXPECT_EQ(ERROR_BUFFER_TOO_SMALL, RasEnumConnectionsW(&one, &size, &count));
  EXPECT_EQ(2 * sizeof(RASCONNW), size);
  EXPECT_EQ(2u, count);
  one.dwSize = sizeof(one) - 8;
  EXPECT_EQ(ERROR_INVALID_SIZE, RasEnumConnectionsW(&one, &size, &count));
  const auto lines = Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(first, lines[0].hrasconn);
  EXPECT_EQ(second, lines[1].hrasconn);
}

TEST_F(RasLayerTest, LinesAreSharedBetweenProcessesAndEndWithTheirProcess) {
  WriteEntry("5551000");
  qz::ras::testing::SetNumber(u"5551000", {.states = {u"0", u"0x2000"}, .step_ms = 0});

  auto left = qz::testing::RunProgram("qzras_helper", {"leave", "Office", "agent", "secret"});
  ASSERT_EQ(0, left.status) << left.output;
  EXPECT_NE(std::string::npos, left.output.find("connected"));
  EXPECT_TRUE(Lines().empty()) << "the line of an ended process is gone";

  qz::testing::TerminalProgram stay("qzras_helper", {"stay", "Office", "agent", "secret"});
  ASSERT_TRUE(stay.WaitForText("connected", 30000)) << stay.screen();
  const auto lines = Lines();
  ASSERT_EQ(1u, lines.size());
  RASCONNSTATUSW status;
  ASSERT_EQ(0u, Status(lines[0].hrasconn, &status));
  EXPECT_EQ(RASCS_Connected, status.rasconnstate);
  ASSERT_EQ(0u, RasHangUpW(lines[0].hrasconn));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), Status(lines[0].hrasconn, &status));
  EXPECT_TRUE(stay.WaitForText("gone", 30000)) << stay.screen();
  EXPECT_EQ(0, stay.WaitForExit(30000));
}

TEST_F(RasLayerTest, NoPasswordReachesTheStoreOrTheCallRecord) {
  WriteEntry("5551000");
  qz::ras::testing::SetNumber(u"5551000", {.states = {u"0x2000"}, .step_ms = 0, .password = u"Pw-7731-secret"});
  HRASCONN line = nullptr;
  ASSERT_EQ(0u, Dial(&line, "agent", "Pw-7731-secret"));
  qz::ras::testing::WaitForOwnWalks();
  EXPECT_EQ(RASCS_Connected, Notes().back().state);
  for (const auto& call : qz::ras::testing::Calls()) {
    EXPECT_EQ(std::string::npos, call.detail.find("Pw-7731")) << call.function;
  }
  const auto calls = qz::ras::testing::Calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.function == "RasDialA"; }));
  for (const char* file : {"/ras/ras.db", "/ras/ras.db-wal"}) {
    const std::string bytes = qz::testing::ReadWholeFile(qz::StateDirectory() + file);
    EXPECT_EQ(std::string::npos, bytes.find("Pw-7731")) << file;
  }
}

}  // namespace
