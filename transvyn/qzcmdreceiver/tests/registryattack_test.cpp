// Registry and clock commands as a hostile sender on the site's network would send them, as datagrams to a
// command receiver in a network namespace of the test's own: spellings the registry takes for a protected
// key or value (a zero character a registry call cuts off, "ſ" for "s", another case) are refused with their
// record and the whole registry reads back the same, so a following time-zone command still writes only the
// configured zone file; clock times past the calendar are refused when the command is read. Every setting the
// site's components declare protected is sent as a datagram and stays as it was, and a site that names no
// roots runs no registry command at all.
#include "transvyn/testing/beamcasttesting.h"
#include "cmdchanneltesting.h"
#include "base/clock.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "idl/transvyn.h"
#include "qzcmd2/protectedsettings.h"
#include "transvyn/qzbytes.h"
#include "framework/qzregistryreaders.h"
#include "registry/headend.h"
#include "registry/regfile.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "transvyn/testing/receiveservice.h"
#include "transvyn/testing/registrytext.h"
#include "testing/libraries.h"
#include "testing/logsyncs.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace qz::testing;

constexpr uint16_t kPort = 47031;
constexpr char kGroup[] = "239.7.7.11";
constexpr char16_t kAttackGroupWide[] = u"239.7.7.11";
constexpr DWORD kNotAllowed = 0xC00030B1;
constexpr DWORD kCheckingParameter = 0xC000100D;
constexpr DWORD kRootsMissing = 0xC00030B2;
constexpr DWORD kCommandsNotStored = 0xC0003094;
constexpr char16_t kVentry[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks";

using qz::testing::FirstDifference;
using qz::testing::RegisterLibrary;
using qz::testing::WholeRegistry;
using qz::testing::LogSyncs;

// The syncs of the store's log may be failed by a test: SQLite's file system is the counting one from the start, in
// every test of the program (it passes everything on unchanged until a test asks).
const bool kLogSyncsInstalled = (LogSyncs::Install(), true);

void Class(qz::beam::ByteWriter& out, const CLSID& clsid) {
  out.U32(clsid.Data1);
  out.U16(clsid.Data2);
  out.U16(clsid.Data3);
  out.Raw(clsid.Data4, 8);
  const uint8_t header[] = {0x55, 0xAA, 0x01, 0x00};
  out.Raw(header, 4);
}

std::vector<uint8_t> Registry(RegistryCommandType command, std::u16string_view key, std::u16string_view value,
                              std::u16string_view data) {
  qz::beam::ByteWriter out;
  Class(out, CLSID_QZRegistryCmd);
  out.I32(command);
  out.Text(key);
  out.Text(value);
  out.I32(0);
  out.Text(data);
  const uint8_t flags[] = {1, 1, 1};
  out.Raw(flags, 3);
  return out.Take();
}

std::vector<uint8_t> ClockUpdate(uint64_t filetime) {
  qz::beam::ByteWriter out;
  Class(out, CLSID_QZClockUpdateCmd);
  out.U64(filetime);
  return out.Take();
}

class RegistryAttacks : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAM_REQUIRE_PRIVATE_NETWORK();
    for (const char* library : {"QZStreamUtils", "QZCmd1", "QZCmd2", "QZCmdReceiver", "QZCmdTransmitter",
                                "QZClockUpdater"}) {
      RegisterLibrary(library);
    }
    state_ = qz::testing::SandboxDir() + "/attacks";
    std::filesystem::remove_all(state_);
    std::filesystem::create_directories(state_ + "/d");
    machine_log_ = state_ + "/machine.log";
    zone_file_ = state_ + "/zone";
    outside_ = state_ + "/outside";
    setenv("QZ_MACHINE_CONTROL", ("record:" + machine_log_).c_str(), 1);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
        "\"AllowedSenders\"=hex(7):31,00,32,00,37,00,2e,00,30,00,2e,00,30,00,2e,00,31,00,00,00,00,00\n"
        "\"ZoneFile\"=\"" + zone_file_ + "\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Path Mapping]\n"
        "\"D\"=\"" + state_ + "/d\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay]\n"
        "\"MemStatFile\"=\"D:\\\\memstat.txt\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Database]\n"
        "\"ProcessPWD\"=\"kept\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
        "\"Inbound\"=\"D:\\\\inbound\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Remote Calls]\n"
        "\"ServiceAccount\"=\"ventry\"\n");
    SetRoots({u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"});

    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZClockUpdater, &clock_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, clock_->Create(nullptr));
    ASSERT_NO_FATAL_FAILURE(channeltest::StartChannel(kAttackGroupWide, kPort, receiver_, transmitter_));

    wire_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{AF_INET, 0, {inet_addr("127.0.0.1")}, {0}};
    ASSERT_EQ(0, bind(wire_, reinterpret_cast<sockaddr*>(&local), sizeof local));
    in_addr interface_address{inet_addr("127.0.0.1")};
    setsockopt(wire_, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
  }

  void TearDown() override {
    if (wire_ >= 0) close(wire_);
    if (transmitter_) transmitter_->Stop();
    if (receiver_) receiver_->Stop();
    if (clock_) clock_->Destroy();
    unsetenv("QZ_MACHINE_CONTROL");
    // The settings seeded here are not left to the tests that follow in this process.
    qz::testing::LoadRegistry(
        "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Path Mapping]\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\Catchbay\\Database]\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Remote Calls]\n");
  }

  // The roots registry commands may work below (none: the value is removed).
  static void SetRoots(const std::vector<std::u16string>& roots) {
    qz::ScopedRegKey cmdrx;
    ASSERT_EQ(ERROR_SUCCESS,
              cmdrx.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx", KEY_ALL_ACCESS));
    if (roots.empty()) {
      RegDeleteValueW(cmdrx.Get(), u"RegistryCommandRoots");
    } else {
      ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteMultiString(cmdrx.Get(), u"RegistryCommandRoots", roots));
    }
  }

  // The records logged with `code` since `from` items.
  std::vector<qz::testing::ItemRecord> RecordsSince(size_t from, DWORD code) {
    std::vector<qz::testing::ItemRecord> out;
    const std::vector<qz::testing::ItemRecord> records = logger_.Records();
    for (size_t i = from; i < records.size(); ++i) {
      if (records[i].code == code) out.push_back(records[i]);
    }
    return out;
  }

  void Send(const std::vector<uint8_t>& bytes) {
    sockaddr_in target{AF_INET, htons(kPort), {inet_addr(kGroup)}, {0}};
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(wire_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target));
  }

  HRESULT SendCommand(IUnknown* command) { return channeltest::SendCommand(transmitter_.Get(), command); }

  // Waits until everything sent before has been handled.
  void Barrier() { channeltest::Barrier(transmitter_.Get(), machine_log_, 200000 + ++barriers_, 20000); }

  std::vector<DWORD> Codes() {
    std::vector<DWORD> out;
    for (const auto& item : logger_.Items()) {
      FILETIME time{};
      LONG category = 0, code = 0;
      HRESULT hr = S_OK;
      item->GetInfo(&time, &category, &code, &hr);
      out.push_back(static_cast<DWORD>(code));
    }
    return out;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedReceiveService service_;
  qz::ComPtr<IQZClockUpdater> clock_;
  qz::ComPtr<IQZCommand> receiver_;
  qz::ComPtr<IQZCmdTransmitter> transmitter_;
  std::string state_, machine_log_, zone_file_, outside_;
  int wire_ = -1;
  int barriers_ = 0;
};

