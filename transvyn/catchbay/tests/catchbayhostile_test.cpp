// The receive service against a hostile head end, in a network namespace of the test's own: the service
// object runs in this process with the real command receiver, file receivers and command transmitter, so the
// test reads its running set (the named registry), its records and this process's threads and descriptors.
// A refused receiver leaves nothing behind (no name, no place, no file), a receiver that would hear what a
// running one hears runs once, over-long command datagrams leave one record, a flood of receivers from an
// allowed sender stays within MaxReceivers with one record while the channel still takes the next command, and
// no stop command makes the site leave its own channels. Nor does a member of the site's group, calling the
// service's named registry from a process of its own, release or plant its commands.
#include "testing/sitecallers.h"
#include "testing/wait.h"
#include "catchbaydoubles.h"
#include "catchbayprocess.h"
#include "coqzcatchbay.h"

#include "base/statefiles.h"
#include "base/utf.h"
#include "com/callcontext.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "transvyn/testing/clockupdater.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "registry/headend.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"
#include "transvyn/qzbytes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace catchbaytest;

constexpr char kChannelGroup[] = "239.9.7.1";
constexpr LONG kChannelPort = 7001;
constexpr DWORD kMaxReceivers = 4;

// The records of refusals.
constexpr DWORD kPathOutsideRoot = 0xC00030A0;
constexpr DWORD kTransferSizeRefused = 0xC00030A1;
constexpr DWORD kMalformedFragment = 0xC00030A2;
constexpr DWORD kReceiverLimit = 0xC0003090;
constexpr DWORD kOwnChannelNotStopped = 0xC0003091;

using qz::testing::WaitUntil;

using qz::testing::MultiSz;

size_t Entries(const std::string& directory) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
  return n;
}

// Every file under the directory with its size: what a refused receiver must leave as it was.
std::map<std::string, uintmax_t> Files(const std::string& directory) {
  std::map<std::string, uintmax_t> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    out[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return out;
}

// A receiver for the group: it binds the port and joins the group; a remote port is set only when given.
void Aim(IUnknown* receiver, const std::string& group, LONG port, LONG remote_port = -1) {
  auto socket = As<IQZSocketProperties>(receiver, IID_IQZSocketProperties);
  EXPECT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(qz::ToUtf16(group))));
  EXPECT_EQ(S_OK, socket->put_LocalPort(port));
  if (remote_port >= 0) {
    EXPECT_EQ(S_OK, socket->put_RemotePort(remote_port));
  }
}

qz::ComPtr<IQZCommand> FileReceiver(const std::u16string& destination, DWORD size_low, DWORD size_high,
                                    DWORD fragment_size, const std::string& group, LONG port) {
  auto receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiver);
  EXPECT_EQ(S_OK, receiver->put_DestinationPath(qz::Bstr(destination)));
  EXPECT_EQ(S_OK, receiver->put_FragmentSize(fragment_size));
  EXPECT_EQ(S_OK, receiver->put_FileSizeLow(size_low));
  EXPECT_EQ(S_OK, receiver->put_FileSizeHigh(size_high));
  EXPECT_EQ(S_OK, receiver->put_FileVersion(1));
  EXPECT_EQ(S_OK, receiver->put_TransmissionID(9));
  Aim(receiver.Get(), group, port);
  return As<IQZCommand>(receiver.Get(), IID_IQZCommand);
}

// The datagram a transmitter sends for the command: its persisted form.
std::vector<uint8_t> Persisted(IUnknown* command) {
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, OleSaveToStream(As<IPersistStream>(command, IID_IPersistStream).Get(), stream.Get()));
  LARGE_INTEGER start{};
  ULARGE_INTEGER end{};
  EXPECT_EQ(S_OK, stream->Seek(start, STREAM_SEEK_END, &end));
  EXPECT_EQ(S_OK, stream->Seek(start, STREAM_SEEK_SET, nullptr));
  std::vector<uint8_t> bytes(static_cast<size_t>(end.QuadPart));
  ULONG read = 0;
  EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
  return bytes;
}

// A file receiver's datagram with fragment size 0, which no head end's object can be given: the fields after
// the 64-bit size 5000 (a reserved 0 and the fragment size 1024) are found and the fragment size cleared.
std::vector<uint8_t> ZeroFragmentSize(std::vector<uint8_t> bytes) {
  const uint8_t fields[] = {0x88, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(fields), std::end(fields));
  EXPECT_NE(at, bytes.end());
  if (at != bytes.end()) std::fill(at + 12, at + 16, 0);
  return bytes;
}

