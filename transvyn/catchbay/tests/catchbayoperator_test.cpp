// An operator's day with the Catchbay program, over real multicast in a network namespace of the test's own.
// The program runs as a separate process in the foreground with the recording machine-control backend; the
// test is the head end: it sends command objects with the command transmitter, files with the multicast and
// TCP file transmitters, and reads what the site did from the site database, the registry, the machine log,
// the event log and the kernel's list of multicast memberships. A member of the site's group calls the running
// service's named registry from a process of its own.
#include "catchbayprocess.h"
#include "framework/qzmessagecodes.h"
#include "testing/doublereturns.h"
#include "testing/siteaccounts.h"

#include "ado/providers.h"
#include "ado/session.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/timeconv.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "idl/transvyn.h"
#include "kernel/event.h"
#include "registry/headend.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/classserver.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace catchbaytest;

// The site's groups: the command channel (always on), the emergency channel, the channels the database lists
// (A and B at first, then C), and the groups of two file transfers.
struct Group {
  const char* address;
  LONG port;
};
constexpr Group kCommand{"239.9.8.1", 8001};
constexpr Group kChannelA{"239.9.8.11", 8011};
constexpr Group kChannelB{"239.9.8.12", 8012};
constexpr Group kChannelC{"239.9.8.13", 8013};
constexpr Group kFeedGroup{"239.9.8.21", 8021};
constexpr Group kLateGroup{"239.9.8.22", 8022};

constexpr uint32_t kFragmentSize = 1024;

using qz::testing::RandomBytes;
using qz::testing::WaitUntil;

// Whether some socket of this namespace is a member of the group (the kernel's list of memberships).
bool Joined(const Group& group) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(inet_addr(group.address)));
  return qz::testing::ReadWholeFile("/proc/net/igmp").find(hex) != std::string::npos;
}

// What the program wrote to the event log, one record a line (for the messages of failed checks).
std::string EventLogText() {
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords({}, &records);
  std::string text;
  char id[16];
  for (const auto& record : records) {
    std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(record.event_id));
    text += id;
    for (const auto& s : record.strings) text += " | " + qz::ToUtf8(s);
    text += "\n";
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using qz::testing::WriteWholeFile;

std::vector<uint8_t> ReadBytes(const std::string& path) { return qz::testing::ReadWholeFileBytes(path); }

// The fragment list a receiver keeps in the inbound directory for a file of the given name (the inbound name
// adds 16 hex digits of the transfer to it); empty while there is none.
std::string FragmentList(const std::string& inbound, const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(inbound, error)) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.size() == name.size() + 1 + 16 + 6 && leaf.rfind(name + ".", 0) == 0 &&
        leaf.compare(leaf.size() - 6, 6, ".frags") == 0) {
      return entry.path().string();
    }
  }
  return {};
}

using qz::testing::MultiSz;

void Aim(IUnknown* object, const char16_t* local, const Group& group, bool remote_port) {
  auto socket = As<IQZSocketProperties>(object, IID_IQZSocketProperties);
  if (local) {
    EXPECT_EQ(S_OK, socket->put_LocalAddress(qz::Bstr(local)));
  }
  EXPECT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(qz::ToUtf16(group.address))));
  EXPECT_EQ(S_OK, remote_port ? socket->put_RemotePort(group.port) : socket->put_LocalPort(group.port));
}

// The missing ranges the fragment-list viewer reports for a list file, as fragment numbers.
std::vector<uint32_t> ViewerMissing(const std::u16string& list) {
  auto viewer = Make<IQZFragmentList>(CLSID_QZFragmentList);
  std::u16string path = list;
  EXPECT_EQ(S_OK, viewer->ReadBitmaskFile(path.data()));
  qz::Bstr text;
  EXPECT_EQ(S_OK, viewer->get_DisplayString(text.GetAddress()));
  const std::string display = qz::ToUtf8(text.ToU16());
  std::vector<uint32_t> missing;
  const std::regex range("type missing:\\s*First: (\\d+)\\s*Last: (\\d+)");
  for (auto it = std::sregex_iterator(display.begin(), display.end(), range); it != std::sregex_iterator(); ++it) {
    for (uint32_t n = static_cast<uint32_t>(std::stoul((*it)[1])); n <= std::stoul((*it)[2]); ++n) missing.push_back(n);
  }
  return missing;
}

// One file of the head end on a group: the transmitter, and the receiver command that goes to the site.
struct MulticastFile {
  std::string name;  // under D:\media on both ends
  std::vector<uint8_t> bytes;
  uint32_t count = 0;
  LONG port = 0;  // the group's
  qz::ComPtr<IQZFileTransmitter> transmitter;
  qz::ComPtr<IQZFileReceiver> receiver;