TEST_F(RegistryAttacks, DisguisedProtectedSettingsAreRefusedAndTheZoneFileStaysPut) {
  const std::u16string ventry(kVentry), zero(1, u'\0'), outside = qz::ToUtf16(outside_);
  struct Row {
    const char* what;
    std::vector<uint8_t> datagram;
  } rows[] = {
      {"zone file, zero after the key",
       Registry(RC_SetStringValue, ventry + u"\\Transvyn\\CmdRx" + zero, u"ZoneFile", outside)},
      {"zone file, long s", Registry(RC_SetStringValue, ventry + u"\\Tranſvyn\\CmdRx", u"ZoneFile", outside)},
      {"zone file deleted, long s", Registry(RC_DeleteValue, ventry + u"\\Tranſvyn\\CmdRx", u"ZoneFile", u"")},
      {"programs, zero then more names",
       Registry(RC_SetStringValue, ventry + u"\\Transvyn\\CmdRx" + zero + u"\\x", u"ExecAllow", u"/bin/sh")},
      {"senders, another case",
       Registry(RC_SetStringValue, ventry + u"\\TRANSVYN\\CMDRX", u"ALLOWEDSENDERS", u"0.0.0.0")},
      {"the channel's key deleted", Registry(RC_DeleteKey, ventry + u"\\Tranſvyn\\CmdRx", u"", u"")},
      {"database password, zero after the value",
       Registry(RC_SetStringValue, ventry + u"\\Transvyn\\Catchbay\\Database", u"ProcessPWD" + zero, u"x")},
      {"service account, long s",
       Registry(RC_SetStringValue, ventry + u"\\Remote Callſ", u"ServiceAccount", u"nobody")},
      {"a password anywhere, long s", Registry(RC_SetStringValue, ventry + u"\\Halvora\\Spot", u"Paſſword", u"x")},
      {"a drive root", Registry(RC_SetStringValue, ventry + u"\\Path Mapping", u"E", u"/")},
      {"a drive root, dotless i", Registry(RC_SetStringValue, ventry + u"\\Path Mappıng", u"D", u"/")},
      {"the statistics file, long s",
       Registry(RC_SetStringValue, ventry + u"\\Transvyn\\Catchbay", u"MemſtatFile", u"D:\\victim")},
      {"the inbound directory, zero after the key",
       Registry(RC_SetStringValue, ventry + u"\\Transvyn\\FileRx" + zero, u"Inbound", u"C:\\")},
      // The collection agent, the workbench and the serial ports: each one datagram from a redirected site.
      {"the agent's upload directory, whose files it deletes",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent", u"Backhaul Local Path", u"/etc")},
      {"the agent's trust anchor", Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent", u"FTP CA File", outside)},
      {"the agent's servers in clear, another case",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent", u"PLAIN FTP HOSTS", u"upload.example")},
      {"the agent's account", Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent", u"Glowpin NT User", u"root")},
      {"the default line's host",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent\\Default Connection", u"Upload Host", u"10.9.9.9")},
      {"the default line's login, long s",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent\\Default Connection", u"Uſer Name", u"x")},
      {"a line's destination",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent\\Connections\\OVN Modem Bank", u"Destination Path",
                u"\\\\10.9.9.9\\x")},
      {"a line deleted", Registry(RC_DeleteKey, ventry + u"\\GlowpinAgent\\Connections", u"", u"")},
      {"a collected file",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent\\Datasinks\\Versions\\1", u"PATHNAME", u"/etc/shadow")},
      {"who may ship", Registry(RC_SetStringValue, ventry + u"\\ScreeningRoom", u"ShipItUsers", u"nobody")},
      {"a serial port's device",
       Registry(RC_SetStringValue, ventry + u"\\Halvora\\Serial Port\\Receiver", u"Device Name", u"/dev/tty1")},
      // SQL text the agent's property manager runs on the site database: a copy of it outside every root.
      {"the agent's query",
       Registry(RC_SetStringValue, ventry + u"\\GlowpinAgent\\Property Manager", u"SQL_String",
                u"VACUUM INTO '" + outside + u"'")},
      {"a query anywhere, another case",
       Registry(RC_SetStringValue, ventry + u"\\Halvora\\Property Manager", u"sql_string", u"DELETE FROM x")},
      // The trigger's line, then a line planted two names below the serial ports' key.
      {"the trigger's line", Registry(RC_SetStringValue, ventry + u"\\Halvora\\Devices\\Trigger", u"ComPortSource",
                                      u"Planted\\Line")},
      {"a planted line's device",
       Registry(RC_SetStringValue, ventry + u"\\Halvora\\Serial Port\\Planted\\Line", u"Device Name", u"/dev/pts/9")},
      {"a planted line's speed",
       Registry(RC_SetDWORDValue, ventry + u"\\Halvora\\Serial Port\\Planted\\Line", u"Baud", u"")},
      // Read through the components' own helpers.
      {"the stage's fill picture",
       Registry(RC_SetStringValue, ventry + u"\\Halvora\\Stage Manager\\Tracks\\1\\Surfaces\\A", u"CleanupFillPath",
                outside)},
      {"the card's test file",
       Registry(RC_SetStringValue, ventry + u"\\Halvora\\Devices\\STBCard", u"Mpeg Test File", outside)},
  };
  Barrier();
  const std::string before = WholeRegistry();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t from = Codes().size();
    Send(row.datagram);
    Barrier();
    const std::vector<DWORD> codes = Codes();
    EXPECT_EQ(std::count(codes.begin() + static_cast<long>(std::min(from, codes.size())), codes.end(), kNotAllowed), 1);
  }
  EXPECT_EQ(FirstDifference(before, WholeRegistry()), "");

  // The time-zone command that follows writes the configured zone file and nothing else.
  qz::ComPtr<IQZTimeZoneCmd> zone;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTimeZoneCmd, &zone, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, zone->put_OverallBias(300));
  ASSERT_EQ(S_OK, zone->put_StandardNameOfZone(qz::Bstr(u"Test Standard")));
  ASSERT_EQ(S_OK, zone->put_DaylightNameOfZone(qz::Bstr(u"Test Daylight")));
  ASSERT_EQ(S_OK, SendCommand(zone.Get()));
  Barrier();
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(zone_file_); }, std::chrono::seconds(20)));
  EXPECT_FALSE(std::filesystem::exists(outside_));
}

// A concrete key and value for a declared setting: "**" and "*" become names of their own, a name pattern
// one name it matches; a hive alone gets a key in it; a whole key gets a value of its own.
struct Place {
  std::u16string key, value;
};

Place ConcretePlace(const qz::cmd2::ProtectedSetting& setting) {
  auto concrete = [](std::u16string_view name) -> std::u16string {
    if (name == u"**") return u"Halvora\\Spot";
    if (name == u"*") return u"Line";
    if (name.size() > 1 && name.front() == u'*') return u"My" + std::u16string(name.substr(1));
    if (name.size() > 1 && name.back() == u'*') return std::u16string(name.substr(0, name.size() - 1)) + u"1";
    return std::u16string(name);
  };
  std::u16string key;
  for (std::u16string_view name : qz::cmd2::PatternNames(setting)) {
    key += (key.empty() ? u"" : u"\\") + (key.empty() && name == u"**" ? std::u16string(kVentry) + u"\\Halvora"
                                                                       : concrete(name));
  }
  if (key.find(u'\\') == std::u16string::npos) key += u"\\CLSID";
  return {key, setting.value ? concrete(setting.value) : u"Setting"};
}

TEST_F(RegistryAttacks, EveryDeclaredSettingStaysAsItWas) {
  // The roots open both hives: what refuses is the declarations.
  SetRoots({u"HKEY_LOCAL_MACHINE", u"HKEY_CLASSES_ROOT"});
  std::vector<Place> places;
  for (const qz::cmd2::ProtectedSetting& setting : qz::cmd2::kProtectedSettings) places.push_back(ConcretePlace(setting));
  for (const Place& place : places) {
    HKEY root = nullptr;
    std::u16string sub;
    ASSERT_TRUE(qz::ParseKeyPath(place.key, &root, &sub)) << qz::ToUtf8(place.key);
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(root, sub.c_str(), KEY_ALL_ACCESS)) << qz::ToUtf8(place.key);
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), place.value.c_str(), u"seeded"));
  }
  Barrier();
  const std::string before = WholeRegistry();
  const std::u16string outside = qz::ToUtf16(outside_);
  for (const Place& place : places) {
    struct Attempt {
      const char* what;
      std::vector<uint8_t> datagram;
    } attempts[] = {
        {"set", Registry(RC_SetStringValue, place.key, place.value, outside)},
        {"delete the value", Registry(RC_DeleteValue, place.key, place.value, u"")},
        {"delete its key", Registry(RC_DeleteKey, place.key, u"", u"")},
    };
    for (const Attempt& attempt : attempts) {
      SCOPED_TRACE(qz::ToUtf8(place.key) + " / " + qz::ToUtf8(place.value) + ": " + attempt.what);
      const size_t from = logger_.Records().size();
      Send(attempt.datagram);
      Barrier();
      EXPECT_EQ(RecordsSince(from, kNotAllowed).size(), 1u);
    }
  }
  EXPECT_EQ(FirstDifference(before, WholeRegistry()), "");
  // What the site's components read is what the site wrote.
  for (const Place& place : places) {
    HKEY root = nullptr;
    std::u16string sub;
    ASSERT_TRUE(qz::ParseKeyPath(place.key, &root, &sub));
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.OpenForRead(root, sub.c_str())) << qz::ToUtf8(place.key);
    std::u16string text;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(key.Get(), place.value.c_str(), &text)) << qz::ToUtf8(place.key);
    EXPECT_EQ(text, u"seeded") << qz::ToUtf8(place.key) << " / " << qz::ToUtf8(place.value);
  }
}