qz::ComPtr<IQZCommand> CommandReceiver(const std::string& group, LONG port, LONG remote_port = -1) {
  auto receiver = Make<IQZCommand>(CLSID_QZCmdReceiver);
  Aim(receiver.Get(), group, port, remote_port);
  return receiver;
}

size_t ThreadCount() { return Entries("/proc/self/task"); }
size_t DescriptorCount() { return Entries("/proc/self/fd"); }

// Publishes the test's service object for in-process creation of QZCatchbay, as the program's singleton
// class object does: the receivers reach it when they run.
class ServiceFactory : public qz::ComClass<ServiceFactory, IClassFactory> {
 public:
  explicit ServiceFactory(IUnknown* service) : service_(service) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return service_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::ComPtr<IUnknown> service_;
};

class HostileHeadEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn);
    if (!why.empty()) GTEST_SKIP() << "the receivers need a private network namespace: " << why;
    for (const char* library : {"QZDiagnostics", "QZDBConnectionPool", "QZTelePrompter", "QZStreamUtils", "QZCmd1",
                                "QZCmd2", "QZCmdReceiver", "QZCmdTransmitter", "QZFileBeamcast", "QZBitMask"}) {
      RegisterLibrary(library);
    }
    sandbox_ = qz::testing::SandboxDir();
    drive_ = sandbox_ + "/d";
    std::filesystem::create_directories(drive_ + "/inbound");
    std::filesystem::create_directories(drive_ + "/media");
    machine_log_ = sandbox_ + "/hostile-machine.log";
    std::remove(machine_log_.c_str());
    setenv("QZ_MACHINE_CONTROL", ("record:" + machine_log_).c_str(), 1);
    static int databases = 0;
    const std::string dsn = "HostileSite" + std::to_string(++databases);
    qz::testing::CreateSiteDatabase(qz::ToUtf16(dsn), dsn + ".db");
    const std::string interfaces = MultiSz({"127.0.0.1"});
    const std::string senders = MultiSz({"127.0.0.0/8"});
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n"
        "\"D\"=\"" + drive_ + "\"\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
        "\"CommandChannelAddress\"=\"" + kChannelGroup + "\"\n"
        "\"CommandChannelPort\"=dword:00001b59\n"
        "\"EmergencyChannelAddress\"=\"239.9.7.2\"\n"
        "\"EmergencyChannelPort\"=dword:00001b5a\n"
        "\"Timer (hr)\"=dword:00000000\n"
        "\"MaxReceivers\"=dword:0000000" + std::to_string(kMaxReceivers) + "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Database]\n"
        "\"ConfigDSN\"=\"" + dsn + "\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
        "\"Buffers\"=dword:00000010\n"
        "\"FragmentSize\"=dword:00000400\n"
        "\"Inbound\"=\"D:\\\\inbound\"\n"
        "\"Interfaces\"=" + interfaces + "\n"
        "\"AllowedSenders\"=" + senders + "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx\\Paths]\n"
        "\"Media\"=\"D:\\\\media\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
        "\"FragmentSize\"=dword:00000400\n"
        "\"Interfaces\"=" + interfaces + "\n"
        "\"AllowedSenders\"=" + senders + "\n");

    ASSERT_EQ(S_OK, CoQZCatchbay::CreateObject(&service_));
    qz::ComPtr<ServiceFactory> factory;
    ASSERT_EQ(S_OK, ServiceFactory::CreateObject(&factory, service_->GetUnknown()));
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZCatchbay, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &service_cookie_));
    ASSERT_EQ(S_OK, service_->Start());
    const std::u16string own = u"QZCmdReceiver_0.0.0.0:7001_239.9.7.1:0";
    ASSERT_TRUE(WaitUntil([&] { return Running().count(own) == 1; })) << Logged();

    transmitter_ = Make<IQZCmdTransmitter>(CLSID_QZCmdTransmitter);
    auto socket = As<IQZSocketProperties>(transmitter_.Get(), IID_IQZSocketProperties);
    ASSERT_EQ(S_OK, socket->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
    ASSERT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(qz::ToUtf16(kChannelGroup))));
    ASSERT_EQ(S_OK, socket->put_RemotePort(kChannelPort));
    ASSERT_EQ(S_OK, transmitter_->Run());
    ASSERT_TRUE(Barrier());
  }

  void TearDown() override {
    if (transmitter_) transmitter_->Stop();
    if (service_) service_->Stop();
    if (service_cookie_) CoRevokeClassObject(service_cookie_);
    service_ = nullptr;
    unsetenv("QZ_MACHINE_CONTROL");
  }

  // The names in the service's named registry.
  std::set<std::u16string> Running() {
    std::set<std::u16string> names;
    qz::ComPtr<IQZDiagnostics> registry;
    if (FAILED(service_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()))) return names;
    qz::ComPtr<IQZEnumObjects> objects;
    if (FAILED(registry->EnumObjects(&objects))) return names;
    tagQZOBJECTDATA entry{};
    ULONG fetched = 0;
    while (objects->Next(1, &entry, &fetched) == S_OK && fetched == 1) {
      names.insert(entry.wszName);
      objects->FreeElems(1, &entry);
    }
    return names;
  }

  // Sends the command to the channel; while the transmitter's buffers are all out (a flood), it waits for one.
  void Send(IUnknown* command) {
    ASSERT_EQ(S_OK, transmitter_->put_Command(As<IQZCommand>(command, IID_IQZCommand).Get()));
    HRESULT hr = E_FAIL;
    qz::testing::WaitUntil([&] { return SUCCEEDED(hr = transmitter_->Send()); }, std::chrono::seconds(10));
    ASSERT_EQ(S_OK, hr);
  }

  // A restart request with a marker delay, carried out at once by the channel (recorded, not done).
  void SendMarker(LONG marker) {
    auto reboot = Make<IQZRebootCmd>(CLSID_QZRebootCmd);
    ASSERT_EQ(S_OK, reboot->put_Delay(marker));
    Send(reboot.Get());
  }
  size_t MarkerRuns(LONG marker) {
    const std::string log = qz::testing::ReadWholeFile(machine_log_), line = "delay=" + std::to_string(marker) + " ";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  // Once true, the channel has dealt with everything sent before, and the service's worker has registered
  // or refused every command the channel queued (the worker serves its arrivals before a status probe).
  // After a flood the channel's queue may have been full when the marker came: it is sent again until seen.
  bool Barrier() {
    const LONG marker = 100000 + ++markers_;
    bool seen = false;
    for (int attempt = 0; attempt < 15 && !seen; ++attempt) {
      SendMarker(marker);
      seen = WaitUntil([&] { return MarkerRuns(marker) >= 1; }, std::chrono::milliseconds(2000));
    }
    if (!seen) return false;
    qz::ComPtr<IQZMonitor> monitor;
    if (FAILED(service_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()))) return false;
    LONG status = -1;
    DWORD elapsed = 0;
    return monitor->QueryStatus(1, 60000, &status, &elapsed) == S_OK && status == 0;
  }

  std::vector<qz::testing::ItemRecord> Items(size_t from = 0) {
    std::vector<qz::testing::ItemRecord> out;
    const auto items = logger_.Items();
    for (size_t i = from; i < items.size(); ++i) {
      qz::ComPtr<IQZErrorInfo> info = items[i].As<IQZErrorInfo>();
      if (info) out.push_back(qz::testing::ReadItem(info));
    }
    return out;
  }
  size_t ItemCount() { return logger_.Items().size(); }
  std::vector<qz::testing::ItemRecord> WithCode(DWORD code, size_t from) {
    std::vector<qz::testing::ItemRecord> out;
    for (const auto& item : Items(from))
      if (item.code == code) out.push_back(item);
    return out;
  }
  // What was logged, one item a line (for the messages of failed checks).
  std::string Logged() {
    std::string text;
    char code[16];
    for (const auto& item : Items()) {
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(item.code));
      text += code;
      for (const auto& c : item.contexts) text += " | " + qz::ToUtf8(c.description);
      text += "\n";
    }
    return text;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedClockUpdater clock_;
  ScopedClass<FakeCompressor> compressors_{CLSID_QZCompressor};
  qz::ComPtr<CoQZCatchbay> service_;
  DWORD service_cookie_ = 0;
  qz::ComPtr<IQZCmdTransmitter> transmitter_;
  std::string sandbox_, drive_, machine_log_;
  LONG markers_ = 0;
};