  MulticastFile(const std::string& file, size_t size, uint32_t seed, const Group& group, LONG version,
                const std::u16string& arrival)
      : name(file), bytes(RandomBytes(size, seed)), port(group.port) {
    WriteWholeFile(qz::testing::SandboxDir() + "/d/head/" + name, bytes);
    transmitter = Make<IQZFileTransmitter>(CLSID_QZFileTransmitter);
    EXPECT_EQ(S_OK, transmitter->put_SourcePath(qz::Bstr(u"D:\\head\\" + qz::ToUtf16(name))));
    EXPECT_EQ(S_OK, transmitter->put_FragmentSize(kFragmentSize));
    EXPECT_EQ(S_OK, transmitter->put_TransmissionID(7));
    Aim(transmitter.Get(), u"127.0.0.1", group, true);
    EXPECT_EQ(S_OK, transmitter->Run());
    DWORD fragments = 0;
    EXPECT_EQ(S_OK, transmitter->get_FragmentCount(&fragments));
    count = fragments;
    receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiver);
    EXPECT_EQ(S_OK, receiver->put_DestinationPath(qz::Bstr(u"%Media%\\" + qz::ToUtf16(name))));
    EXPECT_EQ(S_OK, receiver->put_FragmentSize(kFragmentSize));
    EXPECT_EQ(S_OK, receiver->put_FileSizeLow(static_cast<DWORD>(size)));
    EXPECT_EQ(S_OK, receiver->put_FileSizeHigh(0));
    EXPECT_EQ(S_OK, receiver->put_FileVersion(version));
    EXPECT_EQ(S_OK, receiver->put_TransmissionID(7));
    if (!arrival.empty()) {
      EXPECT_EQ(S_OK, receiver->put_ArrivalCommand(qz::Bstr(arrival)));
    }
    Aim(receiver.Get(), u"127.0.0.1", group, false);
  }
  ~MulticastFile() {
    if (transmitter) transmitter->Stop();
  }

  // Sends the fragments in order, at the pace the site's receiver reads them.
  void Send(const std::vector<uint32_t>& fragments) { SendFragments(transmitter.Get(), fragments, port); }
  std::vector<uint32_t> All() const {
    std::vector<uint32_t> all(count);
    for (uint32_t n = 0; n < count; ++n) all[n] = n;
    return all;
  }
};

// The program in the foreground, as the supervisor starts it; killed when the test leaves early.
class RunningCatchbay {
 public:
  explicit RunningCatchbay(const std::string& machine_log) {
    setenv("NOTIFY_SOCKET", notify_.path().c_str(), 1);
    setenv("QZ_MACHINE_CONTROL", ("record:" + machine_log).c_str(), 1);
    pid_ = StartProgram(kProgram, {});
    unsetenv("NOTIFY_SOCKET");
    unsetenv("QZ_MACHINE_CONTROL");
    ready_ = pid_ > 0 && notify_.WaitFor("READY=1", 60000);
  }
  ~RunningCatchbay() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // Sends the signal and waits for the exit status (128 + signal when killed by one).
  int End(int signal) {
    kill(pid_, signal);
    const int status = WaitForExit(pid_, 60000);
    pid_ = -1;
    return status;
  }

