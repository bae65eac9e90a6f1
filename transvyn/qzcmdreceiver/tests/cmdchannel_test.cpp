// The command channel end to end, in a network namespace of the test's own: a QZCmdTransmitter sends, a
// QZCmdReceiver listening on the group rebuilds and routes each command (run at once, queued on the receive
// service, handed to the clock updater, or ending the receiver itself), with the recording machine-control
// backend. Hostile datagrams are refused with their codes and change nothing; every logged item is scanned
// for argument text.
#include "testing/wait.h"
#include "transvyn/testing/beamcasttesting.h"
#include "cmdchanneltesting.h"
#include "com/activation.h"
#include "base/clock.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/persist.h"
#include "testing/classserver.h"
#include "testing/program.h"
#include "com/stream.h"
#include "com/timeconv.h"
#include "idl/transvyn.h"
#include "registry/headend.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "transvyn/qzallowedsenders.h"
#include "transvyn/qzcommandsupport.h"
#include "transvyn/testing/receiveservice.h"
#include "testing/libraries.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace qz::testing;

constexpr uint16_t kCmdPort = 47021;
constexpr char kGroupText[] = "239.7.7.9";
constexpr char16_t kGroupWide[] = u"239.7.7.9";

using qz::testing::RegisterLibrary;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> ClsidBytes(const CLSID& clsid) {
  qz::beam::ByteWriter out;
  out.U32(clsid.Data1);
  out.U16(clsid.Data2);
  out.U16(clsid.Data3);
  out.Raw(clsid.Data4, 8);
  return out.Take();
}

std::vector<uint8_t> TextField(std::u16string_view text) {
  qz::beam::ByteWriter out;
  out.Text(text);
  return out.Take();
}

// A plain UDP socket in the namespace: sends to the group (or any address) from a chosen source, and can
// listen on the group to capture what the transmitter sent.
class Wire {
 public:
  explicit Wire(const char* source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{AF_INET, 0, {inet_addr(source)}, {0}};
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local));
    in_addr interface_address{inet_addr("127.0.0.1")};
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
  }
  ~Wire() { close(fd_); }
  void Send(const std::vector<uint8_t>& bytes, const char* to = kGroupText, uint16_t port = kCmdPort) {
    sockaddr_in target{AF_INET, htons(port), {inet_addr(to)}, {0}};
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target));
  }

 private:
  int fd_ = -1;
};

