// Both file receivers as a hostile head end or a stranger meets them, in a network namespace of the test's own:
// what each refuses before it makes anything, the item it leaves, and that neither the tree under the drive
// root nor the registry changed. Then the attacks that need a running transfer: a multicast and a TCP transfer
// of the same name at once, and a destination directory swapped for a link while the file arrives.
#include "transvyn/testing/beamcasttesting.h"
#include "transvyn/qzallowedsenders.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"
#include "recordingtcpreceiver.h"
#include "registry/regfile.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>

namespace {

using namespace qz::testing;

// Every entry under the sandbox (the drive root and what lies beside it) with its size or link target.
std::map<std::string, std::string> Tree() {
  std::map<std::string, std::string> tree;
  const std::string top = qz::testing::SandboxDir();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    const std::string path = entry.path().string().substr(top.size());
    if (path.rfind("/d/", 0) != 0 && path.rfind("/outside", 0) != 0) continue;
    if (entry.is_symlink()) {
      tree[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      tree[path] = std::to_string(entry.file_size());
    } else {
      tree[path] = "dir";
    }
  }
  return tree;
}

std::string WholeRegistry() {
  std::string text;
  EXPECT_EQ(ERROR_SUCCESS, qz::ExportRegText(u"HKEY_LOCAL_MACHINE", &text));
  return text;
}

std::string Param(const qz::beam::LogReport& report, std::u16string_view name) {
  for (const auto& [key, value] : report.params) {
    if (key == name) return qz::ToUtf8(value);
  }
  return "<none>";
}

// While it lives, the calling thread (and the threads it starts) is held to the file modes as any account is:
// without the capabilities that let root read and search every directory.
class HeldToFileModes {
 public:
  HeldToFileModes() {
    held_ = syscall(SYS_capget, &header_, saved_) == 0;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    held_ = held_ && syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~HeldToFileModes() {
    if (held_) syscall(SYS_capset, &header_, saved_);
  }
  HeldToFileModes(const HeldToFileModes&) = delete;
  HeldToFileModes& operator=(const HeldToFileModes&) = delete;
  bool held() const { return held_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool held_ = false;
};

class ReceiverRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAM_REQUIRE_PRIVATE_NETWORK();
    SetUpSite();
    std::filesystem::create_directories(Outside());
    source_ = RandomBytes(150000, 21);
    WriteWholeFile(DriveD() + "/media/source.bin", source_);
  }
  static std::string Outside() { return qz::testing::SandboxDir() + "/outside"; }

  // A TCP transmitter of the source file on loopback, running (under ASSERT_NO_FATAL_FAILURE).
  static void StartTcpTransmitter(qz::beam::QZFileTransmitterTCP& tx) {
    ASSERT_EQ(tx.PutSourcePath(u"D:\\media\\source.bin"), S_OK);
    tx.local_address = u"127.0.0.1";
    ASSERT_EQ(tx.InitiateSocket(), S_OK);
    ASSERT_EQ(tx.Run(), S_OK);
  }

  // The form a TCP receiver arrives in, fetching from the transmitter on loopback `port`.
  static std::vector<uint8_t> TcpForm(const std::u16string& destination, uint64_t size, uint16_t port) {
    qz::beam::QZFileReceiverTCP sent(nullptr);
    sent.destination_path = destination;
    sent.file_size = size;
    sent.remote_address = u"127.0.0.1";
    sent.remote_port = port;
    return sent.Save();
  }

  // The form a multicast receiver of StartMulticastTransmitter's transmission arrives in.
  static std::vector<uint8_t> MulticastForm(const std::u16string& destination, uint64_t size) {
    qz::beam::QZFileReceiver sent(nullptr);
    AimAtTheTransmission(sent, destination, size);
    return sent.Save();
  }