 private:
  NotifySocket notify_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class CatchbayOperator : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn);
    if (!why.empty()) GTEST_SKIP() << "the receivers need a private network namespace: " << why;
    for (const char* library : {"QZLogger", "QZDBConnectionPool", "QZDiagnostics", "QZTelePrompter", "QZStreamUtils",
                                "QZCmd1", "QZCmd2", "QZCmdReceiver", "QZCmdTransmitter", "QZCompressor",
                                "QZFileBeamcast", "QZFileBeamcastTCP", "QZClockUpdater", "QZFragmentList", "QZBitMask"}) {
      RegisterLibrary(library);
    }
    sandbox_ = qz::testing::SandboxDir();
    drive_ = sandbox_ + "/d";
    std::filesystem::create_directories(drive_ + "/inbound");
    std::filesystem::create_directories(drive_ + "/media");
    std::filesystem::create_directories(drive_ + "/head");
    machine_log_ = sandbox_ + "/operator-machine.log";
    zone_file_ = sandbox_ + "/operator-zone";
    recorder_ = qz::testing::BinDir() + "/cmdchannel_argv_recorder";
    std::remove(machine_log_.c_str());
    std::remove((sandbox_ + "/argv.txt").c_str());

    database_ = qz::testing::CreateSiteDatabase(u"OperatorSite", "operator.db");
    Sql(u"INSERT INTO address_description (ip, port, description) VALUES ('239.9.8.11', 8011, 'A'), "
        u"('239.9.8.12', 8012, 'B')");
    Sql(u"INSERT INTO pending_request (file_name) VALUES ('feed.bin.3'), ('other.bin')");
    const std::string interfaces = MultiSz({"127.0.0.1"});
    const std::string senders = MultiSz({"127.0.0.1"});
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n"
        "\"D\"=\"" + drive_ + "\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
        "\"CommandChannelAddress\"=\"239.9.8.1\"\n"
        "\"CommandChannelPort\"=dword:00001f41\n"
        "\"EmergencyChannelAddress\"=\"239.9.8.2\"\n"
        "\"EmergencyChannelPort\"=dword:00001f42\n"
        "\"Priority\"=\"normal\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Logger\\Sinks\\EventLog]\n"
        "\"CLSID\"=\"{DABAC04D-1998-11D1-B9E5-00805FCD9693}\"\n"
        "\"EventSource\"=\"Catchbay\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Database]\n"
        "\"ConfigDSN\"=\"OperatorSite\"\n"
        "\"ProcessDSN\"=\"OperatorSite\"\n"
        "\"LocalGlowpinDSN\"=\"OperatorSite\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
        "\"Buffers\"=dword:00000100\n"
        "\"FragmentSize\"=dword:00000400\n"
        "\"Inbound\"=\"D:\\\\inbound\"\n"
        "\"Interfaces\"=" + interfaces + "\n"
        "\"AllowedSenders\"=" + senders + "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx\\Paths]\n"
        "\"Media\"=\"D:\\\\media\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileTx]\n"
        "\"Buffers\"=dword:00000040\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
        "\"Interfaces\"=" + interfaces + "\n"
        "\"AllowedSenders\"=" + senders + "\n"
        "\"ExecAllow\"=" + MultiSz({recorder_}) + "\n"
        "\"RegistryCommandRoots\"=" + MultiSz({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"}) + "\n"
        "\"ZoneFile\"=\"" + zone_file_ + "\"\n");
    ASSERT_EQ(0, qz::testing::RunProgramApart(kProgram, {"-RegServer"}).status);
  }

  void TearDown() override { qz::testing::RunProgramApart(kProgram, {"-UnregServer"}); }

  void Sql(const std::u16string& text) { qz::ado::OpenSqliteSession(database_, 30)->ExecuteText(text); }
  std::vector<std::vector<std::u16string>> Rows(const std::u16string& query) {
    auto result = qz::ado::OpenSqliteSession(database_, 30)->ExecuteText(query);
    std::vector<std::vector<std::u16string>> rows;
    for (const auto& row : result.sets.at(0).rows) {
      std::vector<std::u16string> texts;
      for (const auto& value : row) texts.push_back(value.IsNull() ? u"<null>" : value.AsText());
      rows.push_back(texts);
    }
    return rows;
  }

  // Sends a command object to a channel's group.
  void SendCommand(const Group& group, IUnknown* command) {
    auto& transmitter = transmitters_[group.address];
    if (!transmitter) {
      transmitter = Make<IQZCmdTransmitter>(CLSID_QZCmdTransmitter);
      Aim(transmitter.Get(), u"127.0.0.1", group, true);
      ASSERT_EQ(S_OK, transmitter->Run());
    }
    ASSERT_EQ(S_OK, transmitter->put_Command(As<IQZCommand>(command, IID_IQZCommand).Get()));
    ASSERT_EQ(S_OK, transmitter->Send());
  }

  // A restart request with a marker delay, which the channel carries out at once (recorded, not done).
  void SendMarker(const Group& group, LONG marker) {
    auto reboot = Make<IQZRebootCmd>(CLSID_QZRebootCmd);
    ASSERT_EQ(S_OK, reboot->put_Delay(marker));
    SendCommand(group, reboot.Get());
  }
  bool MarkerRecorded(LONG marker) {
    return qz::testing::ReadWholeFile(machine_log_).find("delay=" + std::to_string(marker) + " ") != std::string::npos;
  }
  // Everything sent to the group before it has been dealt with by its receiver once this returns true.
  bool Barrier(const Group& group) {
    const LONG marker = 100000 + ++markers_;
    SendMarker(group, marker);
    return WaitUntil([&] { return MarkerRecorded(marker); });
  }

  std::string sandbox_, drive_, database_, machine_log_, zone_file_, recorder_;
  std::map<std::string, qz::ComPtr<IQZCmdTransmitter>> transmitters_;
  LONG markers_ = 0;
};