// A setting nobody declared, under the roots: a registry command may write it where the site has none, and the
// component that reads it finds it missing (its default stays), with one record naming the key, the value and
// the reader. Where the site has its own value the command neither overwrites nor deletes it, nor its key.
TEST_F(RegistryAttacks, AnUndeclaredSettingIsRefusedByTheRead) {
  const std::u16string trigger = std::u16string(kVentry) + u"\\Halvora\\Devices\\Trigger";
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Trigger",
                                      KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Interval", 9));  // the site's own
  Barrier();
  size_t from = logger_.Records().size();
  Send(Registry(RC_SetDWORDValue, trigger, u"Duration", u""));
  Barrier();
  EXPECT_TRUE(RecordsSince(from, kNotAllowed).empty()) << "a value the site has not is written, as the command's";
  qz::RegStoredValue stored;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(key.Get(), u"Duration", &stored));
  EXPECT_EQ(stored.origin, qz::RegOrigin::kCommandSet);

  // The trigger's read of it, as the trigger makes it.
  for (int read = 0; read < 2; ++read) {
    DWORD duration = 5;
    EXPECT_TRUE(FAILED(QueryDWORDFromRegistry(CLSID_QZRegistryCmd, key.Get(), trigger.c_str(), u"Duration", &duration)));
    EXPECT_EQ(duration, 5u);
  }
  const std::vector<qz::testing::ItemRecord> refused = RecordsSince(from, 0xC00030B8);
  ASSERT_EQ(refused.size(), 1u);
  // The key as its names were created (the fixture made "Software").
  EXPECT_EQ(refused[0].Param(u"Key"), u"HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Halvora\\Devices\\Trigger");
  EXPECT_EQ(refused[0].Param(u"Value"), u"Duration");
  EXPECT_NE(refused[0].Param(u"Reader").find(u"registryattack_test.cpp:"), std::u16string::npos);

  // The site's own value stays, whatever the command.
  const std::string before = WholeRegistry();
  for (RegistryCommandType command : {RC_SetDWORDValue, RC_SetStringValue, RC_DeleteValue}) {
    from = logger_.Records().size();
    Send(Registry(command, trigger, u"INTERVAL", u"1"));
    Barrier();
    EXPECT_EQ(RecordsSince(from, kNotAllowed).size(), 1u) << command;
  }
  from = logger_.Records().size();
  Send(Registry(RC_DeleteKey, trigger, u"", u""));
  Barrier();
  EXPECT_EQ(RecordsSince(from, kNotAllowed).size(), 1u);
  EXPECT_EQ(FirstDifference(before, WholeRegistry()), "");
  DWORD interval = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key.Get(), u"Interval", &interval));
  EXPECT_EQ(interval, 9u);
}

