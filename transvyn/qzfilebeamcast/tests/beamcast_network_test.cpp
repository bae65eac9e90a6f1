// Whole transfers over real multicast, inside a network namespace the test makes (loopback only).
#include "transvyn/testing/beamcasttesting.h"

#include "base/clock.h"

#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <set>

extern char** environ;

namespace {

using namespace qz::testing;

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

// Sends the datagrams from `sender` to the test group as one burst, in the order given (under
// ASSERT_NO_FATAL_FAILURE).
void SendDatagrams(const char* sender, const std::vector<std::vector<uint8_t>>& datagrams) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, sender, &from.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &from.sin_addr, sizeof from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  inet_pton(AF_INET, "239.7.7.7", &to.sin_addr);
  std::vector<iovec> parts(datagrams.size());
  std::vector<mmsghdr> messages(datagrams.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    parts[i] = {const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  for (size_t done = 0; done < messages.size();) {
    const int sent = sendmmsg(fd, messages.data() + done, static_cast<unsigned>(messages.size() - done), 0);
    ASSERT_GT(sent, 0);
    done += static_cast<size_t>(sent);
  }
  close(fd);
}

// Sends the given fragments of `source` as one burst of datagrams from 127.0.0.1 to the test group, in the
// order given, so the receiver takes them in few batches; as transmission `id`, with `cookie`.
void SendBurst(const std::vector<uint8_t>& source, const std::vector<uint32_t>& fragments, int32_t id = 5,
               uint16_t cookie = 0xAA55) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint32_t n : fragments) {
    const size_t from = n * 1024u, to = std::min<size_t>(from + 1024, source.size());
    std::vector<uint8_t> bytes(16 + (to - from));
    qz::beam::FragmentHeader{cookie, 1, static_cast<uint32_t>(to - from), n, id}.Write(bytes.data());
    std::copy(source.begin() + from, source.begin() + to, bytes.begin() + 16);
    datagrams.push_back(std::move(bytes));
  }
  SendDatagrams("127.0.0.1", datagrams);
}

// The fragments of `source` that `inbound` holds as they are, by number.
std::set<uint32_t> IntactFragments(const std::vector<uint8_t>& inbound, const std::vector<uint8_t>& source) {
  std::set<uint32_t> intact;
  if (inbound.size() != source.size()) return intact;
  for (uint32_t n = 0; n * 1024u < source.size(); ++n) {
    const size_t from = n * 1024u, to = std::min<size_t>(from + 1024, source.size());
    if (std::equal(inbound.begin() + from, inbound.begin() + to, source.begin() + from)) intact.insert(n);
  }
  return intact;
}

class BeamcastNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAM_REQUIRE_PRIVATE_NETWORK();
    SetUpSite();
    source_ = RandomBytes(kFileSize, 42);
    WriteWholeFile(DriveD() + "/media/source.bin", source_);
    uint32_t count = 0;
    ASSERT_NO_FATAL_FAILURE(StartMulticastTransmitter(transmitter_, u"D:\\media\\source.bin", &count));
    ASSERT_EQ(count, kFragments);
  }

  // Sends every fragment in passes, up to five, until the receiver starts completing the file, and waits
  // until the site has it finished (under ASSERT_NO_FATAL_FAILURE).
  void SendPassesUntilFinished(RecordingReceiver& receiver, qz::beam::QZFileTransmitter& transmitter,
                               uint32_t count) {
    for (int pass = 1; pass <= 5 && !receiver.CompletionStarted(); ++pass) {
      SendFragments(transmitter, AllFragments(count));
      WaitUntil([&] { return receiver.CompletionStarted(); }, std::chrono::seconds(5));
    }
    ASSERT_TRUE(WaitUntil([&] { return site_->Finished() == 1; }));
  }

  // The receiver as the command channel delivers it: made from its persisted bytes.
  std::unique_ptr<RecordingReceiver> DeliveredReceiver(const std::u16string& destination, uint64_t size,
                                                       const std::u16string& arrival = {}) {
    qz::beam::QZFileReceiver sent(nullptr);
    AimAtTheTransmission(sent, destination, size);
    sent.file_version = 3;
    sent.arrival_command = arrival;
    auto receiver = std::make_unique<RecordingReceiver>(site_);
    EXPECT_EQ(receiver->Load(sent.Save()), S_OK);
    return receiver;
  }

  std::shared_ptr<RecordingSite> site_ = std::make_shared<RecordingSite>();
  qz::beam::QZFileTransmitter transmitter_;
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
  ASSERT_NO_FATAL_FAILURE(SendPassesUntilFinished(*receiver, transmitter_, kFragments));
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
  qz::beam::QZFileTransmitter transmitter;
  uint32_t count = 0;
  ASSERT_NO_FATAL_FAILURE(StartMulticastTransmitter(transmitter, u"D:\\media\\packed.gz", &count));

  qz::beam::QZFileReceiver sent(nullptr);
  AimAtTheTransmission(sent, u"D:\\media\\unpacked.bin", packed_size);
  sent.compression_flag = true;
  RecordingReceiver receiver(site_);
  ASSERT_EQ(receiver.Load(sent.Save()), S_OK);
  ASSERT_EQ(receiver.Run(), S_OK);
  ASSERT_NO_FATAL_FAILURE(SendPassesUntilFinished(receiver, transmitter, count));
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
  ASSERT_TRUE(WaitUntil([&] { return receiver->MissingFragments().size() <= kFragments - kFragments / 2 + 64; }));
  receiver->Stop();
  EXPECT_TRUE(site_->finished.empty());  // the service that stops a command needs no word back
  ASSERT_EQ(site_->packet_bitmasks.size(), 1u);
  EXPECT_EQ(site_->packet_files, std::vector<std::u16string>{u"half.bin.3"});
  std::vector<uint8_t> listed;
  ASSERT_EQ(qz::beam::ReadCompoundFile(receiver->FragmentListPath(), u"Frags", &listed), S_OK);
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
    qz::beam::FragmentHeader{cookie, version, length, number, id}.Write(bytes.data());
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* from;
    uint32_t code;  // the item it leaves (0: none)
  };
  const Case cases[] = {
      {"shorter than its header", std::vector<uint8_t>(8, 0x55), "127.0.0.1", qz::beam::kMalformedFragment},
      {"length field above the bytes", datagram(0xAA55, 1, 1024, 1, 5, 100), "127.0.0.1", 0},
      {"number past the last", datagram(0xAA55, 1, 1024, kFragments, 5, 1024), "127.0.0.1", 0},
      {"short middle fragment", datagram(0xAA55, 1, 1000, 2, 5, 1000), "127.0.0.1", 0},
      {"wrong cookie", datagram(0x55AA, 1, 1024, 3, 5, 1024), "127.0.0.1", 0xC000305D},
      {"version 0", datagram(0xAA55, 0, 1024, 3, 5, 1024), "127.0.0.1", 0xC000305C},
      {"version 2", datagram(0xAA55, 2, 1024, 3, 5, 1024), "127.0.0.1", 0xC000305A},
      {"other transmission", datagram(0xAA55, 1, 1024, 3, 6, 1024), "127.0.0.1", 0xC0003051},
      {"oversize", datagram(0xAA55, 1, 1024, 3, 5, 1500), "127.0.0.1", 0},
      {"a stranger", datagram(0xAA55, 1, 1024, 3, 5, 1024), "127.0.0.2", qz::beam::kSenderNotAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(SendDatagrams(c.from, {c.bytes}));
    // A good fragment behind it shows the hostile one was handled.
    const uint32_t barrier = 100 + static_cast<uint32_t>(&c - cases);
    ASSERT_EQ(transmitter_.SendFragment(barrier, 2000), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
      auto missing = receiver->MissingFragments();
      return !std::binary_search(missing.begin(), missing.end(), barrier);
    }));
    ASSERT_TRUE(WaitUntil([&] { return receiver->FreeBuffers() == receiver->Buffers(); }));
    EXPECT_EQ(receiver->MissingFragments().size(), kFragments - 1 - (&c - cases));
    if (c.code) {
      EXPECT_GE(receiver->CountOf(c.code), 1u);
    }
  }
  EXPECT_EQ(receiver->CountOf(qz::beam::kMalformedFragment), 1u);  // once per pass
  const std::vector<uint8_t> inbound = ReadFile(receiver->InboundFile());
  EXPECT_TRUE(std::all_of(inbound.begin() + 3 * 1024, inbound.begin() + 4 * 1024, [](uint8_t b) { return b == 0; }));
  // The real file still completes.
  ASSERT_NO_FATAL_FAILURE(SendPassesUntilFinished(*receiver, transmitter_, kFragments));
  EXPECT_EQ(ReadFile(DriveD() + "/media/guarded.bin"), source_);
}