TEST_F(CatchbayOperator, ADayAtTheSite) {
  // ---- start: the command channel and the database's channels run; the database's list is kept ----
  auto catchbay = std::make_unique<RunningCatchbay>(machine_log_);
  ASSERT_TRUE(catchbay->ready());
  for (const Group& group : {kCommand, kChannelA, kChannelB}) {
    EXPECT_TRUE(WaitUntil([&] { return Joined(group); })) << group.address << "\n" << EventLogText();
  }
  ASSERT_TRUE(Barrier(kCommand));
  ASSERT_TRUE(Barrier(kChannelA));

  // ---- a file with drops; the program is killed after the first pass and restarted ----
  MulticastFile feed("feed.bin", 300 * kFragmentSize + 77, 11, kFeedGroup, 3,
                     u"exec usp_file_arrived '%file%', 'operator'");
  ASSERT_EQ(301u, feed.count);
  SendCommand(kCommand, feed.receiver.Get());
  ASSERT_TRUE(WaitUntil([&] { return Joined(kFeedGroup); }));
  std::vector<uint32_t> dropped, first_pass;
  for (uint32_t n = 0; n < feed.count; ++n) (n % 37 == 5 || n == feed.count - 1 ? dropped : first_pass).push_back(n);
  feed.Send(first_pass);
  feed.Send({0});  // the start of the next pass: the receiver saves its list
  std::string list;
  ASSERT_TRUE(WaitUntil([&] { return !(list = FragmentList(drive_ + "/inbound", "feed.bin.3")).empty(); }));
  EXPECT_EQ(128 + SIGKILL, catchbay->End(SIGKILL));
  EXPECT_FALSE(Joined(kFeedGroup));

  const std::vector<uint32_t> missing = ViewerMissing(u"D:\\inbound\\" + qz::ToUtf16(std::filesystem::path(list).filename().string()));
  EXPECT_TRUE(std::includes(missing.begin(), missing.end(), dropped.begin(), dropped.end()));
  EXPECT_LT(missing.size(), feed.count / 2);

  catchbay = std::make_unique<RunningCatchbay>(machine_log_);
  ASSERT_TRUE(catchbay->ready());
  SendCommand(kCommand, feed.receiver.Get());
  ASSERT_TRUE(WaitUntil([&] { return Joined(kFeedGroup); }));
  const std::string landed = drive_ + "/media/feed.bin";
  for (int round = 0; round < 5 && !std::filesystem::exists(landed); ++round) {
    feed.Send(missing);
    WaitUntil([&] { return std::filesystem::exists(landed); }, std::chrono::milliseconds(5000));
  }
  ASSERT_TRUE(WaitUntil([&] { return !Joined(kFeedGroup); }));  // the finished receiver has been retired
  EXPECT_EQ(feed.bytes, ReadBytes(landed));
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_EQ((std::vector<std::vector<std::u16string>>{{u"other.bin"}}),
            Rows(u"SELECT file_name FROM pending_request ORDER BY file_name"));
  EXPECT_EQ((std::vector<std::vector<std::u16string>>{{u"D:\\media\\feed.bin", u"operator"}}),
            Rows(u"SELECT file_path, note FROM file_arrival"));

  // ---- a file over TCP: the head end listens, the site's receiver connects ----
  const std::vector<uint8_t> tcp_bytes = RandomBytes(100000, 12);
  WriteWholeFile(drive_ + "/head/tcp.bin", tcp_bytes);
  auto tcp = Make<IQZFileTransmitter>(CLSID_QZFileTransmitterTCP);
  ASSERT_EQ(S_OK, tcp->put_SourcePath(qz::Bstr(u"D:\\head\\tcp.bin")));
  auto tcp_socket = As<IQZSocketProperties>(tcp.Get(), IID_IQZSocketProperties);
  ASSERT_EQ(S_OK, tcp_socket->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  ASSERT_EQ(S_OK, As<IQZFileTransmitterTCP>(tcp.Get(), IID_IQZFileTransmitterTCP)->InitiateSocket());
  LONG tcp_port = 0;
  ASSERT_EQ(S_OK, tcp_socket->get_LocalPort(&tcp_port));
  DWORD tcp_chunks = 0;
  ASSERT_EQ(S_OK, tcp->get_FragmentCount(&tcp_chunks));
  ASSERT_EQ(S_OK, tcp->Run());
  auto tcp_receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiverTCP);
  ASSERT_EQ(S_OK, tcp_receiver->put_DestinationPath(qz::Bstr(u"%Media%\\tcp.bin")));
  ASSERT_EQ(S_OK, tcp_receiver->put_FileSizeLow(static_cast<DWORD>(tcp_bytes.size())));
  ASSERT_EQ(S_OK, tcp_receiver->put_FileSizeHigh(0));
  ASSERT_EQ(S_OK, tcp_receiver->put_FileVersion(1));
  Aim(tcp_receiver.Get(), nullptr, {"127.0.0.1", tcp_port}, true);
  SendCommand(kCommand, tcp_receiver.Get());
  for (DWORD chunk = 0; chunk < tcp_chunks; ++chunk) {
    EXPECT_EQ(S_OK, tcp->SendFragment(chunk)) << chunk;
  }
  EXPECT_EQ(S_OK, tcp->Stop());
  ASSERT_TRUE(WaitUntil([&] { return ReadBytes(drive_ + "/media/tcp.bin") == tcp_bytes; }));

  // ---- exec: a listed program runs with its arguments as they are; any other is refused ----
  const std::string pwned = sandbox_ + "/pwned";
  const uint64_t refusals_from = qz::WallTicks();
  const std::u16string exec_lines[] = {u"cmdchannel_argv_recorder night shift",
                                      u"/bin/sh -c \"touch " + qz::ToUtf16(pwned) + u"\""};
  for (const std::u16string& line : exec_lines) {
    auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
    ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(line)));
    SendCommand(kCommand, exec.Get());
  }
  ASSERT_TRUE(Barrier(kCommand));
  EXPECT_TRUE(WaitUntil([&] { return qz::testing::ReadWholeFile(sandbox_ + "/argv.txt") == "night\nshift\n--\n"; }));
  EXPECT_FALSE(std::filesystem::exists(pwned));

  // ---- a registry command inside the site's roots ----
  auto registry = Make<IQZRegistryCmd>(CLSID_QZRegistryCmd);
  ASSERT_EQ(S_OK, registry->put_RegistryCommand(RC_SetStringValue));
  ASSERT_EQ(S_OK, registry->put_Key(qz::Bstr(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Operator")));
  ASSERT_EQ(S_OK, registry->put_Value(qz::Bstr(u"Shift")));
  ASSERT_EQ(S_OK, registry->put_StringData(qz::Bstr(u"night")));
  ASSERT_EQ(S_OK, registry->put_AllowCreateKey(VARIANT_TRUE));
  ASSERT_EQ(S_OK, registry->put_AllowCreateValue(VARIANT_TRUE));
  SendCommand(kCommand, registry.Get());
  ASSERT_TRUE(Barrier(kCommand));
  {
    qz::ScopedRegKey key;
    // The command's key and value, as the operators' tool shows them.
    ASSERT_EQ(ERROR_SUCCESS,
              key.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Operator", KEY_READ));
    qz::RegStoredValue shift;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(key.Get(), u"Shift", &shift));
    EXPECT_EQ(qz::StringBytes(u"night"), shift.data);
    EXPECT_EQ(qz::RegOrigin::kCommandSet, shift.origin);
  }

  // ---- the clock five seconds ahead: the clock updater sets it; then a time zone ----
  const size_t sets_before = Count(qz::testing::ReadWholeFile(machine_log_), "SetSystemTime ");
  auto clock = Make<IQZClockUpdateCmd>(CLSID_QZClockUpdateCmd);
  FILETIME ahead_utc = qz::TicksToFileTime(qz::WallTicks() + 50000000), ahead_local{};
  DATE ahead = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(&ahead_utc, &ahead_local));
  ASSERT_TRUE(qz::FileTimeToDate(ahead_local, &ahead));
  ASSERT_EQ(S_OK, clock->put_Time(ahead));
  SendCommand(kCommand, clock.Get());
  EXPECT_TRUE(WaitUntil([&] { return Count(qz::testing::ReadWholeFile(machine_log_), "SetSystemTime ") == sets_before + 1; }));

  auto zone = Make<IQZTimeZoneCmd>(CLSID_QZTimeZoneCmd);
  ASSERT_EQ(S_OK, zone->put_OverallBias(-60));
  ASSERT_EQ(S_OK, zone->put_StandardNameOfZone(qz::Bstr(u"Site Standard")));
  ASSERT_EQ(S_OK, zone->put_DaylightNameOfZone(qz::Bstr(u"Site Daylight")));
  ASSERT_EQ(S_OK, zone->put_StandardMonth(10));
  ASSERT_EQ(S_OK, zone->put_DaylightMonth(3));
  ASSERT_EQ(S_OK, zone->put_StandardOrdinal(5));
  ASSERT_EQ(S_OK, zone->put_DaylightOrdinal(5));
  ASSERT_EQ(S_OK, zone->put_DaylightBias(-60));
  SendCommand(kCommand, zone.Get());
  ASSERT_TRUE(Barrier(kCommand));
  EXPECT_NE(std::string::npos, qz::testing::ReadWholeFile(machine_log_).find("SetTimeZoneInformation TZ=")) << qz::testing::ReadWholeFile(machine_log_);
  EXPECT_EQ("TZif", qz::testing::ReadWholeFile(zone_file_).substr(0, 4));

  // ---- a stop command naming channel B's receiver by a copy of it: the site's own channel goes on ----
  auto channel_b = Make<IQZCommand>(CLSID_QZCmdReceiver);
  Aim(channel_b.Get(), nullptr, kChannelB, false);
  auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd);
  ASSERT_EQ(S_OK, stop->put_CommandObject(channel_b.Get()));
  SendCommand(kCommand, stop.Get());
  EXPECT_TRUE(WaitUntil([&] { return EventLogText().find("Own channel not stopped") != std::string::npos; }))
      << EventLogText();
  EXPECT_NE(std::string::npos, EventLogText().find("0xC0003091"));
  EXPECT_NE(std::string::npos, EventLogText().find("QZCmdReceiver_0.0.0.0:8012_239.9.8.12:0"));
  EXPECT_TRUE(Barrier(kChannelB));
  EXPECT_TRUE(Joined(kChannelA));

  // ---- a new configuration: the database now lists C alone ----
  Sql(u"DELETE FROM address_description; "
      u"INSERT INTO address_description (ip, port, description) VALUES ('239.9.8.13', 8013, 'C')");
  {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"CatchbayNewConfiguration");
    ASSERT_NE(nullptr, event);
    EXPECT_TRUE(SetEvent(event));
    CloseHandle(event);
  }
  // The service retires A and B one after the other.
  EXPECT_TRUE(WaitUntil([&] { return Joined(kChannelC) && !Joined(kChannelA) && !Joined(kChannelB); }));
  EXPECT_TRUE(Barrier(kChannelC));
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE,
                                             u"Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\0"));
    std::u16string address;
    DWORD port = 0;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(key.Get(), u"Address", &address));
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key.Get(), u"Port", &port));
    EXPECT_EQ(u"239.9.8.13", address);
    EXPECT_EQ(8013u, port);
    qz::ScopedRegKey second;
    EXPECT_NE(ERROR_SUCCESS, second.OpenForRead(HKEY_LOCAL_MACHINE,
                                                u"Software\\Ventry Networks\\Transvyn\\Catchbay\\PreviousAddresses\\1"));
  }

  // ---- a transfer still open when the operator stops the program ----
  MulticastFile late("late.bin", 200 * kFragmentSize, 13, kLateGroup, 1, u"");
  SendCommand(kCommand, late.receiver.Get());
  ASSERT_TRUE(WaitUntil([&] { return Joined(kLateGroup); }));
  const std::vector<uint32_t> all = late.All();
  late.Send(std::vector<uint32_t>(all.begin(), all.begin() + late.count / 2));
  late.Send({0});
  std::string late_list;
  ASSERT_TRUE(WaitUntil([&] { return !(late_list = FragmentList(drive_ + "/inbound", "late.bin.1")).empty(); }));
  std::filesystem::remove(late_list);

  const size_t sets_before_stop = Count(qz::testing::ReadWholeFile(machine_log_), "SetSystemTime ");
  EXPECT_EQ(0, catchbay->End(SIGTERM));
  EXPECT_EQ(sets_before_stop + 1, Count(qz::testing::ReadWholeFile(machine_log_), "SetSystemTime "));  // "Set Time" on the way out
  ASSERT_TRUE(std::filesystem::exists(late_list));  // written by the receiver's stop
  const std::vector<uint32_t> late_missing = ViewerMissing(u"D:\\inbound\\" + qz::ToUtf16(std::filesystem::path(late_list).filename().string()));
  EXPECT_TRUE(std::includes(late_missing.begin(), late_missing.end(), all.begin() + late.count / 2, all.end()));
  EXPECT_LT(late_missing.size(), late.count);
  EXPECT_EQ((std::vector<std::vector<std::u16string>>{{u"late.bin.1"}}),
            Rows(u"SELECT file_name FROM packet_data"));
  for (const Group& group : {kCommand, kChannelC, kLateGroup}) {
    EXPECT_FALSE(Joined(group)) << group.address;
  }

  // The refused program was logged; no argument text went with it.
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::EventQuery query;
  query.source = u"Catchbay";
  query.since = refusals_from;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::eventlog::ReadEventRecords(query, &records));
  size_t refused = 0;
  for (const auto& record : records) {
    if (record.event_id == 0xC00030B0) ++refused;
    for (const auto& text : record.strings) {
      EXPECT_EQ(std::u16string::npos, text.find(u"touch")) << qz::ToUtf8(text);
    }
  }
  EXPECT_EQ(1u, refused);
}

