// Whole transfers over real multicast, inside a network namespace the test makes (loopback only).
#include "beamcasttesting.h"

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>

extern char** environ;

namespace {

using namespace beamtest;

constexpr size_t kFileSize = 5 * 1024 * 1024 + 123;
constexpr uint32_t kFragments = (kFileSize + 1023) / 1024;

std::vector<uint32_t> Skipped() {
  std::vector<uint32_t> skipped;
  for (uint32_t n = 5; n < kFragments; n += 97) skipped.push_back(n);
  skipped.push_back(kFragments - 1);
  return skipped;
}

std::vector<uint32_t> Without(const std::vector<uint32_t>& all, const std::vector<uint32_t>& skip) {
  std::vector<uint32_t> out;
  std::set<uint32_t> drop(skip.begin(), skip.end());
  for (uint32_t n : all) {
    if (!drop.count(n)) out.push_back(n);
  }
  return out;
}

class BeamcastNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAM_REQUIRE_PRIVATE_NETWORK();
    SetUpSite();
    source_ = RandomBytes(kFileSize, 42);
    WriteFile(DriveD() + "/media/source.bin", source_);
    transmitter_.source_path = u"D:\\media\\source.bin";
    transmitter_.fragment_size = 1024;
    transmitter_.transmission_id = 5;
    AimTransmitter(transmitter_);
    ASSERT_EQ(transmitter_.Run(), S_OK);
    uint32_t count = 0;
    ASSERT_EQ(transmitter_.GetFragmentCount(&count), S_OK);
    ASSERT_EQ(count, kFragments);
  }

  // The receiver as the command channel delivers it: made from its persisted bytes.
  std::unique_ptr<RecordingReceiver> DeliveredReceiver(const std::u16string& destination, uint64_t size,
                                                       const std::u16string& arrival = {}) {
    qzbeam::QZFileReceiver sent(nullptr);
    AimReceiver(sent);
    sent.destination_path = destination;
    sent.file_size = size;
    sent.fragment_size = 1024;
    sent.transmission_id = 5;
    sent.file_version = 3;
    sent.arrival_command = arrival;
    auto receiver = std::make_unique<RecordingReceiver>(site_);
    EXPECT_EQ(receiver->Load(sent.Save()), S_OK);
    return receiver;
  }

  std::shared_ptr<RecordingSite> site_ = std::make_shared<RecordingSite>();
  qzbeam::QZFileTransmitter transmitter_;
  std::vector<uint8_t> source_;
};

TEST_F(BeamcastNetwork, FileArrivesOverTwoPasses) {
  auto db = SetUpSiteDatabase();
  db->ExecuteText(u"INSERT INTO pending_request (file_name) VALUES ('arrived.bin.3'), ('other.bin')");
  site_->use_database = true;
  auto receiver = DeliveredReceiver(u"%Media%\\arrived.bin", kFileSize,
                                    u"exec usp_file_arrived '%file%', 'two passes'");
  ASSERT_EQ(receiver->Run(), S_OK);
  const std::vector<uint32_t> skipped = Skipped();
  SendFragments(transmitter_, Without(AllFragments(kFragments), skipped));
  // Later passes send everything; the receiver takes only what it misses.
  for (int pass = 2; pass <= 6 && !receiver->CompletionStarted(); ++pass) {
    SendFragments(transmitter_, AllFragments(kFragments));
    WaitFor([&] { return receiver->CompletionStarted(); }, 5000);
  }
  ASSERT_TRUE(WaitFor([&] { return site_->Finished() == 1; }));
  EXPECT_EQ(ReadFile(DriveD() + "/media/arrived.bin"), source_);
  const std::vector<uint32_t> listed = ListedMissing(receiver->InterimListPath(1), kFragments);
  EXPECT_TRUE(std::includes(listed.begin(), listed.end(), skipped.begin(), skipped.end()));
  EXPECT_LT(listed.size(), skipped.size() + kFragments / 10);
  EXPECT_FALSE(std::filesystem::exists(receiver->FragmentListPath()));
  EXPECT_FALSE(std::filesystem::exists(receiver->InboundFile()));
  EXPECT_EQ(site_->finished, std::vector<std::u16string>{u"QZFileReceiver_arrived.bin_3"});
  EXPECT_EQ(site_->deleted, std::vector<std::u16string>{u"arrived.bin.3"});
  EXPECT_EQ(receiver->CountOf(0x3025), 1u);
  receiver->Stop();
  EXPECT_EQ(site_->Finished(), 1u);
  // The site database: the request cleared, the arrival recorded with the path as the database keeps it.
  auto pending = db->ExecuteText(u"SELECT file_name FROM pending_request").sets.at(0).rows;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0][0].AsText(), u"other.bin");
  auto arrivals = db->ExecuteText(u"SELECT file_path, note FROM file_arrival").sets.at(0).rows;
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0][0].AsText(), u"D:\\media\\arrived.bin");
  EXPECT_EQ(arrivals[0][1].AsText(), u"two passes");
}