// The head end's registry commands as a steady stream, 200 a second for 5 s beside as many datagrams of classes
// this site does not know, on a store of 8 MB: every command is applied, and nothing is dropped unrecorded.
TEST_F(HostileHeadEnd, AStreamOfRegistryCommandsIsAppliedWhole) {
  constexpr int kPerSecond = 200, kSeconds = 5, kCommands = kPerSecond * kSeconds;
  constexpr char kStream[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Stream";
  // The store: 64 values of 64 K characters (128 KiB each as the store keeps them), in one transaction.
  std::string filler = "[" + std::string(kStream) + "\\Filler]\n";
  const std::string text(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) filler += "\"v" + std::to_string(i) + "\"=\"" + text + "\"\n";
  qz::testing::LoadRegistry(filler + "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                                     "\"RegistryCommandRoots\"=" + MultiSz({kStream}) + "\n");
  // What was written may still stand in the store's write-ahead log until the next checkpoint moves it over.
  std::error_code no_log;
  const uintmax_t in_log = std::filesystem::file_size(qz::RegistryStorePath() + "-wal", no_log);
  ASSERT_GE(std::filesystem::file_size(qz::RegistryStorePath()) + (no_log ? 0 : in_log), 8u << 20);

  auto command = [&](int i) {
    qz::beam::ByteWriter out;
    out.U32(CLSID_QZRegistryCmd.Data1);
    out.U16(CLSID_QZRegistryCmd.Data2);
    out.U16(CLSID_QZRegistryCmd.Data3);
    out.Raw(CLSID_QZRegistryCmd.Data4, 8);
    const uint8_t header[] = {0x55, 0xAA, 0x01, 0x00};
    out.Raw(header, 4);
    out.I32(RC_SetDWORDValue);
    out.Text(qz::ToUtf16(std::string(kStream) + "\\Values" + std::to_string(i % 10)));
    out.Text(qz::ToUtf16("n" + std::to_string(i)));
    out.I32(i);
    out.Text(u"");
    const uint8_t flags[] = {1, 1, 1};
    out.Raw(flags, 3);
    return out.Take();
  };
  auto unknown = [](int i) {
    qz::beam::ByteWriter out;
    out.U32(0x7E57F000u + static_cast<uint32_t>(i));  // a class nobody registered
    out.U16(0x1998);
    out.U16(0x11D1);
    const uint8_t rest[] = {0xB9, 0xE5, 0x00, 0x80, 0x5F, 0xCD, 0x96, 0x93, 0x55, 0xAA, 0x01, 0x00, 1, 2, 3, 4};
    out.Raw(rest, sizeof rest);
    return out.Take();
  };
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{AF_INET, 0, {inet_addr("127.0.0.1")}, {0}};
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
  in_addr interface_address{inet_addr("127.0.0.1")};
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
  sockaddr_in to{AF_INET, htons(kChannelPort), {inet_addr(kChannelGroup)}, {0}};
  auto send = [&](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  };
  const size_t from = ItemCount();
  // Paced on real time: the head end's rate, in steps of 10 ms.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCommands; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kPerSecond));
    send(command(i));
    send(unknown(i));
  }
  const double sent_in = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  auto missing_now = [&](int* first_missing, int from_command = 0) {
    int missing = 0;
    for (int i = from_command; i < kCommands; ++i) {
      qz::ScopedRegKey key;
      qz::RegStoredValue stored;
      const std::u16string path = u"SOFTWARE\\Ventry Networks\\Stream\\Values" + qz::ToUtf16(std::to_string(i % 10));
      const bool applied =
          key.OpenStored(HKEY_LOCAL_MACHINE, path.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS &&
          qz::RegQueryStoredValue(key.Get(), qz::ToUtf16("n" + std::to_string(i)).c_str(), &stored) == ERROR_SUCCESS &&
          stored.type == REG_DWORD && stored.data.size() == 4 &&
          (stored.data[0] | stored.data[1] << 8 | stored.data[2] << 16 | stored.data[3] << 24) == i;
      if (!applied && missing++ == 0) *first_missing = i;
    }
    return missing;
  };
  // Applied in order, as fast as the store takes the writes (the last one first looked for); then the channel is
  // past everything sent.
  int first_missing = -1;
  WaitUntil([&] { return missing_now(&first_missing, kCommands - 1) == 0; }, std::chrono::seconds(120));
  const double applied_in = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(Barrier()) << Logged();
  std::printf("%d commands (and as many unknown) sent in %.2f s, applied after %.2f s\n", kCommands, sent_in,
              applied_in);
  const int missing = missing_now(&first_missing);
  EXPECT_EQ(0, missing) << "the first missing: " << first_missing;
  EXPECT_TRUE(WithCode(0xC0003093, from).empty()) << "nothing was dropped";
}

TEST_F(HostileHeadEnd, RefusedReceiversLeaveNoTraceAndTheirGoodNamesakesRun) {
  // Sends the bytes to the command channel from an allowed sender, as a head end that does not use a
  // transmitter would.
  auto raw = [](std::vector<uint8_t> bytes) {
    return [bytes] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{AF_INET, 0, {inet_addr("127.0.0.1")}, {0}};
      EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
      in_addr interface_address{inet_addr("127.0.0.1")};
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
      sockaddr_in to{AF_INET, htons(kChannelPort), {inet_addr(kChannelGroup)}, {0}};
      EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
      close(fd);
    };
  };
  auto command = [&](qz::ComPtr<IQZCommand> object) { return [this, object] { Send(object.Get()); }; };
  const LONG once = 4242;
  struct Row {
    const char* what;
    std::vector<std::function<void()>> datagrams;
    DWORD code;  // the record the refusal leaves (the refusing receiver's own, and the service's); 0: none
  } rows[] = {
      {"a command receiver for the channel's own group and port, from another remote port",
       {command(CommandReceiver(kChannelGroup, kChannelPort, 9)), command(CommandReceiver(kChannelGroup, kChannelPort)),
        [&] { SendMarker(once); }},
       0},
      {"a file receiver whose destination leaves the drive",
       {command(FileReceiver(u"D:\\..\\same.bin", 5000, 0, 1024, "239.9.7.21", 7021))}, kPathOutsideRoot},
      {"a file receiver larger than any inbound volume",
       {command(FileReceiver(u"%Media%\\big.bin", 0, 0x10000, 1024, "239.9.7.22", 7022))},
       kTransferSizeRefused},
      {"a file receiver with fragment size 0",
       {raw(ZeroFragmentSize(Persisted(FileReceiver(u"%Media%\\zero.bin", 5000, 0, 1024, "239.9.7.23", 7023).Get())))},
       kTransferSizeRefused},
      {"command datagrams over the fragment size", {raw(std::vector<uint8_t>(1900, 0x41)), raw(std::vector<uint8_t>(4000, 0x42))},
       kMalformedFragment},
  };
  const std::set<std::u16string> running = Running();
  const std::map<std::string, uintmax_t> files = Files(sandbox_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t from = ItemCount();
    for (const auto& send : row.datagrams) send();
    ASSERT_TRUE(Barrier());
    if (row.code) {
      EXPECT_FALSE(WithCode(row.code, from).empty()) << Logged();
    }
    EXPECT_EQ(running, Running());
  }
  // Refused, the receivers made no file and left none they found changed, inside the drive or out of it.
  std::map<std::string, uintmax_t> after = Files(sandbox_);
  after.erase(machine_log_);
  std::map<std::string, uintmax_t> before = files;
  before.erase(machine_log_);
  for (auto* set : {&before, &after}) {
    std::erase_if(*set, [](const auto& entry) { return entry.first.find("HostileSite") != std::string::npos; });
  }
  EXPECT_EQ(before, after);
  EXPECT_EQ(1u, MarkerRuns(once));  // the duplicate receivers heard nothing: the restart ran once
  EXPECT_EQ(1u, WithCode(kMalformedFragment, 0).size());  // the two long datagrams left one record

  // The good receivers of the refused ones' names run: a refusal kept neither their names nor places.
  const qz::ComPtr<IQZCommand> good[] = {
      FileReceiver(u"%Media%\\same.bin", 5000, 0, 1024, "239.9.7.21", 7021),
      FileReceiver(u"%Media%\\big.bin", 5000, 0, 1024, "239.9.7.22", 7022),
      FileReceiver(u"%Media%\\zero.bin", 5000, 0, 1024, "239.9.7.23", 7023),
  };
  for (const auto& receiver : good) Send(receiver.Get());
  ASSERT_TRUE(Barrier());
  std::set<std::u16string> expected = running;
  for (const char16_t* name : {u"QZFileReceiver_same.bin_1", u"QZFileReceiver_big.bin_1", u"QZFileReceiver_zero.bin_1"}) {
    expected.insert(name);
  }
  EXPECT_EQ(expected, Running()) << Logged();
}