// Bursts that arrive out of order, twice, with gaps, and with the short last fragment at the end of a run: each
// fragment lands at its place once, and exactly the fragments sent are marked present.
TEST_F(BeamcastNetwork, BurstsOutOfOrderWithDuplicatesAndGapsLandAtTheirPlaces) {
  auto receiver = DeliveredReceiver(u"D:\\media\\burst.bin", kFileSize);
  ASSERT_EQ(receiver->Run(), S_OK);
  auto range = [](uint32_t first, uint32_t end) {
    std::vector<uint32_t> out;
    for (uint32_t n = first; n < end; ++n) out.push_back(n);
    return out;
  };
  auto reversed = [&](uint32_t first, uint32_t end) {
    std::vector<uint32_t> out = range(first, end);
    std::reverse(out.begin(), out.end());
    return out;
  };
  auto join = [](std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  std::mt19937 random(7);
  std::vector<uint32_t> shuffled = range(3000, 3100);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  struct Case {
    const char* what;
    std::vector<uint32_t> burst;
  };
  // Each burst stays well within what the socket holds until the receiver takes it, so none is lost.
  const Case cases[] = {
      {"in order, with a gap", join({range(1, 100), range(150, 250)})},
      {"reversed", reversed(400, 600)},
      {"duplicates inside a run and of what is already there", join({range(800, 900), range(850, 860), range(10, 20)})},
      {"shuffled, each one twice", join({shuffled, range(3000, 3100)})},
      {"single fragments between gaps", {1000, 1002, 1004, 1001, 1006}},
      {"the short last fragment ending a run", range(kFragments - 40, kFragments)},
  };
  std::set<uint32_t> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.insert(c.burst.begin(), c.burst.end());
    SendBurst(source_, c.burst);
    ASSERT_TRUE(WaitUntil([&] { return receiver->MissingFragments().size() <= kFragments - sent.size(); }));
    const std::vector<uint32_t> missing = receiver->MissingFragments();
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < kFragments; ++n) {
      if (!sent.count(n)) expected.push_back(n);
    }
    ASSERT_EQ(missing, expected);
    ASSERT_TRUE(WaitUntil([&] { return receiver->FreeBuffers() == receiver->Buffers(); }));
    const std::set<uint32_t> intact = IntactFragments(ReadFile(receiver->InboundFile()), source_);
    EXPECT_TRUE(std::includes(intact.begin(), intact.end(), sent.begin(), sent.end()));
  }
  // The rest completes the file, whole.
  ASSERT_NO_FATAL_FAILURE(SendPassesUntilFinished(*receiver, transmitter_, kFragments));
  EXPECT_EQ(ReadFile(DriveD() + "/media/burst.bin"), source_);
}