// Files whose carried exec command starts a program the site does not wait for: one that exits 0 leaves no record,
// one that fails is recorded with its status and its file, and one still running when the service is killed as
// its unit is killed (the service -9, the rest of its group SIGTERM) is recorded as cut at the next start.
TEST_F(CatchbayOperator, ArrivalActionsThatFailOrAreCutAreRecorded) {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                            "\"ExecAllow\"=" + MultiSz({"/bin/true", "/bin/false", "/bin/sleep"}) + "\n");
  auto catchbay = std::make_unique<RunningCatchbay>(machine_log_);
  ASSERT_TRUE(catchbay->ready());
  ASSERT_TRUE(Barrier(kCommand));
  const uint64_t from = qz::WallTicks();
  auto records = [&](DWORD id) {
    std::vector<qz::eventlog::EventRecord> all;
    qz::eventlog::EventQuery query;
    query.source = u"Catchbay";
    query.since = from;
    qz::eventlog::ReadEventRecords(query, &all);
    std::vector<std::string> texts;
    for (const auto& record : all) {
      if (record.event_id != id) continue;
      std::string text;
      for (const auto& s : record.strings) text += qz::ToUtf8(s) + " | ";
      texts.push_back(text);
    }
    return texts;
  };
  struct Arrival {
    const char* name;
    const char16_t* line;
    Group group;
  } arrivals[] = {{"good.bin", u"/bin/true", kFeedGroup},
                  {"bad.bin", u"/bin/false", kLateGroup},
                  {"long.bin", u"/bin/sleep 600", {"239.9.8.23", 8023}}};
  for (const Arrival& a : arrivals) {
    SCOPED_TRACE(a.name);
    MulticastFile file(a.name, 20 * kFragmentSize, 31, a.group, 1, u"");
    auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
    ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(a.line)));
    ASSERT_EQ(S_OK, file.receiver->put_Command(As<IQZCommand>(exec.Get(), IID_IQZCommand).Get()));
    SendCommand(kCommand, file.receiver.Get());
    ASSERT_TRUE(WaitUntil([&] { return Joined(a.group); }));
    const std::string landed = drive_ + "/media/" + a.name;
    for (int round = 0; round < 5 && !std::filesystem::exists(landed); ++round) {
      file.Send(file.All());
      WaitUntil([&] { return std::filesystem::exists(landed); }, std::chrono::milliseconds(5000));
    }
    ASSERT_TRUE(WaitUntil([&] { return !Joined(a.group); })) << EventLogText();
  }
  ASSERT_TRUE(WaitUntil([&] { return records(0x3080).size() == 3; })) << EventLogText();
  ASSERT_TRUE(WaitUntil([&] { return records(0xC00030B3).size() == 1; })) << EventLogText();
  const std::string failed = records(0xC00030B3)[0];
  // The program, its exit status, its process and its file, in that order.
  for (const std::string& text : {std::string("Started program failed"), std::string("/bin/false | 1 | "),
                                  drive_ + "/media/bad.bin"}) {
    EXPECT_NE(std::string::npos, failed.find(text)) << text << "\n" << failed;
  }

  // The sleeper still runs and is listed; the unit's kill takes the service and then the rest of its group.
  const std::string journal = sandbox_ + "/catchbay/programs";
  pid_t sleeper = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string text = qz::testing::ReadWholeFile(journal);
    const size_t at = text.find("/bin/sleep");
    if (at == std::string::npos) return false;
    const size_t line = text.rfind('\n', at);
    std::istringstream fields(text.substr(line == std::string::npos ? 0 : line + 1));
    std::string kind, serial;
    fields >> kind >> serial >> sleeper;
    return sleeper > 0;
  })) << qz::testing::ReadWholeFile(journal);
  EXPECT_EQ(128 + SIGKILL, catchbay->End(SIGKILL));
  ASSERT_EQ(0, kill(sleeper, SIGTERM));

  catchbay = std::make_unique<RunningCatchbay>(machine_log_);
  ASSERT_TRUE(catchbay->ready());
  ASSERT_TRUE(WaitUntil([&] { return records(0xC00030B4).size() == 1; })) << EventLogText();
  const std::string cut = records(0xC00030B4)[0];
  for (const std::string& text : {std::string("/bin/sleep"), drive_ + "/media/long.bin", std::to_string(sleeper)}) {
    EXPECT_NE(std::string::npos, cut.find(text)) << text << "\n" << cut;
  }
  EXPECT_EQ(1u, records(0xC00030B3).size());  // nothing more failed: the good one and the cut one are not failures
  EXPECT_EQ("", qz::testing::ReadWholeFile(journal));
  EXPECT_EQ(0, catchbay->End(SIGTERM));
  EXPECT_EQ(1u, records(0xC00030B4).size());
}