TEST_F(HostileHeadEnd, AFloodOfReceiversStaysWithinTheBoundAndTheChannelGoesOn) {
  const size_t threads = ThreadCount(), descriptors = DescriptorCount();
  const std::set<std::u16string> own = Running();
  const size_t from = ItemCount();
  constexpr int kFlood = 200;
  for (int n = 0; n < kFlood; ++n) {
    Send(CommandReceiver("239.9.7.50", 20000 + n).Get());  // a datagram the socket drops is one refusal fewer
  }
  ASSERT_TRUE(Barrier());

  // MaxReceivers of them run, the rest were refused with one record naming those that hold the places.
  const std::set<std::u16string> running = Running();
  ASSERT_EQ(own.size() + kMaxReceivers, running.size()) << Logged();
  const auto refusals = WithCode(kReceiverLimit, from);
  ASSERT_EQ(1u, refusals.size()) << Logged();
  std::u16string holders = refusals[0].Param(u"Running");
  for (const auto& name : running) {
    if (own.count(name) == 0) {
      EXPECT_NE(std::u16string::npos, holders.find(name)) << qz::ToUtf8(holders);
    }
  }
  EXPECT_EQ(u"4", refusals[0].Param(u"MaxReceivers"));
  // A receiver is a thread and three descriptors (socket, its sending twin, wake-up event); some slack for the
  // process's own comings and goings.
  EXPECT_LE(ThreadCount(), threads + kMaxReceivers + 4);
  EXPECT_LE(DescriptorCount(), descriptors + 3 * kMaxReceivers + 8);

  // The channel, its queue drained, takes the next good command once.
  const LONG after_flood = 777;
  SendMarker(after_flood);
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(1u, MarkerRuns(after_flood));

  // The operator stops one by its name; its place goes to the next receiver, and the next refusal is recorded.
  std::u16string stopped;
  for (const auto& name : running)
    if (own.count(name) == 0) stopped = name;
  auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd);
  ASSERT_EQ(S_OK, stop->put_CommandName(qz::Bstr(stopped)));
  Send(stop.Get());
  ASSERT_TRUE(Barrier());
  ASSERT_TRUE(WaitUntil([&] { return Running().count(stopped) == 0; }));
  Send(CommandReceiver("239.9.7.51", 21000).Get());
  Send(CommandReceiver("239.9.7.51", 21001).Get());
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(1u, Running().count(u"QZCmdReceiver_0.0.0.0:21000_239.9.7.51:0"));
  EXPECT_EQ(0u, Running().count(u"QZCmdReceiver_0.0.0.0:21001_239.9.7.51:0"));
  EXPECT_EQ(2u, WithCode(kReceiverLimit, from).size());
}