  std::vector<uint8_t> source_;
};

TEST_F(ReceiverRefusal, RefusedBeforeAnythingIsMade) {
  const std::u16string climbing = qz::ToUtf16(DriveD() + "/nope/../../outside/x.bin");
  struct Case {
    const char* what;
    bool tcp;
    std::string registry;         // applied before the receiver arrives
    std::u16string destination;
    uint64_t size;
    uint32_t code;                // the item the refusal leaves
    std::vector<std::pair<std::u16string, std::string>> params;  // some of its parameters
  };
  const std::string no_list =
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n\"AllowedSenders\"=-\n";
  const std::vector<std::pair<std::u16string, std::string>> setting = {
      {u"Key", "HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx"},
      {u"Value", "AllowedSenders"},
      {u"Type", "REG_MULTI_SZ"}};
  const Case cases[] = {
      {"multicast, no sender list", false, no_list, u"D:\\media\\x.bin", 150000, qz::beam::kSenderListMissing,
       setting},
      {"TCP, no sender list", true, no_list, u"D:\\media\\x.bin", 150000, qz::beam::kSenderListMissing, setting},
      {"multicast, a path that climbs where nothing exists yet", false, "", climbing, 150000,
       qz::beam::kPathOutsideRoot, {}},
      {"TCP, a path that climbs where nothing exists yet", true, "", climbing, 150000, qz::beam::kPathOutsideRoot,
       {}},
      {"TCP, a size far past the inbound file system's room", true, "", u"D:\\media\\x.bin", 1ull << 60,
       qz::beam::kTransferSizeRefused, {{u"FileSize", std::to_string(1ull << 60)}}},
      {"TCP, a sender not on the list", true,
       "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n\"AllowedSenders\"=" +
           MultiSz({"10.0.0.0/8"}) + "\n",
       u"D:\\media\\x.bin", 150000, qz::beam::kSenderNotAllowed, {{u"Sender", "127.0.0.1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUpSite(c.registry);
    const auto tree = Tree();
    const std::string registry = WholeRegistry();
    auto site = std::make_shared<RecordingSite>();
    std::vector<qz::beam::LogReport> reports;
    if (c.tcp) {
      qz::beam::QZFileTransmitterTCP tx;
      tx.accept_window_ms = 300;
      ASSERT_NO_FATAL_FAILURE(StartTcpTransmitter(tx));
      RecordingTcpReceiver receiver(site);
      ASSERT_EQ(receiver.Load(TcpForm(c.destination, c.size, tx.local_port)), S_OK);
      ASSERT_EQ(receiver.Run(), S_OK);
      ASSERT_TRUE(WaitUntil([&] { return receiver.Ended(); }));
      // The transmitter never saw a connection: its send fails once the window closes.
      EXPECT_TRUE(FAILED(tx.SendFragment(0)));
      EXPECT_EQ(site->Finished(), 1u);
      reports = receiver.Reports();
    } else {
      RecordingReceiver receiver(site);
      ASSERT_EQ(receiver.Load(MulticastForm(c.destination, c.size)), S_OK);
      EXPECT_TRUE(FAILED(receiver.Run()));
      EXPECT_EQ(receiver.RunFailure().code, c.code);
      // A fragment of the transfer finds nobody listening.
      qz::beam::QZFileTransmitter transmitter;
      uint32_t count = 0;
      ASSERT_NO_FATAL_FAILURE(StartMulticastTransmitter(transmitter, u"D:\\media\\source.bin", &count));
      ASSERT_EQ(transmitter.SendFragment(0, 2000), S_OK);
      transmitter.Stop();
      receiver.Stop();
      EXPECT_TRUE(site->packet_files.empty());
      reports = {receiver.RunFailure()};
    }
    size_t found = 0;
    for (const auto& report : reports) {
      if (report.code != c.code) continue;
      ++found;
      for (const auto& [name, value] : c.params) EXPECT_EQ(Param(report, name), value) << qz::ToUtf8(name);
    }
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(Tree(), tree);
    EXPECT_EQ(WholeRegistry(), registry);
    EXPECT_TRUE(std::filesystem::is_empty(Outside()));
  }
}

// An inbound directory that is missing, or that the service may not read, is the site's fault, not the
// transfer's: each receiver names the directory and the error, and never says the size was refused.
TEST_F(ReceiverRefusal, AnUnusableInboundDirectoryIsNamed) {
  const std::string locked = DriveD() + "/locked";
  struct Case {
    const char* what;
    bool tcp;
    std::string inbound;  // the FileRx Inbound setting
    std::string directory;
    std::string error;
  };
  const Case cases[] = {
      {"multicast, missing", false, "D:\\\\nowhere", DriveD() + "/nowhere", "No such file or directory"},
      {"TCP, missing", true, "D:\\\\nowhere", DriveD() + "/nowhere", "No such file or directory"},
      {"multicast, unreadable", false, "D:\\\\locked", locked, "Permission denied"},
      {"TCP, unreadable", true, "D:\\\\locked", locked, "Permission denied"},
  };
  std::filesystem::create_directories(locked);
  ASSERT_EQ(0, ::chmod(locked.c_str(), 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUpSite("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n\"Inbound\"=\"" + c.inbound +
              "\"\n");
    const auto tree = Tree();
    auto site = std::make_shared<RecordingSite>();
    std::vector<qz::beam::LogReport> reports;
    if (HeldToFileModes modes; !modes.held()) {
      FAIL() << "the capabilities that pass over file modes cannot be set aside";
    } else if (c.tcp) {
      qz::beam::QZFileTransmitterTCP tx;
      tx.accept_window_ms = 300;
      ASSERT_NO_FATAL_FAILURE(StartTcpTransmitter(tx));
      RecordingTcpReceiver receiver(site);
      ASSERT_EQ(receiver.Load(TcpForm(u"D:\\media\\x.bin", 150000, tx.local_port)), S_OK);
      ASSERT_EQ(receiver.Run(), S_OK);
      ASSERT_TRUE(WaitUntil([&] { return receiver.Ended(); }));
      EXPECT_EQ(site->Finished(), 1u);
      reports = receiver.Reports();
    } else {
      RecordingReceiver receiver(site);
      ASSERT_EQ(receiver.Load(MulticastForm(u"D:\\media\\x.bin", 150000)), S_OK);
      EXPECT_TRUE(FAILED(receiver.Run()));
      EXPECT_EQ(receiver.RunFailure().code, qz::beam::kInboundDirectoryUnusable);
      reports = receiver.Reports();
    }
    size_t named = 0;
    for (const auto& report : reports) {
      EXPECT_NE(report.code, qz::beam::kTransferSizeRefused);
      if (report.code != qz::beam::kInboundDirectoryUnusable) continue;
      ++named;
      EXPECT_TRUE(FAILED(report.hr));
      EXPECT_EQ(Param(report, u"Directory"), c.directory);
      EXPECT_EQ(Param(report, u"Error"), c.error);
    }
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(Tree(), tree);
  }
  ::chmod(locked.c_str(), 0750);
}

// A multicast and a TCP transfer of one bare name at the same time: each has its own inbound file, and both
// arrive whole.
TEST_F(ReceiverRefusal, TransfersOfOneNameDoNotShareAnInboundFile) {
  std::filesystem::create_directories(DriveD() + "/media/a");
  std::filesystem::create_directories(DriveD() + "/media/b");
  const std::vector<uint8_t> multicast_bytes = RandomBytes(300 * 1024 + 5, 22);
  WriteWholeFile(DriveD() + "/media/multicast-source.bin", multicast_bytes);
  qz::beam::QZFileTransmitter transmitter;
  uint32_t count = 0;
  ASSERT_NO_FATAL_FAILURE(StartMulticastTransmitter(transmitter, u"D:\\media\\multicast-source.bin", &count));

  auto multicast_site = std::make_shared<RecordingSite>();
  RecordingReceiver multicast(multicast_site);
  ASSERT_EQ(multicast.Load(MulticastForm(u"D:\\media\\a\\same.bin", multicast_bytes.size())), S_OK);
  ASSERT_EQ(multicast.Run(), S_OK);
  const std::vector<uint32_t> all = AllFragments(count);
  SendFragments(transmitter, std::vector<uint32_t>(all.begin(), all.begin() + count / 2));
  ASSERT_TRUE(WaitUntil([&] { return multicast.MissingFragments().size() <= count - count / 2; }));

  auto tcp_site = std::make_shared<RecordingSite>();
  qz::beam::QZFileTransmitterTCP tx;
  ASSERT_NO_FATAL_FAILURE(StartTcpTransmitter(tx));
  RecordingTcpReceiver tcp(tcp_site);
  ASSERT_EQ(tcp.Load(TcpForm(u"D:\\media\\b\\same.bin", source_.size(), tx.local_port)), S_OK);
  ASSERT_EQ(tcp.Run(), S_OK);
  for (uint32_t chunk = 0; chunk < tx.FragmentCount(); ++chunk) EXPECT_EQ(tx.SendFragment(chunk), S_OK);
  tx.Stop();
  ASSERT_TRUE(WaitUntil([&] { return tcp_site->Finished() == 1; }));
  EXPECT_NE(tcp.InboundFile(), multicast.InboundFile());
  EXPECT_EQ(ReadFile(DriveD() + "/media/b/same.bin"), source_);

  // The multicast transfer goes on in its own file.
  for (int pass = 1; pass <= 5 && !multicast.CompletionStarted(); ++pass) {
    SendFragments(transmitter, all);
    WaitUntil([&] { return multicast.CompletionStarted(); }, std::chrono::seconds(5));
  }
  ASSERT_TRUE(WaitUntil([&] { return multicast_site->Finished() == 1; }));
  EXPECT_EQ(ReadFile(DriveD() + "/media/a/same.bin"), multicast_bytes);
  EXPECT_EQ(multicast_site->deleted, std::vector<std::u16string>{u"same.bin"});  // the database's name stays
  EXPECT_EQ(FindInbound("same.bin"), "");
  EXPECT_EQ(FindInbound("same.bin", ".frags"), "");
  transmitter.Stop();
}

// The destination's directory is swapped for a link to outside the root while the file arrives: the file is
// placed only through a directory reached from the root without a link, so it stays inbound.
TEST_F(ReceiverRefusal, DestinationSwappedForALinkMidTransfer) {
  const std::string swap = DriveD() + "/media/swap";
  const std::u16string destination = u"D:\\media\\swap\\moved.bin";
  auto swap_for_link = [&] {
    std::filesystem::rename(swap, swap + ".was");
    std::filesystem::create_directory_symlink(Outside(), swap);
  };
  // What both transfers leave: the placement refused, nothing outside the root, the whole file still inbound
  // for the next receiver; then the directory is put back, as empty as it was.
  auto expect_kept_inbound = [&](auto& receiver) {
    EXPECT_TRUE(std::filesystem::is_empty(Outside()));
    EXPECT_EQ(receiver.CountOf(0xC0003023), 1u);
    EXPECT_EQ(receiver.CountOf(0x3025), 0u);
    EXPECT_EQ(ReadFile(receiver.InboundFile()), source_);
  };
  auto put_back = [&] {
    std::filesystem::remove(swap);
    std::filesystem::rename(swap + ".was", swap);
    EXPECT_TRUE(std::filesystem::is_empty(swap));
  };
  std::filesystem::create_directories(swap);
  {
    SCOPED_TRACE("multicast");
    qz::beam::QZFileTransmitter transmitter;
    uint32_t count = 0;
    ASSERT_NO_FATAL_FAILURE(StartMulticastTransmitter(transmitter, u"D:\\media\\source.bin", &count));
    auto site = std::make_shared<RecordingSite>();
    RecordingReceiver receiver(site);
    ASSERT_EQ(receiver.Load(MulticastForm(destination, source_.size())), S_OK);
    ASSERT_EQ(receiver.Run(), S_OK);
    std::vector<uint32_t> all = AllFragments(count);
    all.pop_back();
    SendFragments(transmitter, all);
    ASSERT_TRUE(WaitUntil([&] { return receiver.MissingFragments().size() == 1; }));
    swap_for_link();
    for (int round = 0; round < 5 && !receiver.CompletionStarted(); ++round) {
      SendFragments(transmitter, {count - 1});
      WaitUntil([&] { return receiver.CompletionStarted(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(WaitUntil([&] { return site->Finished() == 1; }));
    expect_kept_inbound(receiver);
    EXPECT_TRUE(site->deleted.empty());
    receiver.Stop();
    transmitter.Stop();
    put_back();
  }
  {
    SCOPED_TRACE("TCP");
    auto site = std::make_shared<RecordingSite>();
    qz::beam::QZFileTransmitterTCP tx;
    ASSERT_NO_FATAL_FAILURE(StartTcpTransmitter(tx));
    RecordingTcpReceiver receiver(site);
    ASSERT_EQ(receiver.Load(TcpForm(destination, source_.size(), tx.local_port)), S_OK);
    ASSERT_EQ(receiver.Run(), S_OK);
    ASSERT_EQ(tx.SendFragment(0), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return receiver.BytesReceived() == qz::beam::kChunkBuffer; }));
    swap_for_link();
    for (uint32_t chunk = 1; chunk < tx.FragmentCount(); ++chunk) EXPECT_EQ(tx.SendFragment(chunk), S_OK);
    tx.Stop();
    ASSERT_TRUE(WaitUntil([&] { return site->Finished() == 1; }));
    expect_kept_inbound(receiver);
    put_back();
  }
}

}  // namespace