TEST_F(BeamcastNetwork, CompressedFileIsDecompressedIntoPlace) {
  const std::string packed = DriveD() + "/media/packed.gz";
  gzFile out = gzopen(packed.c_str(), "wb");
  gzwrite(out, source_.data(), static_cast<unsigned>(source_.size()));
  gzclose(out);
  const uint64_t packed_size = std::filesystem::file_size(packed);
  qzbeam::QZFileTransmitter transmitter;
  transmitter.source_path = u"D:\\media\\packed.gz";
  transmitter.fragment_size = 1024;
  transmitter.transmission_id = 5;
  AimTransmitter(transmitter);
  ASSERT_EQ(transmitter.Run(), S_OK);
  uint32_t count = 0;
  ASSERT_EQ(transmitter.GetFragmentCount(&count), S_OK);

  qzbeam::QZFileReceiver sent(nullptr);
  AimReceiver(sent);
  sent.destination_path = u"D:\\media\\unpacked.bin";
  sent.file_size = packed_size;
  sent.fragment_size = 1024;
  sent.transmission_id = 5;
  sent.compression_flag = true;
  RecordingReceiver receiver(site_);
  ASSERT_EQ(receiver.Load(sent.Save()), S_OK);
  ASSERT_EQ(receiver.Run(), S_OK);
  for (int pass = 1; pass <= 5 && !receiver.CompletionStarted(); ++pass) {
    SendFragments(transmitter, AllFragments(count));
    WaitFor([&] { return receiver.CompletionStarted(); }, 5000);
  }
  ASSERT_TRUE(WaitFor([&] { return site_->Finished() == 1; }));
  EXPECT_EQ(ReadFile(DriveD() + "/media/unpacked.bin"), source_);
  EXPECT_FALSE(std::filesystem::exists(receiver.InboundFile()));
  transmitter.Stop();
}

TEST_F(BeamcastNetwork, StopMidTransferKeepsTheListAndReportsIt) {
  auto db = SetUpSiteDatabase();
  site_->use_database = true;
  auto receiver = DeliveredReceiver(u"D:\\media\\half.bin", kFileSize);
  ASSERT_EQ(receiver->Run(), S_OK);
  std::vector<uint32_t> first_half(AllFragments(kFragments / 2));
  SendFragments(transmitter_, first_half);
  ASSERT_TRUE(WaitFor([&] { return receiver->MissingFragments().size() <= kFragments - kFragments / 2 + 64; }));
  receiver->Stop();
  EXPECT_TRUE(site_->finished.empty());  // the service that stops a command needs no word back
  ASSERT_EQ(site_->packet_bitmasks.size(), 1u);
  EXPECT_EQ(site_->packet_files, std::vector<std::u16string>{u"half.bin.3"});
  std::vector<uint8_t> listed;
  ASSERT_EQ(qzbeam::ReadCompoundFile(receiver->FragmentListPath(), u"Frags", &listed), S_OK);
  EXPECT_EQ(listed, site_->packet_bitmasks[0]);
  auto kept = db->ExecuteText(u"SELECT file_name, version_no, tx_id, bitmask FROM packet_data").sets.at(0).rows;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0][0].AsText(), u"half.bin.3");
  EXPECT_EQ(kept[0][1].AsInteger(), 3);
  EXPECT_EQ(kept[0][2].AsInteger(), 5);
  EXPECT_EQ(kept[0][3].AsBlob(), listed);
  const std::vector<uint32_t> missing = ListedMissing(receiver->FragmentListPath(), kFragments);
  EXPECT_EQ(missing, receiver->MissingFragments());
  const std::vector<uint32_t> all = AllFragments(kFragments);
  EXPECT_TRUE(std::includes(missing.begin(), missing.end(), all.begin() + kFragments / 2, all.end()));
  // What the list marks present is on disk.
  const std::vector<uint8_t> inbound = ReadFile(receiver->InboundFile());
  ASSERT_EQ(inbound.size(), source_.size());
  std::set<uint32_t> absent(missing.begin(), missing.end());
  for (uint32_t n = 0; n < kFragments; ++n) {
    if (absent.count(n)) continue;
    const size_t from = n * 1024u, to = std::min<size_t>(from + 1024, kFileSize);
    ASSERT_TRUE(std::equal(inbound.begin() + from, inbound.begin() + to, source_.begin() + from)) << n;
  }
}

