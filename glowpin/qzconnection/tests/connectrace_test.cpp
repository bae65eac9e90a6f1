// The dial callback on the layer's thread against Connect, Disconnect and the status calls on the caller's
// threads, on the real clock with dials that walk without pauses (this program also runs under
// ThreadSanitizer).
#include "rasfixture.h"

#include "com/bstr.h"
#include "testing/wait.h"

#include <atomic>
#include <thread>

namespace qzconntest {
namespace {

class ConnectRaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
    RasConnectionTest::WriteSettings();
  }
  void TearDown() override { qz::ras::testing::HangUpOwnLines(); }

  qz::testing::ScopedFakeLogger logger_;
};

TEST_F(ConnectRaceTest, TheCallbackRacesConnectAndDisconnect) {
  qz::ComPtr<CoQZRASConnection> c;
  ASSERT_EQ(S_OK, CoQZRASConnection::CreateObject(&c));
  ASSERT_EQ(S_OK, c->Create(kKey));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Every other line drops a moment after it connected, while the other thread looks at it or hangs up.
    const DWORD drop_after_ms = round % 2 ? 1 : 0;
    RasConnectionTest::Answer(kNineStates, 0, 1, drop_after_ms);
    std::atomic<bool> connected{false};
    HRESULT connect_hr = E_UNEXPECTED;
    std::thread dialler([&] {
      connect_hr = c->Connect();
      connected = true;
    });
    std::thread watcher([&] {
      // Looks at the line between the deadline helper's pauses until Connect has returned.
      EXPECT_TRUE(qz::testing::WaitUntil(
          [&] {
            const HRESULT status = c->CheckStatusOfConnection();
            EXPECT_TRUE(status == S_CONNECTED || status == S_DISCONNECTED || status == S_OK ||
                        status == static_cast<HRESULT>(0x80070006))
                << std::hex << status;
            qz::Bstr info;
            EXPECT_EQ(S_OK, c->GetConnectionInfo(&info));
            return connected.load();
          },
          std::chrono::seconds(120)));
      EXPECT_EQ(S_OK, c->Disconnect());
    });
    dialler.join();
    watcher.join();
    if (drop_after_ms == 0) {
      EXPECT_EQ(S_OK, connect_hr);
    } else {
      // The drop may come before Connect reads the line's status.
      EXPECT_TRUE(connect_hr == S_OK || connect_hr == static_cast<HRESULT>(0x80070006)) << std::hex << connect_hr;
    }
    qz::ras::testing::WaitForOwnWalks();
  }
  EXPECT_EQ(S_OK, c->Destroy());
  c = nullptr;
  qz::ras::testing::HangUpOwnLines();
  std::vector<RASCONNW> lines(4);
  lines[0].dwSize = sizeof(RASCONNW);
  DWORD size = static_cast<DWORD>(lines.size() * sizeof(RASCONNW)), count = 0;
  EXPECT_EQ(0u, RasEnumConnectionsW(lines.data(), &size, &count));
  EXPECT_EQ(0u, count);
  for (const auto& item : logger_.Items()) {
    const auto record = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    for (const auto& [name, value] : record.params) EXPECT_EQ(std::u16string::npos, value.find(kPassword16));
  }
}

}  // namespace
}  // namespace qzconntest