// Receivers told to join on an interface the machine lacks come up, hear nothing, and say so: an error record
// naming the group, the setting and the interfaces that were passed over.
TEST_F(CatchbayOperator, ReceiversThatJoinNoGroupSaySo) {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                            "\"Interfaces\"=" + MultiSz({"eth9"}) + "\n");
  auto catchbay = std::make_unique<RunningCatchbay>(machine_log_);
  ASSERT_TRUE(catchbay->ready());
  const std::string expected = "The group was joined on no interface";
  ASSERT_TRUE(WaitUntil([&] { return EventLogText().find(expected) != std::string::npos; })) << EventLogText();
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::EventQuery query;
  query.source = u"Catchbay";
  query.types = {EVENTLOG_ERROR_TYPE};
  qz::eventlog::ReadEventRecords(query, &records);
  std::string errors;
  for (const auto& record : records)
    for (const auto& text : record.strings) errors += qz::ToUtf8(text) + "\n";
  for (const std::string& text : {expected, std::string("239.9.8.1:8001"), std::string("eth9"),
                                 std::string("lo 127.0.0.1 (not listed)")}) {
    EXPECT_NE(std::string::npos, errors.find(text)) << text << "\n" << errors;
  }
  EXPECT_FALSE(Joined(kCommand));
  EXPECT_EQ(0, catchbay->End(SIGTERM));
}

