// TCP file transfer between a transmitter and a receiver on the loopback address.
#include "transvyn/testing/beamcasttesting.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"
#include "recordingtcpreceiver.h"

#include <arpa/inet.h>

namespace {

using namespace qz::testing;

class RecordingTransmitter : public qz::beam::QZFileTransmitterTCP {
 public:
  ~RecordingTransmitter() override { Stop(); }
  size_t CountOf(uint32_t code) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (uint32_t c : codes_) n += c == code ? 1 : 0;
    return n;
  }

 protected:
  void Log(const qz::beam::LogReport& report) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(report.code);
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> codes_;
};

class BeamcastTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpSite();
    source_ = RandomBytes(100000, 5);
    WriteWholeFile(DriveD() + "/media/source.bin", source_);
  }

  void Offer(RecordingTransmitter& tx) {
    ASSERT_EQ(tx.PutSourcePath(u"D:\\media\\source.bin"), S_OK);
    tx.local_address = u"127.0.0.1";
    ASSERT_EQ(tx.InitiateSocket(), S_OK);
    ASSERT_NE(tx.local_port, 0);
    ASSERT_EQ(tx.Run(), S_OK);
  }

  std::unique_ptr<RecordingTcpReceiver> Receiver(const RecordingTransmitter& tx, uint64_t size,
                                                 std::u16string destination = u"%Media%\\promo.mpg") {
    qz::beam::QZFileReceiverTCP sent(nullptr);
    sent.destination_path = std::move(destination);
    sent.file_size = size;
    sent.file_version = 3;
    sent.remote_address = u"127.0.0.1";
    sent.remote_port = tx.local_port;
    auto receiver = std::make_unique<RecordingTcpReceiver>(site_);
    EXPECT_EQ(receiver->Load(sent.Save()), S_OK);
    return receiver;
  }

  std::shared_ptr<RecordingSite> site_ = std::make_shared<RecordingSite>();
  std::vector<uint8_t> source_;
};