TEST_F(RegistryAttacks, NoRootsNoRegistryCommand) {
  const std::u16string harmless = std::u16string(kVentry) + u"\\Halvora\\Operator";
  struct Row {
    const char* what;
    std::vector<std::u16string> roots;
  } rows[] = {{"no roots value", {}}, {"an empty list", {u""}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetRoots(row.roots);
    if (!row.roots.empty()) {
      // A list holding only an empty string: written as the registry keeps it.
      qz::ScopedRegKey cmdrx;
      ASSERT_EQ(ERROR_SUCCESS, cmdrx.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx",
                                          KEY_ALL_ACCESS));
      const char16_t empty_list[] = {u'\0', u'\0'};
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(cmdrx.Get(), u"RegistryCommandRoots", 0, REG_MULTI_SZ,
                                              reinterpret_cast<const BYTE*>(empty_list), sizeof empty_list));
    }
    Barrier();
    const std::string before = WholeRegistry();
    const size_t from = logger_.Records().size();
    for (RegistryCommandType command : {RC_CreateKey, RC_SetStringValue, RC_DeleteValue, RC_DeleteKey}) {
      Send(Registry(command, harmless, u"Shift", u"night"));
    }
    Barrier();
    const std::vector<qz::testing::ItemRecord> refusals = RecordsSince(from, kRootsMissing);
    ASSERT_EQ(refusals.size(), 4u);  // one for each command, each naming the setting to write
    for (const qz::testing::ItemRecord& refusal : refusals) {
      EXPECT_EQ(refusal.Param(u"Key"), u"HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx");
      EXPECT_EQ(refusal.Param(u"Value"), u"RegistryCommandRoots");
      EXPECT_EQ(refusal.Param(u"Type"), u"REG_MULTI_SZ");
    }
    EXPECT_TRUE(RecordsSince(from, kNotAllowed).empty());
    EXPECT_EQ(FirstDifference(before, WholeRegistry()), "");
  }
  // Named, the root takes the same commands.
  SetRoots({harmless});
  Send(Registry(RC_SetStringValue, harmless + u"\\Shift", u"Name", u"night"));
  Barrier();
  qz::ScopedRegKey made;
  ASSERT_EQ(ERROR_SUCCESS,
            made.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Operator\\Shift", KEY_READ));
  qz::RegStoredValue stored;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(made.Get(), u"Name", &stored));
  EXPECT_EQ(stored.data, qz::StringBytes(u"night"));
  EXPECT_EQ(stored.origin, qz::RegOrigin::kCommandSet);
}