// Every way a stop command can name the site's own command channel or its emergency channel (the datagram
// that once made the site leave its group): each is refused with one record naming the receiver, and the
// channel hears the next command. Other spellings of the name reach nothing; a stop naming a file receiver
// still ends it.
TEST_F(HostileHeadEnd, StopCommandsLeaveTheSitesOwnChannelsRunning) {
  const std::u16string channel = u"QZCmdReceiver_0.0.0.0:7001_239.9.7.1:0";
  const std::u16string emergency = u"QZCmdReceiver_0.0.0.0:7002_239.9.7.2:0";
  ASSERT_TRUE(WaitUntil([&] { return Running().count(emergency) == 1; })) << Logged();
  auto named = [](const std::u16string& name) {
    auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd);
    EXPECT_EQ(S_OK, stop->put_CommandName(qz::Bstr(name)));
    return stop;
  };
  auto carrying = [](qz::ComPtr<IQZCommand> object) {
    auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd);
    EXPECT_EQ(S_OK, stop->put_CommandObject(object.Get()));
    return stop;
  };
  struct Row {
    const char* what;
    qz::ComPtr<IQZStopCmd> stop;
    std::u16string refused;  // the name the record gives; empty: no record
  } rows[] = {
      {"the command channel's receiver, named as it names itself", named(channel), channel},
      {"the emergency channel's receiver", named(emergency), emergency},
      {"a copy of the channel's receiver as the object to stop", carrying(CommandReceiver(kChannelGroup, kChannelPort)),
       channel},
      {"an empty stop, which the receiver hearing it takes for itself", Make<IQZStopCmd>(CLSID_QZStopCmd), channel},
      {"the name in lower case", named(u"qzcmdreceiver_0.0.0.0:7001_239.9.7.1:0"), u""},
      {"the name with another remote port", named(u"QZCmdReceiver_0.0.0.0:7001_239.9.7.1:7001"), u""},
      {"the name with a trailing space", named(channel + u" "), u""},
  };
  const std::set<std::u16string> running = Running();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t from = ItemCount();
    Send(row.stop.Get());
    ASSERT_TRUE(Barrier());  // the channel heard the marker sent after the stop
    const auto refusals = WithCode(kOwnChannelNotStopped, from);
    if (row.refused.empty()) {
      EXPECT_TRUE(refusals.empty()) << Logged();
    } else {
      ASSERT_EQ(1u, refusals.size()) << Logged();
      EXPECT_EQ(qz::ToUtf8(row.refused), qz::ToUtf8(refusals[0].Param(u"Name")));
    }
    EXPECT_EQ(running, Running());
  }

  // A file receiver is stopped by its name as before.
  Send(FileReceiver(u"%Media%\\stopped.bin", 5000, 0, 1024, "239.9.7.24", 7024).Get());
  ASSERT_TRUE(Barrier());
  ASSERT_EQ(1u, Running().count(u"QZFileReceiver_stopped.bin_1")) << Logged();
  const size_t from = ItemCount();
  Send(named(u"QZFileReceiver_stopped.bin_1").Get());
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(WaitUntil([&] { return Running() == running; })) << Logged();
  EXPECT_TRUE(WithCode(kOwnChannelNotStopped, from).empty());
}