// With one buffer every fragment taken takes the last free one: the warning comes once per pass, when the pass
// ends (or the transfer stops), counting that pass's fragments.
TEST_F(BeamcastNetwork, NoFreeBuffersIsReportedOncePerPassWithItsCount) {
  SetUpSite("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
            "\"Buffers\"=dword:00000001\n");
  auto receiver = DeliveredReceiver(u"D:\\media\\starved.bin", kFileSize);
  ASSERT_EQ(receiver->Run(), S_OK);
  ASSERT_EQ(receiver->Buffers(), 1);
  auto send_slowly = [&](uint32_t first, uint32_t end) {
    for (uint32_t n = first; n < end; ++n) {
      ASSERT_EQ(transmitter_.SendFragment(n, 2000), S_OK);
      const size_t left = kFragments - (n + 1);
      ASSERT_TRUE(WaitUntil([&] { return receiver->MissingFragments().size() == left; })) << n;
    }
  };
  send_slowly(0, 40);
  EXPECT_EQ(receiver->CountOf(0xC0003053), 0u);  // the pass has not ended
  // Fragment 0 again starts pass 2 (it is not taken: it is there already), and ends pass 1.
  ASSERT_EQ(transmitter_.SendFragment(0, 2000), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return receiver->CountOf(0xC0003053) == 1; }));
  send_slowly(40, 50);
  EXPECT_EQ(receiver->CountOf(0xC0003053), 1u);
  receiver->Stop();
  const auto reports = receiver->ParamsOf(0xC0003053);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].at(u"Iteration"), u"1");
  EXPECT_EQ(reports[0].at(u"Count"), u"40");
  EXPECT_EQ(reports[0].at(u"Fragment"), u"0");
  EXPECT_EQ(reports[0].at(u"Size"), u"1024");
  EXPECT_EQ(reports[1].at(u"Iteration"), u"2");
  EXPECT_EQ(reports[1].at(u"Count"), u"10");
  EXPECT_EQ(reports[1].at(u"Fragment"), u"40");
}

// Floods of one failure per datagram: every fragment failing to reach a full disk, and the datagrams of another
// transfer on the group. Each kind is recorded at once, then at most once a minute of platform time, and what
// was held back when the transfer ends, each record counting the occurrences it stands for.
TEST_F(BeamcastNetwork, FloodsOfFailuresAreRecordedOnceAMinuteWithTheirCounts) {
  struct Row {
    const char* what;
    const char16_t* destination;
    bool full_disk;
    uint32_t code;
    const char16_t* text;
    uint32_t per_minute;  // occurrences sent in each of the two minutes
  };
  const Row rows[] = {
      {"another transfer on the group", u"D:\\media\\shared.bin", false, 0xC0003051, u"Receiving file fragments",
       1024},
      {"the disk full", u"D:\\media\\full.bin", true, 0xC0003037, u"Writing fragment to disk: disk full", 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qz::VirtualClock clock;
    qz::ScopedTimeSource time{clock};
    const std::string inbound = DriveD() + "/inbound";
    if (row.full_disk) {
      // A disk of its own with room for the file when the transfer starts, filled up once it has.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("qzfull", inbound.c_str(), "tmpfs", 0, "size=6m") != 0) {
        GTEST_SKIP() << "no small disk of the test's own: " << std::strerror(errno);
      }
    }
    auto receiver = DeliveredReceiver(row.destination, kFileSize);
    ASSERT_EQ(receiver->Run(), S_OK);
    if (row.full_disk) {
      std::ofstream filler(inbound + "/filler", std::ios::binary);
      const std::vector<char> block(65536, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        filler.flush();
      }
    }
    uint32_t next = 0;  // the next fragment of this transfer not sent yet
    for (int minute = 1; minute <= 2; ++minute) {
      if (row.full_disk) {
        // Fragments that fail; a datagram with a wrong cookie behind them is recorded once the socket thread took
        // them all, and the buffers come back once the writer has tried them.
        std::vector<uint32_t> burst;
        for (uint32_t i = 0; i < row.per_minute; ++i) burst.push_back(next++);
        SendBurst(source_, burst);
        SendBurst(source_, {0}, 5, 0x1234);
        ASSERT_TRUE(WaitUntil([&] { return receiver->CountOf(0xC000305D) == static_cast<size_t>(minute); }));
        ASSERT_TRUE(WaitUntil([&] { return receiver->FreeBuffers() == receiver->Buffers(); }));
      } else {
        // In bursts the socket holds; a fragment of this transfer behind each shows the burst was handled.
        for (uint32_t sent = 0; sent < row.per_minute; sent += 128) {
          SendBurst(source_, AllFragments(128), 6);
          const uint32_t barrier = next++;
          SendBurst(source_, {barrier});
          ASSERT_TRUE(WaitUntil([&] {
            const auto missing = receiver->MissingFragments();
            return !std::binary_search(missing.begin(), missing.end(), barrier);
          }));
        }
      }
      clock.Advance(std::chrono::seconds(61));
    }
    receiver->Stop();
    std::vector<std::string> counts;  // each record's Count, "-" where it has none
    for (const auto& record : receiver->ParamsOf(row.code)) {
      const auto count = record.find(u"Count");
      counts.push_back(count == record.end() ? "-" : qz::ToUtf8(count->second));
    }
    if (counts.size() > 5) counts.resize(5);
    EXPECT_EQ(counts, (std::vector<std::string>{"1", std::to_string(row.per_minute), std::to_string(row.per_minute - 1)}));
    const auto texts = receiver->TextsOf(row.code);
    EXPECT_TRUE(!texts.empty() && texts[0] == row.text);
    receiver.reset();
    if (row.full_disk) umount2(inbound.c_str(), MNT_DETACH);
  }
}