TEST_F(BeamcastTcp, NewReceiverSavesAs59Bytes) {
  qz::beam::QZFileReceiverTCP receiver(nullptr);
  const std::vector<uint8_t> bytes = receiver.Save();
  const std::vector<uint8_t> expected = {
      0x55, 0xAA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
  qz::beam::QZFileReceiverTCP filled(nullptr);
  filled.destination_path = u"D:\\x";
  filled.remote_address = u"host";
  filled.remote_port = 4000;
  filled.file_size = 1ull << 33;
  filled.compression_flag = true;
  qz::beam::QZFileReceiverTCP loaded(nullptr);
  ASSERT_EQ(loaded.Load(filled.Save()), S_OK);
  EXPECT_EQ(loaded.Save(), filled.Save());
  std::vector<uint8_t> with_object = bytes;
  with_object.back() = 1;
  EXPECT_EQ(loaded.Load(with_object), E_ACCESSDENIED);

  RecordingTransmitter tx;
  ASSERT_EQ(tx.PutSourcePath(u"D:\\media\\source.bin"), S_OK);
  tx.remote_address = u"127.0.0.1";
  RecordingTransmitter tx_loaded;
  ASSERT_EQ(tx_loaded.Load(tx.Save()), S_OK);
  EXPECT_EQ(tx_loaded.Save(), tx.Save());
  EXPECT_EQ(tx.FragmentCount(), 2u);
}

TEST_F(BeamcastTcp, FileArrivesInTwoChunks) {
  RecordingTransmitter tx;
  Offer(tx);
  auto receiver = Receiver(tx, source_.size());
  EXPECT_EQ(receiver->MyName(), u"QZFileReceiverTCP_promo.mpg_3");
  ASSERT_EQ(receiver->Run(), S_OK);
  EXPECT_EQ(tx.SendFragment(7), S_OK);
  EXPECT_EQ(tx.SendFragment(0), S_OK);
  EXPECT_EQ(tx.SendFragment(3), S_OK);  // past the end: nothing more to send
  tx.Stop();
  ASSERT_TRUE(WaitUntil([&] { return site_->Finished() == 1; }));
  EXPECT_EQ(ReadFile(DriveD() + "/media/promo.mpg"), source_);
  EXPECT_FALSE(std::filesystem::exists(receiver->InboundFile()));
  EXPECT_EQ(receiver->InboundFile().rfind(DriveD() + "/inbound/promo.mpg.3.", 0), 0u);
  EXPECT_EQ(receiver->CountOf(0x3025), 1u);
  // The records name the file where it lies, as the multicast receiver's do, not the Windows form sent.
  EXPECT_EQ(receiver->CountOf(0x3039), 1u);
  for (const auto& report : receiver->Reports()) {
    if (report.code != 0x3025 && report.code != 0x3039) continue;
    ASSERT_FALSE(report.params.empty());
    EXPECT_EQ(report.params[0].first, u"Filename");
    EXPECT_EQ(qz::ToUtf8(report.params[0].second), DriveD() + "/media/promo.mpg");
  }
  // The name the command was registered with, though the path's symbol was expanded since.
  EXPECT_EQ(site_->finished, std::vector<std::u16string>{u"QZFileReceiverTCP_promo.mpg_3"});
}

TEST_F(BeamcastTcp, StreamOfTheWrongLengthIsDeleted) {
  struct Case {
    const char* what;
    uint64_t told;  // the size the receiver expects of a 100,000-byte stream
  };
  const Case cases[] = {{"short stream", 100010}, {"long stream", 99990}, {"much longer stream", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_ = std::make_shared<RecordingSite>();
    RecordingTransmitter tx;
    Offer(tx);
    auto receiver = Receiver(tx, c.told, u"D:\\media\\wrong.bin");
    ASSERT_EQ(receiver->Run(), S_OK);
    tx.SendFragment(0);
    tx.SendFragment(1);
    tx.Stop();
    ASSERT_TRUE(WaitUntil([&] { return site_->Finished() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(receiver->InboundFile()));
    EXPECT_FALSE(std::filesystem::exists(DriveD() + "/media/wrong.bin"));
    EXPECT_EQ(receiver->CountOf(0x3025), 0u);
  }
}

TEST_F(BeamcastTcp, TransmitterRefusesAStranger) {
  RecordingTransmitter tx;
  tx.remote_address = u"127.0.0.2";
  Offer(tx);
  // A connection from elsewhere is closed and the window stays open.
  int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(tx.local_port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  char byte = 0;
  EXPECT_EQ(recv(stranger, &byte, 1, 0), 0);  // closed by the transmitter
  close(stranger);
  EXPECT_EQ(tx.CountOf(qz::beam::kSenderNotAllowed), 1u);

  auto receiver = Receiver(tx, source_.size());
  receiver->local_address = u"127.0.0.2";
  ASSERT_EQ(receiver->Run(), S_OK);
  EXPECT_EQ(tx.SendFragment(0), S_OK);
  EXPECT_EQ(tx.SendFragment(1), S_OK);
  tx.Stop();
  ASSERT_TRUE(WaitUntil([&] { return site_->Finished() == 1; }));
  EXPECT_EQ(ReadFile(DriveD() + "/media/promo.mpg"), source_);
}

TEST_F(BeamcastTcp, ReceiverConnectsOnlyToAnAllowedSender) {
  SetUpSite("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
            "\"AllowedSenders\"=hex(7):31,00,30,00,2e,00,30,00,2e,00,30,00,2e,00,30,00,2f,00,38,00,00,00,00,00\n");
  RecordingTransmitter tx;
  tx.accept_window_ms = 500;
  Offer(tx);
  auto receiver = Receiver(tx, source_.size());
  ASSERT_EQ(receiver->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return site_->Finished() == 1; }));
  EXPECT_EQ(receiver->CountOf(qz::beam::kSenderNotAllowed), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(DriveD() + "/inbound"));
  // The transmitter saw nobody: its waiting send fails once the window closes.
  EXPECT_TRUE(FAILED(tx.SendFragment(0)));
}

TEST_F(BeamcastTcp, SlowReaderGetsEveryByteOfPartialSends) {
  const std::vector<uint8_t> big = RandomBytes(4 << 20, 8);
  WriteWholeFile(DriveD() + "/media/big.bin", big);
  RecordingTransmitter tx;
  tx.socket_buffer = 4096;
  ASSERT_EQ(tx.PutSourcePath(u"D:\\media\\big.bin"), S_OK);
  tx.local_address = u"127.0.0.1";
  ASSERT_EQ(tx.InitiateSocket(), S_OK);
  ASSERT_EQ(tx.Run(), S_OK);
  int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(tx.local_port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::vector<uint8_t> got;
  std::thread slow([&] {
    uint8_t chunk[2048];
    for (;;) {
      const ssize_t n = recv(reader, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
      if (got.size() % (64 * 1024) < 2048) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (uint32_t n = 0; n < tx.FragmentCount(); ++n) ASSERT_EQ(tx.SendFragment(n), S_OK);
  tx.Stop();
  slow.join();
  close(reader);
  EXPECT_EQ(got, big);
  EXPECT_GT(tx.partial_sends(), 0);
}

TEST_F(BeamcastTcp, StopDuringTheTransferDeletesTheShortFile) {
  RecordingTransmitter tx;
  Offer(tx);
  auto receiver = Receiver(tx, source_.size());
  ASSERT_EQ(receiver->Run(), S_OK);
  ASSERT_EQ(tx.SendFragment(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return receiver->BytesReceived() == 65536; }));
  receiver->Stop();
  EXPECT_TRUE(receiver->Ended());
  EXPECT_EQ(site_->Finished(), 1u);
  EXPECT_FALSE(std::filesystem::exists(receiver->InboundFile()));
  EXPECT_FALSE(std::filesystem::exists(DriveD() + "/media/promo.mpg"));
}

TEST_F(BeamcastTcp, UnsafeDestinationsEndWithNotification) {
  const std::u16string cases[] = {u"D:\\media\\..\\..\\x", u"/etc/x", u"D:\\media\\..", u"%Nowhere%\\x"};
  for (const auto& destination : cases) {
    SCOPED_TRACE(qz::ToUtf8(destination));
    site_ = std::make_shared<RecordingSite>();
    RecordingTransmitter tx;
    tx.accept_window_ms = 200;
    Offer(tx);
    auto receiver = Receiver(tx, source_.size(), destination);
    ASSERT_EQ(receiver->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return site_->Finished() == 1; }));
    EXPECT_EQ(receiver->CountOf(qz::beam::kPathOutsideRoot) + receiver->CountOf(0xC0003027), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(DriveD() + "/inbound"));
  }
}

}  // namespace