// The accounts a call from another process may come from (qz::testing::kSiteCallers): the site's (root, the
// service account, halvora's account) change the service's running set; a member of the site's group, or any
// other account the transport let through, is refused with E_ACCESSDENIED and one record, and every channel goes
// on. (A local user outside the group is refused at connect already; here it stands for a caller that got
// through anyway.)
using Caller = qz::testing::SiteCallerCase;
using qz::testing::kSiteCallers;
using qz::testing::ScopedSiteAccounts;
using qz::testing::SiteCaller;
constexpr ScopedSiteAccounts::Installs kAccountsOnly{.site_group = false, .site_account_group = false};

// A plain object to plant in the registry.
class Planted : public qz::ComClass<Planted, IQZObjectDescription> {
 public:
  HRESULT GetDescription(BSTR* out) override { return qz::Bstr(u"planted").CopyTo(out); }
};

TEST_F(HostileHeadEnd, OnlyTheSitesAccountsReleaseTheRunningCommands) {
  const ScopedSiteAccounts site(kAccountsOnly);
  qz::ComPtr<IQZDiagnostics> registry;
  ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()));
  const std::set<std::u16string> own = Running();
  for (const Caller& c : kSiteCallers) {
    SCOPED_TRACE(c.who);
    const size_t from = ItemCount();
    HRESULT hr;
    {
      const qz::CallerScope caller(SiteCaller(c.uid));
      hr = registry->ReleaseAllObjects();
    }
    if (c.site) {
      // What a member could do before: the channels are left, and the next command is never run.
      EXPECT_EQ(S_OK, hr);
      EXPECT_TRUE(Running().empty());
      const LONG unheard = 3000 + static_cast<LONG>(c.uid % 1000);
      SendMarker(unheard);
      EXPECT_FALSE(WaitUntil([&] { return MarkerRuns(unheard) > 0; }, std::chrono::milliseconds(1500)));
      // Until the service starts again.
      ASSERT_EQ(S_OK, service_->Stop());
      ASSERT_EQ(S_OK, service_->Start());
      ASSERT_TRUE(WaitUntil([&] { return Running() == own; })) << Logged();
      ASSERT_TRUE(Barrier());
      continue;
    }
    const qz::testing::ItemRecord item = qz::testing::ExpectCallerRefused(hr, c.uid, u"ReleaseAllObjects");
    const auto records = WithCode(qz::kMsgCallerRefused, from);
    ASSERT_EQ(1u, records.size()) << Logged();
    EXPECT_EQ(item.Param(u"UID"), records[0].Param(u"UID"));
    EXPECT_EQ(own, Running());
    ASSERT_TRUE(Barrier()) << "the command channel still runs the next command";
  }
}

