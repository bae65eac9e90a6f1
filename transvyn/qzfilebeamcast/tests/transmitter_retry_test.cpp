// The transmitter's read retry: a source on a share that drops its connection is closed, waited for on the
// time source and reopened, within the ReadFileRetry settings; other read errors fail at once.
#include "base/clock.h"
#include "transvyn/testing/beamcasttesting.h"
#include "qzfilebeamcast/qzfragments.h"

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <deque>
#include <thread>

namespace {

using namespace qz::testing;

// A transmitter whose reads first fail with the errno values of `failures`, one per read, then read the file.
class FlakyShareTransmitter : public qz::beam::QZFileTransmitter {
 public:
  std::deque<int> failures;
  std::atomic<int> reads{0};

 protected:
  int ReadAt(int fd, uint8_t* data, size_t size, off_t offset, size_t* got) override {
    ++reads;
    if (!failures.empty()) {
      const int failure = failures.front();
      failures.pop_front();
      return failure;
    }
    return QZFileTransmitter::ReadAt(fd, data, size, offset, got);
  }
};

class TransmitterReadRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpSite();
    file_ = RandomBytes(2500, 5);
    WriteWholeFile(DriveD() + "/media/share.bin", file_);
    catcher_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    at_.sin_family = AF_INET;
    at_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(catcher_, reinterpret_cast<sockaddr*>(&at_), sizeof at_), 0);
    socklen_t size = sizeof at_;
    getsockname(catcher_, reinterpret_cast<sockaddr*>(&at_), &size);
  }
  void TearDown() override {
    close(catcher_);
    qz::testing::LoadRegistry(std::string("[-") + kRetryKey + "]\n");
  }

  static constexpr char kRetryKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\Sendbay\\ReadFileRetry";
  static void Settings(DWORD max_retries, DWORD delay_ms) {
    qz::testing::LoadRegistry(std::string("[") + kRetryKey + "]\n" +
                              "\"MaxRetries\"=dword:" + Dword(max_retries) + "\n" +
                              "\"RetryDelay\"=dword:" + Dword(delay_ms) + "\n");
  }
  static std::string Dword(DWORD value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
  }
  void Start(FlakyShareTransmitter& tx) {
    tx.local_address.SetAddress(u"127.0.0.1");
    tx.remote_address.SetAddress(u"127.0.0.1");
    tx.remote_address.SetPort(ntohs(at_.sin_port));
    tx.source_path = u"D:\\media\\share.bin";
    tx.fragment_size = 1024;
    ASSERT_EQ(tx.Run(), S_OK);
    uint32_t count = 0;
    ASSERT_EQ(tx.GetFragmentCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
  }
  // The payload of the next datagram the catcher gets (empty when none comes within 5 s).
  std::vector<uint8_t> NextPayload() {
    uint8_t datagram[2048];
    pollfd ready{catcher_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return {};
    const ssize_t got = recv(catcher_, datagram, sizeof datagram, 0);
    if (got < 16) return {};
    return std::vector<uint8_t>(datagram + 16, datagram + got);
  }

  std::vector<uint8_t> file_;
  int catcher_ = -1;
  sockaddr_in at_{};
};

TEST_F(TransmitterReadRetry, NetworkErrorsAreRetriedWithinMaxRetries) {
  constexpr HRESULT kDisconnected = HRESULT_FROM_WIN32(ERROR_VC_DISCONNECTED);
  constexpr HRESULT kNetError = HRESULT_FROM_WIN32(ERROR_UNEXP_NET_ERR);
  struct Case {
    const char* what;
    DWORD max_retries;
    std::deque<int> failures;
    HRESULT expected;
    bool retry_report;  // "Retrying reading fragment from file"
    int reads;
  };
  const Case cases[] = {
      {"connection reset once", 10, {ECONNRESET}, S_OK, false, 2},
      {"stale handle, then reset", 10, {ESTALE, ECONNRESET}, S_OK, false, 3},
      {"no retries allowed", 0, {ECONNRESET}, kDisconnected, true, 1},
      // Each reopen takes two counts: 4 allow two reopens, 5 allow three.
      {"share gone, 4 counts", 4, {ESTALE, ESTALE, ESTALE, ESTALE, ESTALE, ESTALE}, kNetError, true, 3},
      {"share gone, 5 counts", 5, {ESTALE, ESTALE, ESTALE, ESTALE, ESTALE, ESTALE}, kNetError, true, 4},
      {"recovers on the last count", 5, {ESTALE, ESTALE, ESTALE}, S_OK, false, 4},
      {"an error of the disk is not retried", 10, {EIO}, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.max_retries, 0);
    FlakyShareTransmitter tx;
    EXPECT_EQ(tx.MaxRetries(), c.max_retries);
    EXPECT_EQ(tx.RetryDelay(), 0u);
    Start(tx);
    tx.failures = c.failures;
    EXPECT_EQ(tx.SendFragment(1), c.expected);
    EXPECT_EQ(tx.reads.load(), c.reads);
    const qz::beam::LogReport& report = tx.ReadFailure();
    if (c.retry_report) {
      EXPECT_EQ(report.code, 0xC000307Fu);
      EXPECT_EQ(report.hr, c.expected);
      EXPECT_EQ(report.text, u"Retrying reading fragment from file");
      ASSERT_EQ(report.params.size(), 1u);
      EXPECT_EQ(report.params[0].second, u"D:\\media\\share.bin");
    } else {
      EXPECT_EQ(report.code, 0u);
    }
    if (c.expected == S_OK) {
      EXPECT_EQ(NextPayload(), std::vector<uint8_t>(file_.begin() + 1024, file_.begin() + 2048));
    }
    // The next fragment reads as usual (the file is open again after a successful reopen).
    if (c.expected == S_OK) {
      EXPECT_EQ(tx.SendFragment(2), S_OK);
      EXPECT_EQ(NextPayload(), std::vector<uint8_t>(file_.begin() + 2048, file_.end()));
    }
    tx.Stop();
  }
}

TEST_F(TransmitterReadRetry, DefaultsWithoutTheKey) {
  FlakyShareTransmitter tx;
  EXPECT_EQ(tx.MaxRetries(), 10u);
  EXPECT_EQ(tx.RetryDelay(), 500u);
}

// The wait between closing and reopening runs on the time source: an hour's RetryDelay passes when the
// virtual clock is moved by an hour, and not before.
TEST_F(TransmitterReadRetry, TheWaitBeforeTheReopenRunsOnTheTimeSource) {
  Settings(10, 3600000);
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  FlakyShareTransmitter tx;
  Start(tx);
  tx.failures = {ECONNRESET};
  std::atomic<bool> done{false};
  HRESULT result = E_FAIL;
  std::thread sender([&] {
    result = tx.SendFragment(0);
    done = true;
  });
  ASSERT_TRUE(clock.WaitForTimedWaiters(1)) << "the transmitter is not waiting to reopen";
  clock.Advance(std::chrono::milliseconds(3600000 - 1));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(tx.reads.load(), 1);
  clock.Advance(std::chrono::milliseconds(1));
  sender.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(tx.reads.load(), 2);
  EXPECT_EQ(NextPayload(), std::vector<uint8_t>(file_.begin(), file_.begin() + 1024));
  tx.Stop();
}

}  // namespace
