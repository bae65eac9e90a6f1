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

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

}  // namespace