TEST_F(BeamcastNetwork, HostileDatagramsAreDroppedWithoutLosingBuffers) {
  SetUpSite("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
            "\"AllowedSenders\"=hex(7):31,00,32,00,37,00,2e,00,30,00,2e,00,30,00,2e,00,31,00,00,00,00,00\n");
  auto receiver = DeliveredReceiver(u"D:\\media\\guarded.bin", kFileSize);
  ASSERT_EQ(receiver->Run(), S_OK);
  const std::string inbound_before = "";
  auto datagram = [](uint16_t cookie, uint16_t version, uint32_t length, uint32_t number, int32_t id,
                     size_t payload) {
    std::vector<uint8_t> bytes(16 + payload, 0x5A);
    qzbeam::FragmentHeader{cookie, version, length, number, id}.Write(bytes.data());
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* from;
    uint32_t code;  // the item it leaves (0: none)
  };
  const Case cases[] = {
      {"shorter than its header", std::vector<uint8_t>(8, 0x55), "127.0.0.1", qzbeam::kMalformedFragment},
      {"length field above the bytes", datagram(0xAA55, 1, 1024, 1, 5, 100), "127.0.0.1", 0},
      {"number past the last", datagram(0xAA55, 1, 1024, kFragments, 5, 1024), "127.0.0.1", 0},
      {"short middle fragment", datagram(0xAA55, 1, 1000, 2, 5, 1000), "127.0.0.1", 0},
      {"wrong cookie", datagram(0x55AA, 1, 1024, 3, 5, 1024), "127.0.0.1", 0xC000305D},
      {"version 0", datagram(0xAA55, 0, 1024, 3, 5, 1024), "127.0.0.1", 0xC000305C},
      {"version 2", datagram(0xAA55, 2, 1024, 3, 5, 1024), "127.0.0.1", 0xC000305A},
      {"other transmission", datagram(0xAA55, 1, 1024, 3, 6, 1024), "127.0.0.1", 0xC0003051},
      {"oversize", datagram(0xAA55, 1, 1024, 3, 5, 1500), "127.0.0.1", 0},
      {"a stranger", datagram(0xAA55, 1, 1024, 3, 5, 1024), "127.0.0.2", qzbeam::kSenderNotAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, c.from, &from.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    in_addr interface_address = from.sin_addr;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, "239.7.7.7", &to.sin_addr);
    ASSERT_GT(sendto(fd, c.bytes.data(), c.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(fd);
    // A good fragment behind it shows the hostile one was handled.
    const uint32_t barrier = 100 + static_cast<uint32_t>(&c - cases);
    ASSERT_EQ(transmitter_.SendFragment(barrier, 2000), S_OK);
    ASSERT_TRUE(WaitFor([&] {
      auto missing = receiver->MissingFragments();
      return !std::binary_search(missing.begin(), missing.end(), barrier);
    }));
    ASSERT_TRUE(WaitFor([&] { return receiver->FreeBuffers() == receiver->Buffers(); }));
    EXPECT_EQ(receiver->MissingFragments().size(), kFragments - 1 - (&c - cases));
    if (c.code) {
      EXPECT_GE(receiver->CountOf(c.code), 1u);
    }
  }
  EXPECT_EQ(receiver->CountOf(qzbeam::kMalformedFragment), 1u);  // once per pass
  const std::vector<uint8_t> inbound = ReadFile(receiver->InboundFile());
  EXPECT_TRUE(std::all_of(inbound.begin() + 3 * 1024, inbound.begin() + 4 * 1024, [](uint8_t b) { return b == 0; }));
  // The real file still completes.
  for (int pass = 1; pass <= 5 && !receiver->CompletionStarted(); ++pass) {
    SendFragments(transmitter_, AllFragments(kFragments));
    WaitFor([&] { return receiver->CompletionStarted(); }, 5000);
  }
  ASSERT_TRUE(WaitFor([&] { return site_->Finished() == 1; }));
  EXPECT_EQ(ReadFile(DriveD() + "/media/guarded.bin"), source_);
}

pid_t SpawnChild(const std::string& persisted) {
  const std::string program = qz::testing::BinDir() + "/filebeamcast_receiver_child";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(persisted.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

TEST_F(BeamcastNetwork, KilledReceiverResumesFromItsList) {
  qzbeam::QZFileReceiver sent(nullptr);
  AimReceiver(sent);
  sent.destination_path = u"D:\\media\\resumed.bin";
  sent.file_size = kFileSize;
  sent.fragment_size = 1024;
  sent.transmission_id = 5;
  const std::string persisted = qz::testing::SandboxDir() + "/receiver.bin";
  WriteFile(persisted, sent.Save());
  const std::string ready = persisted + ".ready";
  // Both runs name the same inbound file and list for the same transfer.
  const std::string list = InboundFileOf(sent) + ".frags";

  pid_t first = SpawnChild(persisted);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
  const std::vector<uint32_t> skipped = Skipped();
  SendFragments(transmitter_, Without(AllFragments(kFragments), skipped));
  // The start of the next pass makes the receiver save its list.
  ASSERT_EQ(transmitter_.SendFragment(0, 2000), S_OK);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(list); }));
  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::filesystem::remove(ready);
  pid_t second = SpawnChild(persisted);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
  const std::vector<uint32_t> missing = ListedMissing(list, kFragments);
  ASSERT_TRUE(std::includes(missing.begin(), missing.end(), skipped.begin(), skipped.end()));
  ASSERT_LT(missing.size(), kFragments / 2);
  bool exited = false;
  for (int round = 0; round < 5 && !exited; ++round) {
    SendFragments(transmitter_, missing);
    exited = WaitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, 5000);
  }
  if (!exited) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
  }
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(DriveD() + "/media/resumed.bin"), source_);
  EXPECT_FALSE(std::filesystem::exists(list));
}

}  // namespace