// A member of the site's group reaches the running service from a process of its own: its ReleaseAllObjects and
// its AddObject under a receiver's name are refused with "access denied" and a record naming its uid and the
// method, and every channel still runs the next command. Root's
// ReleaseAllObjects (a site account's) still works, and leaves the channels, as it did for anybody before.
TEST_F(CatchbayOperator, AMembersCallsNeitherReleaseNorPlantCommandsAndTheChannelsAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a member of the site's group";
  gid_t group = 0;
  if (!qz::testing::MakeSomeGroupTheServiceGroup(&group)) GTEST_SKIP() << "no group to stand for the site's group";
  RunningCatchbay catchbay(machine_log_);
  ASSERT_TRUE(catchbay.ready());
  ASSERT_TRUE(Barrier(kCommand));
  ASSERT_TRUE(Barrier(kChannelA));
  const pid_t server = qz::testing::ClassServerPid(CLSID_QZCatchbay);
  ASSERT_LT(0, server);
  qz::testing::OpenServerEndpointToOthers(server);
  const std::string client = qz::testing::BinDir() + "/catchbay_registry_client";
  passwd member{};
  member.pw_uid = qz::testing::kOperator;
  member.pw_gid = group;

  struct Refused {
    std::vector<std::string> args;
    const char* method;
  } const refused[] = {
      {{"release-all"}, "ReleaseAllObjects"},
      {{"add", "QZFileReceiver_late.bin_1"}, "AddObject"},  // a receiver the head end sends next
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.method);
    const auto [status, out] = qz::testing::RunAsAccount(&member, client, r.args);
    EXPECT_EQ(1, status) << out;
    EXPECT_EQ("hr=0x80070005\n", out);  // E_ACCESSDENIED
    for (const Group& group : {kCommand, kChannelA, kChannelB}) EXPECT_TRUE(Barrier(group)) << group.address;
    // An exec datagram on the command channel still runs its program.
    std::remove((sandbox_ + "/argv.txt").c_str());
    auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
    ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(u"cmdchannel_argv_recorder " + qz::ToUtf16(r.method))));
    SendCommand(kCommand, exec.Get());
    EXPECT_TRUE(WaitUntil([&] { return qz::testing::ReadWholeFile(sandbox_ + "/argv.txt") == std::string(r.method) + "\n--\n"; }));
    EXPECT_TRUE(WaitUntil([&] {
      const std::string log = EventLogText();
      return log.find("0x" + qz::testing::Hex(qz::kMsgCallerRefused)) != std::string::npos &&
             log.find(std::to_string(qz::testing::kOperator)) != std::string::npos &&
             log.find(r.method) != std::string::npos;
    })) << EventLogText();
  }

  // Root may: the channels are left, and a command sent to them now is never run.
  const auto [status, out] = qz::testing::RunAsAccount(getpwuid(0), client, {"release-all"});
  EXPECT_EQ(0, status) << out;
  const LONG unheard = 4321;
  SendMarker(kCommand, unheard);
  EXPECT_FALSE(WaitUntil([&] { return MarkerRecorded(unheard); }, std::chrono::milliseconds(2000)));
}

}  // namespace