pid_t SpawnChild(const std::string& persisted) {
  const std::string program = qz::testing::BinDir() + "/filebeamcast_receiver_child";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(persisted.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Sends the fragments again, up to five rounds, until the child receiver exits by itself (its status in
// *status); a child still running after that is killed and the answer is false.
bool ResendUntilExit(qz::beam::QZFileTransmitter& transmitter, pid_t child, const std::vector<uint32_t>& fragments,
                     int* status) {
  for (int round = 0; round < 5; ++round) {
    SendFragments(transmitter, fragments);
    if (WaitUntil([&] { return waitpid(child, status, WNOHANG) == child; }, std::chrono::seconds(5))) return true;
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

// Starts a child receiver of the form saved at `persisted` and waits until it listens (under
// ASSERT_NO_FATAL_FAILURE).
void StartChild(const std::string& persisted, pid_t* child) {
  const std::string ready = persisted + ".ready";
  std::filesystem::remove(ready);
  *child = SpawnChild(persisted);
  ASSERT_GT(*child, 0);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }));
}

// Kills and reaps a child receiver its test left running (a failed assertion returns early), so that no
// receiver outlives its test and holds the test's output open.
class ChildGuard {
 public:
  explicit ChildGuard(const pid_t& child) : child_(child) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

 private:
  const pid_t& child_;
};

// Kills a child receiver as a power cut would (under ASSERT_NO_FATAL_FAILURE).
void KillChild(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

// Sends what the child still misses until it ends by itself: it ends well, with `source` whole at `path` on
// drive D (under ASSERT_NO_FATAL_FAILURE).
void ResendUntilWhole(qz::beam::QZFileTransmitter& transmitter, pid_t child, const std::vector<uint32_t>& missing,
                      const std::vector<uint8_t>& source, const std::string& path) {
  int status = 0;
  ASSERT_TRUE(ResendUntilExit(transmitter, child, missing, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(DriveD() + path), source);
}

TEST_F(BeamcastNetwork, KilledReceiverResumesFromItsList) {
  qz::beam::QZFileReceiver sent(nullptr);
  AimAtTheTransmission(sent, u"D:\\media\\resumed.bin", kFileSize);
  const std::string persisted = qz::testing::SandboxDir() + "/receiver.bin";
  WriteWholeFile(persisted, sent.Save());
  // Both runs name the same inbound file and list for the same transfer.
  const std::string list = InboundFileOf(sent) + ".frags";

  pid_t first = -1;
  const ChildGuard first_guard(first);
  ASSERT_NO_FATAL_FAILURE(StartChild(persisted, &first));
  const std::vector<uint32_t> skipped = Skipped();
  SendFragments(transmitter_, Without(AllFragments(kFragments), skipped));
  // The start of the next pass makes the receiver save its list. A list saved earlier in the pass (one is due
  // after every 256 fragments written) still misses most of the file: wait for the pass's own.
  ASSERT_EQ(transmitter_.SendFragment(0, 2000), S_OK);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<uint32_t> listed = ListedMissing(list, kFragments);
    return !listed.empty() && listed[0] != 0xFFFFFFFFu && listed.size() < kFragments / 2;
  }));
  ASSERT_NO_FATAL_FAILURE(KillChild(first));

  pid_t second = -1;
  const ChildGuard second_guard(second);
  ASSERT_NO_FATAL_FAILURE(StartChild(persisted, &second));
  const std::vector<uint32_t> missing = ListedMissing(list, kFragments);
  ASSERT_TRUE(std::includes(missing.begin(), missing.end(), skipped.begin(), skipped.end()));
  ASSERT_LT(missing.size(), kFragments / 2);
  ASSERT_NO_FATAL_FAILURE(ResendUntilWhole(transmitter_, second, missing, source_, "/media/resumed.bin"));
  EXPECT_FALSE(std::filesystem::exists(list));
}

// Killed early in its first pass, long before any pass boundary or time-based save, the receiver has saved
// its list already: started again it asks only for what it did not write, plus at most one save's share, and
// what the list marks present is on disk.
TEST_F(BeamcastNetwork, ReceiverKilledEarlyInItsFirstPassResumesFromAnEarlySave) {
  qz::beam::QZFileReceiver sent(nullptr);
  AimAtTheTransmission(sent, u"D:\\media\\early.bin", kFileSize);
  const std::string persisted = qz::testing::SandboxDir() + "/early.bin";
  WriteWholeFile(persisted, sent.Save());
  const std::string list = InboundFileOf(sent) + ".frags";
  // A save is due after every 256 fragments written (1/32 of this file is less).
  constexpr size_t kShare = 256;

  pid_t first = -1;
  const ChildGuard first_guard(first);
  ASSERT_NO_FATAL_FAILURE(StartChild(persisted, &first));
  const uint32_t written = kFragments / 3;
  SendFragments(transmitter_, AllFragments(written));
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<uint32_t> listed = ListedMissing(list, kFragments);
    return !listed.empty() && listed[0] != 0xFFFFFFFFu && listed.size() <= kFragments - written + kShare;
  }));
  ASSERT_NO_FATAL_FAILURE(KillChild(first));

  const std::vector<uint32_t> missing = ListedMissing(list, kFragments);
  ASSERT_LE(missing.size(), kFragments - written + kShare);
  const std::vector<uint32_t> unsent = [&] {
    std::vector<uint32_t> all = AllFragments(kFragments);
    return std::vector<uint32_t>(all.begin() + written, all.end());
  }();
  EXPECT_TRUE(std::includes(missing.begin(), missing.end(), unsent.begin(), unsent.end()));
  const std::set<uint32_t> absent(missing.begin(), missing.end());
  const std::set<uint32_t> intact = IntactFragments(ReadFile(InboundFileOf(sent)), source_);
  for (uint32_t n = 0; n < kFragments; ++n) {
    if (!absent.count(n)) {
      ASSERT_TRUE(intact.count(n)) << "listed present but not on disk: " << n;
    }
  }

  pid_t second = -1;
  const ChildGuard second_guard(second);
  ASSERT_NO_FATAL_FAILURE(StartChild(persisted, &second));
  ASSERT_NO_FATAL_FAILURE(ResendUntilWhole(transmitter_, second, missing, source_, "/media/early.bin"));
}

}  // namespace