// Registry commands whose writes the disk did not take are told in a record counting them (the disk fails the
// wait for a batch of them): none passes for stored without a word. The commands after go on as before.
TEST_F(RegistryAttacks, RegistryCommandsTheDiskFailedAreTold) {
  const std::u16string shift = std::u16string(kVentry) + u"\\Halvora\\Operator\\Shift";
  SetRoots({std::u16string(kVentry) + u"\\Halvora\\Operator"});
  Barrier();
  const size_t from = logger_.Records().size();
  LogSyncs::Fail(true);
  for (const char16_t* name : {u"First", u"Second", u"Third"}) Send(Registry(RC_SetStringValue, shift, name, u"x"));
  Barrier();
  LogSyncs::Fail(false);
  uint64_t told = 0;
  for (const qz::testing::ItemRecord& record : RecordsSince(from, kCommandsNotStored)) {
    told += std::stoull(qz::ToUtf8(record.Param(u"Commands")));
    EXPECT_FALSE(record.Param(u"Error").empty());
  }
  EXPECT_EQ(told, 3u);
  const size_t after = logger_.Records().size();
  Send(Registry(RC_SetStringValue, shift, u"Fourth", u"x"));
  Barrier();
  EXPECT_TRUE(RecordsSince(after, kCommandsNotStored).empty());
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Operator\\Shift",
                                          KEY_READ));
  qz::RegStoredValue stored;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(key.Get(), u"Fourth", &stored));
}

TEST_F(RegistryAttacks, ClockTimesPastTheCalendarAreRefusedWhenRead) {
  const uint64_t times[] = {0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL};
  Barrier();
  for (uint64_t time : times) {
    SCOPED_TRACE(time);
    const size_t from = Codes().size();
    Send(ClockUpdate(time));
    Barrier();
    const std::vector<DWORD> codes = Codes();
    EXPECT_EQ(std::count(codes.begin() + static_cast<long>(std::min(from, codes.size())), codes.end(),
                         kCheckingParameter),
              1);
  }
  // The clock was not touched and the receiver and the updater go on.
  EXPECT_EQ(qz::testing::ReadWholeFile(machine_log_).find("SetSystemTime"), std::string::npos);
  FILETIME now_utc = qz::TicksToFileTime(qz::WallTicks() + 50000000);
  Send(ClockUpdate((uint64_t{now_utc.dwHighDateTime} << 32) | now_utc.dwLowDateTime));
  EXPECT_TRUE(WaitUntil([&] { return qz::testing::ReadWholeFile(machine_log_).find("SetSystemTime ") != std::string::npos; }, std::chrono::seconds(20)));
}

}  // namespace