class Capture {
 public:
  Capture() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{AF_INET, htons(kCmdPort), {inet_addr(kGroupText)}, {0}};
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local));
    ip_mreq join{{inet_addr(kGroupText)}, {inet_addr("127.0.0.1")}};
    EXPECT_EQ(0, setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join));
    timeval wait{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Capture() { close(fd_); }
  std::vector<uint8_t> Next() {
    std::vector<uint8_t> bytes(4096);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

 private:
  int fd_ = -1;
};

struct LoggedItem {
  DWORD code = 0;
  std::u16string text;  // every description, function name and parameter of the item
};

class CommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAM_REQUIRE_PRIVATE_NETWORK();
    for (const char* library :
         {"QZStreamUtils", "QZCmd1", "QZCmd2", "QZCmdReceiver", "QZCmdTransmitter", "QZCompressor", "QZFileBeamcast",
          "QZClockUpdater"}) {
      RegisterLibrary(library);
    }
    state_ = qz::testing::SandboxDir();
    recorder_ = qz::testing::BinDir() + "/cmdchannel_argv_recorder";
    machine_log_ = state_ + "/machine.log";
    zone_file_ = state_ + "/zone";
    std::remove(machine_log_.c_str());
    std::remove((state_ + "/argv.txt").c_str());
    setenv("QZ_MACHINE_CONTROL", ("record:" + machine_log_).c_str(), 1);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
        "\"ExecAllow\"=" + qz::testing::MultiSz({recorder_}) + "\n"
        "\"AllowedSenders\"=" + qz::testing::MultiSz({"127.0.0.1"}) + "\n"
        "\"ZoneFile\"=\"" + zone_file_ + "\"\n"
        "\"RegistryCommandRoots\"=" + qz::testing::MultiSz({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"}) + "\n"
        // A class a site may not make although it claims the category: it has only a local server.
        "[HKEY_CLASSES_ROOT\\CLSID\\{0DDBA11E-0000-4000-8000-000000000001}\\LocalServer32]\n"
        "@=\"" + recorder_ + "\"\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{0DDBA11E-0000-4000-8000-000000000001}\\Implemented Categories\\"
        "{DABBFF03-1998-11D1-B9E5-00805FCD9693}]\n");

    // The process's clock updater, as the receive service starts it; it records what it does to the clock.
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZClockUpdater, &clock_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, clock_->Create(nullptr));
    ASSERT_NO_FATAL_FAILURE(channeltest::StartChannel(kGroupWide, kCmdPort, receiver_, transmitter_));
  }

  void TearDown() override {
    if (transmitter_) transmitter_->Stop();
    if (receiver_) receiver_->Stop();
    if (clock_) clock_->Destroy();
    // No item of these tests may carry argument text or data.
    for (const LoggedItem& item : Items()) {
      for (std::u16string_view secret : {u"rm -rf", u"$(id)", u"secret-argument", u"a b"}) {
        EXPECT_EQ(item.text.find(secret), std::u16string::npos) << qz::ToUtf8(item.text);
      }
    }
    unsetenv("QZ_MACHINE_CONTROL");
  }

  template <class T>
  qz::ComPtr<T> Make(const CLSID& clsid) {
    qz::ComPtr<T> object;
    EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &object, CLSCTX_INPROC_SERVER));
    return object;
  }

  HRESULT SendCommand(IUnknown* command) { return channeltest::SendCommand(transmitter_.Get(), command); }

  // Waits until everything sent before has been handled.
  void Barrier() { channeltest::Barrier(transmitter_.Get(), machine_log_, 100000 + ++barriers_, 10000); }

  std::vector<LoggedItem> Items() {
    std::vector<LoggedItem> out;
    for (const auto& item : logger_.Items()) {
      LoggedItem record;
      FILETIME time{};
      LONG category = 0, code = 0;
      HRESULT hr = S_OK;
      item->GetInfo(&time, &category, &code, &hr);
      record.code = static_cast<DWORD>(code);
      for (LONG i = 0; i < 64; ++i) {
        qz::Bstr name, value;
        if (item->GetParam(i, name.GetAddress(), value.GetAddress()) != S_OK) break;
        record.text += name.ToU16() + u"=" + value.ToU16() + u"|";
      }
      for (LONG i = 0; i < 64; ++i) {
        CLSID clsid{};
        IID iid{};
        qz::Bstr function, file, description;
        LONG line = 0;
        if (item->GetContext(i, &clsid, &iid, function.GetAddress(), file.GetAddress(), &line,
                             description.GetAddress()) != S_OK) {
          break;
        }
        record.text += function.ToU16() + u":" + description.ToU16() + u"|";
      }
      out.push_back(record);
    }
    return out;
  }
  size_t CountCode(DWORD code, size_t from = 0) {
    const auto items = Items();
    return static_cast<size_t>(std::count_if(items.begin() + static_cast<long>(std::min(from, items.size())),
                                              items.end(), [&](const LoggedItem& i) { return i.code == code; }));
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedReceiveService service_;
  qz::ComPtr<IQZClockUpdater> clock_;
  qz::ComPtr<IQZCommand> receiver_;
  qz::ComPtr<IQZCmdTransmitter> transmitter_;
  std::string state_, recorder_, machine_log_, zone_file_;
  int barriers_ = 0;
};