TEST_F(HostileHeadEnd, OnlyTheSitesAccountsEnterObjectsUnderACommandsName) {
  const ScopedSiteAccounts site(kAccountsOnly);
  qz::ComPtr<IQZDiagnostics> registry;
  ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()));
  int n = 0;
  for (const Caller& c : kSiteCallers) {
    SCOPED_TRACE(c.who);
    // A file receiver the head end is about to send, with a name of its own for each caller.
    const std::string file = "feed" + std::to_string(++n) + ".bin";
    const std::u16string name = u"QZFileReceiver_" + qz::ToUtf16(file) + u"_1";
    qz::ComPtr<Planted> planted;
    ASSERT_EQ(S_OK, Planted::CreateObject(&planted));
    const size_t from = ItemCount();
    HRESULT hr;
    {
      const qz::CallerScope caller(SiteCaller(c.uid));
      hr = registry->AddObject(name.c_str(), planted.Get());
    }
    EXPECT_EQ(c.site ? S_OK : E_ACCESSDENIED, hr);
    if (!c.site) {
      EXPECT_EQ(u"AddObject", qz::testing::TakeThreadItem().Param(u"Method"));
      ASSERT_EQ(1u, WithCode(qz::kMsgCallerRefused, from).size()) << Logged();
    }
    Send(FileReceiver(u"%Media%\\" + qz::ToUtf16(file), 5000, 0, 1024, "239.9.7.3" + std::to_string(n),
                      static_cast<LONG>(7030 + n)).Get());
    ASSERT_TRUE(Barrier());
    // Under the name now: the planted object (the head end's receiver was released as its duplicate), or the
    // head end's receiver.
    qz::ComPtr<IUnknown> entry;
    ASSERT_EQ(S_OK, registry->GetObject(name.c_str(), IID_IUnknown, entry.ReleaseAndGetVoidAddress())) << Logged();
    qz::ComPtr<IQZCommand> command;
    EXPECT_EQ(c.site, !SUCCEEDED(entry->QueryInterface(IID_IQZCommand, command.ReleaseAndGetVoidAddress())));
    EXPECT_EQ(c.site, qz::IsSameObject(entry.Get(), planted->GetUnknown()));
    entry = nullptr;
    command = nullptr;
    EXPECT_EQ(c.site ? 2u : 1u, planted->RefCount());
    if (c.site) {
      ASSERT_EQ(S_OK, registry->ReleaseObject(name.c_str()));
    }
  }
}