TEST_F(CommandChannel, GoldenDatagramsAreSentByteForByteAndRouted) {
  Capture capture;
  auto reboot = Make<IQZRebootCmd>(CLSID_QZRebootCmd);
  ASSERT_EQ(S_OK, reboot->put_Delay(30));
  auto phone_home = Make<IQZCommand>(CLSID_QZPhoneHomeCmd);
  auto clock = Make<IQZClockUpdateCmd>(CLSID_QZClockUpdateCmd);
  // Five seconds ahead of this machine's clock: the updater sets the clock (recorded) rather than slewing it.
  FILETIME ahead_utc = qz::TicksToFileTime(qz::WallTicks() + 50000000), ahead_local{};
  DATE ahead = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(&ahead_utc, &ahead_local));
  ASSERT_TRUE(qz::FileTimeToDate(ahead_local, &ahead));
  ASSERT_EQ(S_OK, clock->put_Time(ahead));
  auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
  auto queued_receiver = Make<IQZSocketProperties>(CLSID_QZCmdReceiver);
  ASSERT_EQ(S_OK, queued_receiver->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  ASSERT_EQ(S_OK, queued_receiver->put_LocalPort(kCmdPort + 1));
  ASSERT_EQ(S_OK, queued_receiver->put_RemoteAddress(qz::Bstr(kGroupWide)));
  ASSERT_EQ(S_OK, queued_receiver->put_RemotePort(4242));  // a receiver hears nothing of it: not in its name
  auto self_stop = Make<IQZStopCmd>(CLSID_QZStopCmd);

  const std::vector<uint8_t> header = Bytes({0x55, 0xAA, 0x01, 0x00});
  struct Case {
    const char* what;
    IUnknown* command;
    size_t size;
    std::vector<uint8_t> exact;  // when the whole datagram is known
  } cases[] = {
      {"reboot", reboot.Get(), 24,
       Concat(Concat(ClsidBytes(CLSID_QZRebootCmd), header), Bytes({30, 0, 0, 0}))},
      {"phone home", phone_home.Get(), 20, Concat(ClsidBytes(CLSID_QZPhoneHomeCmd), header)},
      {"clock update", clock.Get(), 28, {}},
      {"exec with an empty line", exec.Get(), 26,
       Concat(Concat(ClsidBytes(CLSID_QZExecCmd), header), Bytes({2, 0, 0, 0, 0, 0}))},
      {"command receiver", queued_receiver.Get(), 60, {}},
      {"stop without name or object", self_stop.Get(), 27, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(S_OK, SendCommand(c.command));
    const std::vector<uint8_t> sent = capture.Next();
    EXPECT_EQ(sent.size(), c.size);
    if (!c.exact.empty()) {
      EXPECT_EQ(sent, c.exact);
    }
  }
  // Routing: the reboot ran at once (recorded with its delay), the clock time went to the updater without a
  // run, the phone-home command and the receiver were queued and run by the service, the empty exec ran and
  // was refused, and the stop command ended this receiver by its own name.
  Barrier();
  EXPECT_NE(qz::testing::ReadWholeFile(machine_log_).find("InitiateSystemShutdown delay=30 force=1 reboot=1"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return qz::testing::ReadWholeFile(machine_log_).find("SetSystemTime ") != std::string::npos; }, std::chrono::seconds(10)));
  EXPECT_TRUE(WaitUntil([&] { return CountCode(0x4000308C) == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(service_->WaitIdle());
  EXPECT_EQ(service_->RunResults(), (std::vector<HRESULT>{S_OK, S_OK}));
  EXPECT_EQ(service_->Registered(),
            std::vector<std::u16string>{u"QZCmdReceiver_127.0.0.1:47022_239.7.7.9:0"});
  EXPECT_EQ(service_->FinishedNames(), std::vector<std::u16string>{u"QZCmdReceiver_127.0.0.1:47021_239.7.7.9:0"});
  EXPECT_EQ(CountCode(0xC00030B0), 1u);

  // A command too large for the transmitter's buffer is refused, and the next one goes out.
  auto large = Make<IQZExecCmd>(CLSID_QZExecCmd);
  ASSERT_EQ(S_OK, large->put_CommandLine(qz::Bstr(std::u16string(600, u'x'))));
  EXPECT_TRUE(FAILED(SendCommand(large.Get())));
  EXPECT_EQ(qz::testing::TakeThreadItem().code, 0xC0003016u);
  EXPECT_EQ(S_OK, SendCommand(reboot.Get()));
  EXPECT_EQ(capture.Next().size(), 24u);
}

TEST_F(CommandChannel, HostileDatagramsAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> header = Bytes({0x55, 0xAA, 0x01, 0x00});
  const std::vector<uint8_t> phone_home_body = header;
  auto with_class = [&](const CLSID& clsid) { return Concat(ClsidBytes(clsid), phone_home_body); };
  const CLSID unknown = QZ_GUID("0DDBA11E-0000-4000-8000-0000000000FF");
  const CLSID local_server = QZ_GUID("0DDBA11E-0000-4000-8000-000000000001");
  auto stop_nesting = [&](const CLSID& clsid) {
    return Concat(Concat(Concat(ClsidBytes(CLSID_QZStopCmd), header), TextField(u"")),
                  Concat(Bytes({1}), with_class(clsid)));
  };
  auto exec = [&](std::u16string_view line) {
    return Concat(Concat(ClsidBytes(CLSID_QZExecCmd), header), TextField(line));
  };
  // A string value set under the key by a registry command from the wire.
  auto registry = [&](std::u16string_view key) {
    qz::beam::ByteWriter out;
    out.Raw(ClsidBytes(CLSID_QZRegistryCmd).data(), 16);
    out.Raw(header.data(), 4);
    out.I32(RC_SetStringValue);
    out.Text(key);
    out.Text(u"Name");
    out.I32(0);
    out.Text(u"secret-argument");
    out.Raw(Bytes({1, 1, 1}).data(), 3);
    return out.Take();
  };
  const std::vector<uint8_t> long_exec = exec(qz::ToUtf16(recorder_) + u" secret-argument one two three four");
  std::vector<uint8_t> short_exec(long_exec.begin(), long_exec.begin() + 40);
  std::vector<uint8_t> time_zone = Concat(ClsidBytes(CLSID_QZTimeZoneCmd), header);
  time_zone.resize(time_zone.size() + 172, 0);
  time_zone[20] = 0x84;  // Bias 900
  time_zone[21] = 0x03;
  time_zone[20 + 70] = 10;  // a standard and a daylight month and occurrence
  time_zone[20 + 74] = 5;
  time_zone[20 + 154] = 4;
  time_zone[20 + 158] = 1;

  // Receivers that would listen on an address of the machine itself rather than on a group.
  auto persisted = [&](IUnknown* object) {
    qz::ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    qz::ComPtr<IPersistStream> persist;
    EXPECT_EQ(S_OK, object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
    EXPECT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
  };
  auto unicast_command_receiver = Make<IQZSocketProperties>(CLSID_QZCmdReceiver);
  ASSERT_EQ(S_OK, unicast_command_receiver->put_LocalPort(kCmdPort + 2));
  ASSERT_EQ(S_OK, unicast_command_receiver->put_RemoteAddress(qz::Bstr(u"127.0.0.1")));
  auto unicast_file_receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiver);
  ASSERT_EQ(S_OK, unicast_file_receiver->put_DestinationPath(qz::Bstr(u"D:\\listener.bin")));
  ASSERT_EQ(S_OK, unicast_file_receiver->put_FragmentSize(1024));
  {
    auto socket = qz::ComPtr<IQZSocketProperties>();
    ASSERT_EQ(S_OK, unicast_file_receiver->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket)));
    ASSERT_EQ(S_OK, socket->put_LocalPort(kCmdPort + 3));
    ASSERT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(u"0.0.0.0")));
  }
  auto stop_holding = [&](IUnknown* object) {
    return Concat(Concat(Concat(ClsidBytes(CLSID_QZStopCmd), header), TextField(u"")),
                  Concat(Bytes({1}), persisted(object)));
  };

  Wire wire;
  Wire stranger("127.0.0.2");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    DWORD code;  // 0: dropped before it is read
    Wire* from;
    const char* to;
  } cases[] = {
      {"unregistered class", with_class(unknown), 0xC0003015, &wire, kGroupText},
      {"compressor", with_class(CLSID_QZCompressor), 0xC00030A4, &wire, kGroupText},
      {"file transmitter", with_class(CLSID_QZFileTransmitter), 0xC00030A4, &wire, kGroupText},
      {"local server class", with_class(local_server), 0xC00030A4, &wire, kGroupText},
      {"stop nesting the compressor", stop_nesting(CLSID_QZCompressor), 0xC00030A4, &wire, kGroupText},
      {"short datagram after a long one", short_exec, 0xC000100D, &wire, kGroupText},
      {"over the fragment size", std::vector<uint8_t>(1900, 0x41), 0xC00030A2, &wire, kGroupText},
      {"far over it, within the minute of the last record", std::vector<uint8_t>(4000, 0x42), 0, &wire,
       kGroupText},
      {"sender not allowed", Concat(Concat(ClsidBytes(CLSID_QZRebootCmd), header), Bytes({7, 0, 0, 0})), 0xC00030A3,
       &stranger, kGroupText},
      {"unicast to the port", Concat(Concat(ClsidBytes(CLSID_QZRebootCmd), header), Bytes({8, 0, 0, 0})), 0, &wire,
       "127.0.0.1"},
      {"negative delay", Concat(Concat(ClsidBytes(CLSID_QZRebootCmd), header), Bytes({0xFF, 0xFF, 0xFF, 0xFF})),
       0xC000100D, &wire, kGroupText},
      {"bias 900", time_zone, 0xC000100D, &wire, kGroupText},
      {"unlisted program", exec(u"/bin/sh -c secret-argument"), 0xC00030B0, &wire, kGroupText},
      {"relative program", exec(u"..\\..\\bin\\sh secret-argument"), 0xC00030B0, &wire, kGroupText},
      {"key outside the roots", registry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\x"), 0xC00030B1, &wire, kGroupText},
      {"the channel's settings",
       registry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx\\ExecAllow"), 0xC00030B1, &wire,
       kGroupText},
      {"database credentials",
       registry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\Database\\ProcessPWD"),
       0xC00030B1, &wire, kGroupText},
      {"class registrations", registry(u"HKEY_CLASSES_ROOT\\CLSID\\{DABB6004-1998-11D1-B9E5-00805FCD9693}"),
       0xC00030B1, &wire, kGroupText},
      {"a root itself", registry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"), 0xC00030B1, &wire, kGroupText},
      {"a path that climbs", registry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\..\\x"), 0xC00030B1,
       &wire, kGroupText},
      {"command receiver for a unicast address", persisted(unicast_command_receiver.Get()), qz::beam::kNotMulticastGroup,
       &wire, kGroupText},
      {"file receiver for any address", persisted(unicast_file_receiver.Get()), qz::beam::kNotMulticastGroup, &wire,
       kGroupText},
      {"unicast receiver inside a stop", stop_holding(unicast_command_receiver.Get()), qz::beam::kNotMulticastGroup,
       &wire, kGroupText},
  };
  // The long exec runs once; what follows it must not run it again from stale bytes.
  wire.Send(long_exec);
  Barrier();
  // The program runs on its own; wait for what it recorded.
  WaitUntil([&] { return qz::testing::ReadWholeFile(state_ + "/argv.txt").ends_with("--\n"); }, std::chrono::seconds(10));
  ASSERT_EQ(qz::testing::ReadWholeFile(state_ + "/argv.txt"), "secret-argument\none\ntwo\nthree\nfour\n--\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Items().size();
    c.from->Send(c.bytes, c.to);
    Barrier();
    if (c.code) {
      EXPECT_EQ(CountCode(c.code, before), 1u);
    }
  }
  // Over-long datagrams were dropped with one record a minute, however many came.
  EXPECT_EQ(CountCode(0xC00030A2), 1u);
  // Nothing was done: no second run, no restart but the barriers, no zone file, nothing queued.
  EXPECT_EQ(qz::testing::ReadWholeFile(state_ + "/argv.txt"), "secret-argument\none\ntwo\nthree\nfour\n--\n");
  const std::string machine = qz::testing::ReadWholeFile(machine_log_);
  EXPECT_EQ(machine.find("delay=7 "), std::string::npos);
  EXPECT_EQ(machine.find("delay=8 "), std::string::npos);
  EXPECT_EQ(machine.find("delay=4294967295"), std::string::npos);
  EXPECT_EQ(machine.find("SetTimeZone"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(zone_file_));
  for (const char16_t* key : {u"SOFTWARE\\x", u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx\\ExecAllow",
                              u"SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\Database\\ProcessPWD",
                              u"SOFTWARE\\x"}) {
    qz::ScopedRegKey opened;
    EXPECT_NE(opened.OpenForRead(HKEY_LOCAL_MACHINE, key), ERROR_SUCCESS) << qz::ToUtf8(key);
  }
  qz::ScopedRegKey ventry;
  ASSERT_EQ(ERROR_SUCCESS, ventry.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks"));
  std::u16string text;
  EXPECT_NE(qz::RegReadString(ventry.Get(), u"Name", &text), ERROR_SUCCESS);
  ASSERT_TRUE(service_->WaitIdle());
  EXPECT_TRUE(service_->RunResults().empty());
}

// Without a sender list a command receiver does not start, and its refusal says which setting to write.
TEST_F(CommandChannel, NoSenderListNoReceiver) {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                            "\"AllowedSenders\"=-\n");
  auto second = Make<IQZSocketProperties>(CLSID_QZCmdReceiver);
  ASSERT_EQ(S_OK, second->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  ASSERT_EQ(S_OK, second->put_LocalPort(kCmdPort + 4));
  ASSERT_EQ(S_OK, second->put_RemoteAddress(qz::Bstr(kGroupWide)));
  qz::ComPtr<IQZCommand> command;
  ASSERT_EQ(S_OK, second->QueryInterface(IID_IQZCommand, reinterpret_cast<void**>(&command)));
  EXPECT_EQ(E_ACCESSDENIED, command->Run());
  const qz::testing::ItemRecord refusal = qz::testing::TakeThreadItem();
  EXPECT_EQ(refusal.code, qz::beam::kSenderListMissing);
  EXPECT_EQ(refusal.Param(u"Key"), u"HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx");
  EXPECT_EQ(refusal.Param(u"Value"), u"AllowedSenders");
  EXPECT_EQ(refusal.Param(u"Type"), u"REG_MULTI_SZ");
  EXPECT_EQ(S_OK, command->Stop());
}

// A receiver that listens on every listed interface joins each once: loopback carrying a second address is
// joined, and what is sent to the group is heard and run.
TEST_F(CommandChannel, ASecondAddressOnTheInterfaceLeavesCommandsHeard) {
  ASSERT_EQ(0, std::system("ip addr add 192.0.2.7/24 dev lo"));
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                            "\"Interfaces\"=" + qz::testing::MultiSz({"lo"}) + "\n");
  auto second = Make<IQZSocketProperties>(CLSID_QZCmdReceiver);
  ASSERT_EQ(S_OK, second->put_LocalPort(kCmdPort + 5));
  ASSERT_EQ(S_OK, second->put_RemoteAddress(qz::Bstr(kGroupWide)));
  qz::ComPtr<IQZCommand> command;
  ASSERT_EQ(S_OK, second->QueryInterface(IID_IQZCommand, reinterpret_cast<void**>(&command)));
  ASSERT_EQ(S_OK, command->Run());
  EXPECT_EQ(CountCode(qz::beam::kNoInterfaceJoined), 0u);
  Wire wire;
  wire.Send(Concat(Concat(ClsidBytes(CLSID_QZRebootCmd), Bytes({0x55, 0xAA, 0x01, 0x00})), Bytes({0x92, 0x10, 0, 0})),
            kGroupText, kCmdPort + 5);
  EXPECT_TRUE(WaitUntil([&] { return qz::testing::ReadWholeFile(machine_log_).find("delay=4242 ") != std::string::npos; }, std::chrono::seconds(10)));
  EXPECT_EQ(S_OK, command->Stop());
}

// The receiving socket of this process bound to the group and port (-1 when there is none).
int ReceivingSocket(const char* group, uint16_t port) {
  DIR* fds = opendir("/proc/self/fd");
  int found = -1;
  for (dirent* entry = fds ? readdir(fds) : nullptr; entry && found < 0; entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (fd > 2 && fd != dirfd(fds) && getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
        bound.sin_family == AF_INET && bound.sin_port == htons(port) && bound.sin_addr.s_addr == inet_addr(group))
      found = fd;
  }
  if (fds) closedir(fds);
  return found;
}

// A head end's flood past the socket's buffer: every command sent is either carried out or counted in the
// "Commands dropped" records, those the socket's buffer dropped before the receiver read them among them; the
// records come at most once a second while the flood lasts, and once more at the stop.
TEST_F(CommandChannel, AFloodPastTheSocketsBufferIsAppliedOrCounted) {
  constexpr uint16_t kPort = kCmdPort + 6;
  constexpr int kFlood = 30000;
  auto flooded = Make<IQZSocketProperties>(CLSID_QZCmdReceiver);
  ASSERT_EQ(S_OK, flooded->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  ASSERT_EQ(S_OK, flooded->put_LocalPort(kPort));
  ASSERT_EQ(S_OK, flooded->put_RemoteAddress(qz::Bstr(kGroupWide)));
  qz::ComPtr<IQZCommand> command;
  ASSERT_EQ(S_OK, flooded->QueryInterface(IID_IQZCommand, reinterpret_cast<void**>(&command)));
  ASSERT_EQ(S_OK, command->Run());
  const size_t from = Items().size();
  // A buffer of a few datagrams, so that the flood overruns it whatever the machine's speed.
  const int socket_fd = ReceivingSocket(kGroupText, kPort);
  ASSERT_LE(0, socket_fd);
  const int small = 4096, large = 4 << 20;
  ASSERT_EQ(0, setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));

  auto reboot = [](int delay) {
    qz::beam::ByteWriter out;
    out.I32(delay);
    return Concat(Concat(ClsidBytes(CLSID_QZRebootCmd), Bytes({0x55, 0xAA, 0x01, 0x00})), out.Take());
  };
  Wire wire;
  const auto flood_began = std::chrono::steady_clock::now();
  for (int i = 1; i <= kFlood; ++i) wire.Send(reboot(i), kGroupText, kPort);
  ASSERT_EQ(0, setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUFFORCE, &large, sizeof large));
  // Past the flood: a marker is carried out (one that came while the queue was full is dropped: another follows).
  int markers = 0;
  const bool past = WaitUntil(
      [&] {
        ++markers;
        wire.Send(reboot(200000 + markers), kGroupText, kPort);
        return WaitUntil([&] { return qz::testing::ReadWholeFile(machine_log_).find(
                                          "delay=" + std::to_string(200000 + markers) + " ") != std::string::npos; },
                         std::chrono::seconds(2));
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(past);
  const auto flood_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_began).count();
  ASSERT_EQ(S_OK, command->Stop());  // tells what is still held back

  uint64_t applied = 0;
  std::istringstream log(qz::testing::ReadWholeFile(machine_log_));
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("delay=");
    if (at == std::string::npos) continue;
    const long delay = std::atol(line.c_str() + at + 6);
    if ((delay >= 1 && delay <= kFlood) || (delay > 200000 && delay <= 200000 + markers)) ++applied;
  }
  uint64_t dropped = 0, by_socket = 0;
  long records = 0;
  const auto items = Items();
  for (size_t i = from; i < items.size(); ++i) {
    if (items[i].code != 0xC0003093) continue;
    ++records;
    const auto param = [&](std::u16string_view name) -> uint64_t {
      const std::u16string key = u"|" + std::u16string(name) + u"=";
      const std::u16string text = u"|" + items[i].text;
      const size_t at = text.find(key);
      return at == std::u16string::npos ? 0 : std::stoull(qz::ToUtf8(text.substr(at + key.size())));
    };
    dropped += param(u"Dropped");
    by_socket += param(u"DroppedBySocket");
  }
  EXPECT_LT(0u, by_socket) << "the socket's buffer was overrun";
  // One a second from the flood's start to the stop (a started second counts), and the stop's.
  EXPECT_GE(flood_seconds + 2, records) << "over " << flood_seconds << " s";
  EXPECT_LE(by_socket, dropped);
  EXPECT_EQ(static_cast<uint64_t>(kFlood + markers), applied + dropped)
      << applied << " carried out, " << dropped << " counted dropped (" << by_socket << " by the socket)";
}

TEST_F(CommandChannel, AllowedWorkIsDone) {
  // A listed program receives shell text as literal arguments, by its bare name.
  auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
  ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(u"cmdchannel_argv_recorder ; rm -rf / $(id) \"a b\" C:\\\\x\\\"y")));
  ASSERT_EQ(S_OK, SendCommand(exec.Get()));
  Barrier();
  WaitUntil([&] { return qz::testing::ReadWholeFile(state_ + "/argv.txt").ends_with("--\n"); }, std::chrono::seconds(10));
  EXPECT_EQ(qz::testing::ReadWholeFile(state_ + "/argv.txt"), ";\nrm\n-rf\n/\n$(id)\na b\nC:\\\\x\"y\n--\n");

  // Time zones: one daylight rule, one without daylight time; Python reads the zone file.
  struct Zone {
    LONG bias, std_month, dst_month;
    int january, july;
  } zones[] = {{-60, 10, 3, 60, 120}, {300, 0, 0, -300, -300}};
  for (const Zone& z : zones) {
    auto tz = Make<IQZTimeZoneCmd>(CLSID_QZTimeZoneCmd);
    ASSERT_EQ(S_OK, tz->put_OverallBias(z.bias));
    ASSERT_EQ(S_OK, tz->put_StandardNameOfZone(qz::Bstr(u"Test Standard")));
    ASSERT_EQ(S_OK, tz->put_DaylightNameOfZone(qz::Bstr(u"Test Daylight")));
    ASSERT_EQ(S_OK, tz->put_StandardMonth(z.std_month));
    ASSERT_EQ(S_OK, tz->put_DaylightMonth(z.dst_month));
    ASSERT_EQ(S_OK, tz->put_DaylightOrdinal(5));
    ASSERT_EQ(S_OK, SendCommand(tz.Get()));
    Barrier();
    const std::string command =
        "python3 -c \"import zoneinfo,datetime;z=zoneinfo.ZoneInfo.from_file(open('" + zone_file_ +
        "','rb'));print(int(datetime.datetime(2026,1,15,12,tzinfo=z).utcoffset().total_seconds()//60),"
        "int(datetime.datetime(2026,7,15,12,tzinfo=z).utcoffset().total_seconds()//60))\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int january = 0, july = 0;
    EXPECT_EQ(2, std::fscanf(pipe, "%d %d", &january, &july));
    pclose(pipe);
    EXPECT_EQ(january, z.january);
    EXPECT_EQ(july, z.july);
  }

  // Registry commands inside the root: create, DWORD, string, the type guard, delete value, delete key.
  const std::u16string base = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Test";
  struct RegistryStep {
    RegistryCommandType command;
    std::u16string key, value;
    LONG dword;
    const char16_t* text;
    bool change_type;
    DWORD code;  // the code logged, or 0 for success
  } steps[] = {
      {RC_CreateKey, base + u"\\A\\B", u"", 0, nullptr, true, 0},
      {RC_SetDWORDValue, base + u"\\A", u"Count", -1, nullptr, true, 0},
      {RC_SetStringValue, base + u"\\A", u"Label", 0, u"hello", true, 0},
      {RC_SetDWORDValue, base + u"\\A", u"Label", 5, nullptr, false, 0xC000306C},
      {RC_DeleteValue, base + u"\\A", u"Count", 0, nullptr, true, 0},
      {RC_DeleteKey, base + u"\\A", u"", 0, nullptr, true, 0xC0001032},
  };
  for (const RegistryStep& step : steps) {
    SCOPED_TRACE(qz::ToUtf8(step.key + u" " + step.value));
    auto command = Make<IQZRegistryCmd>(CLSID_QZRegistryCmd);
    ASSERT_EQ(S_OK, command->put_RegistryCommand(step.command));
    ASSERT_EQ(S_OK, command->put_Key(qz::Bstr(step.key)));
    ASSERT_EQ(S_OK, command->put_Value(qz::Bstr(step.value)));
    ASSERT_EQ(S_OK, command->put_DWORDData(step.dword));
    if (step.text) {
      ASSERT_EQ(S_OK, command->put_StringData(qz::Bstr(std::u16string_view(step.text))));
    }
    ASSERT_EQ(S_OK, command->put_AllowChangeType(step.change_type ? VARIANT_TRUE : VARIANT_FALSE));
    const size_t before = Items().size();
    ASSERT_EQ(S_OK, SendCommand(command.Get()));
    Barrier();
    EXPECT_EQ(CountCode(step.code ? step.code : 0xFFFFFFFFu, before), step.code ? 1u : 0u);
  }
  qz::ScopedRegKey made;
  // The key is the command's too: opened as the operators' tool opens it.
  ASSERT_EQ(ERROR_SUCCESS,
            made.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Test\\A", KEY_READ));
  // Stored as the command's: the label it set, the count it deleted (the site's components read neither).
  qz::RegStoredValue label, count;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(made.Get(), u"Label", &label));
  EXPECT_EQ(label.data, qz::StringBytes(u"hello"));
  EXPECT_EQ(label.origin, qz::RegOrigin::kCommandSet);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(made.Get(), u"Count", &count));
  EXPECT_EQ(count.origin, qz::RegOrigin::kCommandDeleted);

  // A stop command with a name makes exactly one CommandFinished with it.
  auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd);
  ASSERT_EQ(S_OK, stop->put_CommandName(qz::Bstr(u"QZFileReceiver_x.bin_1")));
  ASSERT_EQ(S_OK, SendCommand(stop.Get()));
  Barrier();
  ASSERT_TRUE(service_->WaitIdle());
  EXPECT_EQ(service_->FinishedNames(), std::vector<std::u16string>{u"QZFileReceiver_x.bin_1"});
}

TEST_F(CommandChannel, PlatformCommandReachesASubscriberProcessThroughTheRelayService) {
  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-RegServer"}).status);
  const std::string received = state_ + "/relayed.txt";
  int to_child[2], from_child[2];
  ASSERT_EQ(0, pipe2(to_child, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(from_child, O_CLOEXEC));
  const std::string program = qz::testing::BinDir() + "/qzrelay_subscriber";
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    execl(program.c_str(), program.c_str(), "Automation", received.c_str(), "A", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  // The subscriber says "cookie <n>" once it listens.
  std::string line;
  char ch = 0;
  while (read(from_child[0], &ch, 1) == 1 && ch != '\n') line += ch;
  EXPECT_EQ(line.rfind("cookie", 0), 0u) << line;

  auto platform = Make<IQZPlatformCmd>(CLSID_QZPlatformCmd);
  ASSERT_EQ(S_OK, platform->put_RelayName(qz::Bstr(u"Automation")));
  ASSERT_EQ(S_OK, platform->put_CommandString(qz::Bstr(u"Renderer.Play secret-argument")));
  const size_t before = Items().size();
  ASSERT_EQ(S_OK, SendCommand(platform.Get()));
  Barrier();
  EXPECT_TRUE(WaitUntil([&] { return qz::testing::ReadWholeFile(received).find("data=Renderer.Play secret-argument") != std::string::npos; }, std::chrono::seconds(20)))
      << qz::testing::ReadWholeFile(received);
  EXPECT_EQ(CountCode(0x3097, before), 1u);

  close(to_child[1]);
  int status = -1;
  waitpid(child, &status, 0);
  close(from_child[0]);
  if (const pid_t server = qz::testing::ClassServerPid(CLSID_QZRelayServer)) kill(server, SIGTERM);
}

}  // namespace