// The service's own changing methods refuse the same callers, and change nothing: Stop, Start, a command
// handed in, a stop by name, the shared compressor, and the methods of a running receiver that the registry's
// look-up hands out.
TEST_F(HostileHeadEnd, OnlyTheSitesAccountsStopStartOrFeedTheService) {
  const ScopedSiteAccounts site(kAccountsOnly);
  const std::set<std::u16string> own = Running();
  const std::u16string channel = *own.begin();
  qz::ComPtr<IQZReceiveService> receive;
  ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZReceiveService, receive.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZDiagnostics> registry;
  ASSERT_EQ(S_OK, service_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()));
  const qz::ComPtr<IQZCommand> receiver = FileReceiver(u"%Media%\\handed.bin", 5000, 0, 1024, "239.9.7.40", 7040);
  struct Change {
    const char16_t* method;
    std::function<HRESULT()> call;
  } changes[] = {
      {u"Stop", [&] { return service_->Stop(); }},
      {u"Start", [&] { return service_->Start(); }},
      {u"CommandArrived", [&] { return receive->CommandArrived(receiver.Get()); }},
      {u"CommandFinished", [&] { return receive->CommandFinished(qz::Bstr(channel)); }},
      {u"GetCompressor",
       [&] {
         qz::ComPtr<IQZCompressor> compressor;
         return receive->GetCompressor(&compressor);
       }},
      // The channel's receiver itself, which a look-up in the registry hands out.
      {u"Stop",
       [&] {
         qz::ComPtr<IQZCommand> command;
         EXPECT_EQ(S_OK, registry->GetObject(channel.c_str(), IID_IQZCommand, command.ReleaseAndGetVoidAddress()));
         return command ? command->Stop() : E_POINTER;
       }},
      {u"Run",
       [&] {
         qz::ComPtr<IQZCommand> command;
         EXPECT_EQ(S_OK, registry->GetObject(channel.c_str(), IID_IQZCommand, command.ReleaseAndGetVoidAddress()));
         return command ? command->Run() : E_POINTER;
       }},
  };
  for (const Caller& c : kSiteCallers) {
    if (c.site) continue;  // the other tests call these as the site
    SCOPED_TRACE(c.who);
    for (const Change& change : changes) {
      SCOPED_TRACE(qz::ToUtf8(change.method));
      const size_t from = ItemCount();
      HRESULT hr;
      {
        const qz::CallerScope caller(SiteCaller(c.uid));
        hr = change.call();
      }
      EXPECT_EQ(E_ACCESSDENIED, hr);
      EXPECT_EQ(change.method, qz::testing::TakeThreadItem().Param(u"Method"));
      EXPECT_EQ(1u, WithCode(qz::kMsgCallerRefused, from).size()) << Logged();
    }
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(own, Running());
  }
}

}  // namespace
