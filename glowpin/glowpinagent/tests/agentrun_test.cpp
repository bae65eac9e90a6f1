// The agent object in a site of its own: a SQLite site database with its properties, actions and connection
// types, the real property manager, pool, compressor and connection manager, and a TLS FTP server on port 21
// of the test's private network. A trigger runs a collection and the upload; the refusals keep the files.
#include "coqzglowpinagent.h"

#include "base/clock.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "com/bstr.h"
#include "com/callcontext.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "testing/sitecallers.h"
#include "testing/files.h"
#include "testing/pgcluster.h"
#include "ras/ras.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/fakeservicemanager.h"
#include "testing/ftpserver.h"
#include "testing/itemreader.h"
#include "testing/privatenetwork.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"
#include "testing/libraries.h"
#include "qzftpclient/qzftpclient.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kNtUser[] = "backhaul";
constexpr char kNtPassword[] = "Nt-Secret-4711";
constexpr char kSqlPassword[] = "Sql-Secret-0815";

using qz::testing::RegisterLibrary;

using qz::testing::RegText;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The fields of a line separated by ';' (an announcement's).
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t semi = line.find(';', from);
    fields.push_back(line.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  return fields;
}

using qz::testing::ReadWholeFile;

class AgentRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"QZDiagnostics", "QZDBConnectionPool", "QZTelePrompter", "QZPropertyManager",
                                "QZCompressor", "QZConnection", "QZConnectionManager", "QZDBNotification"})
      RegisterLibrary(library);
  }

  void SetUp() override {
    const std::string why = qz::testing::EnterPrivateNetwork();
    if (!why.empty()) GTEST_SKIP() << "the FTP server needs a private network namespace: " << why;
    server_ = std::make_unique<qz::testing::FtpServer>(ServerOptions());
    if (server_->Missing()) GTEST_SKIP() << server_->Why();
    ASSERT_TRUE(server_->Started()) << server_->Why();
    fs::create_directories(server_->root() + "/backhaul");
    static int sites = 0;
    const std::string dsn = "AgentSite" + std::to_string(++sites);
    dsn_ = dsn;
    work_ = qz::testing::SandboxDir() + "/work" + std::to_string(sites);
    fs::create_directories(work_);
    database_ = qz::testing::CreateSiteDatabase(qz::ToUtf16(dsn), dsn + ".db");
    qz::testing::LoadRegistry(
        "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n"
        "\"Backhaul Local Path\"=\"" + RegText(work_) + "\"\n"
        "\"Connection Check Interval\"=dword:00001388\n"
        "\"Dialup Offset\"=dword:00000000\n"
        "\"Dialup Daily Allowance\"=dword:000003e8\n"
        "\"Dialups Per Day\"=dword:00000002\n"
        "\"Retries\"=dword:00000000\n"
        "\"Local Glowpin DSN\"=\"" + dsn + "\"\n"
        "\"SQL Local UID\"=\"sa\"\n"
        "\"SQL Local PWD\"=\"" + kSqlPassword + "\"\n"
        "\"Glowpin NT User\"=\"" + kNtUser + "\"\n"
        "\"Glowpin NT Password\"=\"" + kNtPassword + "\"\n"
        "\"Days to delete by\"=dword:00000001\n"
        "\"FTP CA File\"=\"" + RegText(server_->CaFile()) + "\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Property Manager]\n"
        "\"DSN\"=\"" + dsn + "\"\n\"UserId\"=\"sa\"\n\"Password\"=\"x\"\n"
        "\"SQL_String\"=\"exec usp_get_configuration\"\n");
    Sql(u"INSERT INTO configuration VALUES ('machine_name', 'SITE12'), ('gpn_dialups_per_day', '2'),"
        u" ('gpn_dialup_offset', '0'), ('gpn_dialup_retries', '0'), ('gpn_dialup_daily_allowance', '1000'),"
        u" ('gpn_Direct_Ethernet_CLSID', '{DABCC003-1998-11D1-B9E5-00805FCD9693}'),"
        u" ('gpn_Direct_Ethernet_phone_num', 'N/A'), ('gpn_Direct_Ethernet_cost', '2.5'), ('gpn_Direct_Ethernet_interval', '6'),"
        u" ('gpn_Direct_Ethernet_dial_seq', '1'), ('gpn_Direct_Ethernet_dest_path', '\\\\127.0.0.1\\backhaul')");
    Sql(u"INSERT INTO backhaul_connection_type (glowpin_connection_type) VALUES ('Direct Ethernet')");
    Sql(u"INSERT INTO backhaul_job (job_name) VALUES ('Scheduled')");
  }

  // The site's head end: the tests' TLS server on port 21.
  virtual qz::testing::FtpServerOptions ServerOptions() {
    return {.address = "127.0.0.1", .port = 21, .certificate_host = "127.0.0.1", .user = kNtUser, .password = kNtPassword};
  }

  void TearDown() override {
    if (agent_) {
      agent_->Stop();
      agent_->Destroy();
    }
    agent_ = nullptr;
    ScanForSecrets();
  }

  void Sql(const std::u16string& text) {
    auto db = qz::ado::OpenSqliteSession(database_, 30);
    db->ExecuteText(text);
  }

  size_t Jobs() {
    auto db = qz::ado::OpenSqliteSession(database_, 30);
    return db->ExecuteText(u"SELECT job_id FROM backhaul_job").sets.at(0).rows.size();
  }

  // The operator's site: the modem bank as the first connection type (its account's password is wrong, so the
  // simulated line refuses the login), the direct line second, and a service monitor and a version collector
  // under Datasinks giving the run's ".mon" and ".ver" files.
  void AddModemBankAndSinks() {
    RegisterLibrary("QZDatasinks");
    qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
    qz::ras::testing::SetNumber(u"555-0101", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"},
                                              .step_ms = 2, .user = u"agent", .password = u"the-right-one"});
    Sql(u"INSERT INTO configuration VALUES ('gpn_OVN_Modem_Bank_CLSID', '{DABCC002-1998-11D1-B9E5-00805FCD9693}'),"
        u" ('gpn_OVN_Modem_Bank_phone_num', '555-0101'), ('gpn_OVN_Modem_Bank_username', 'agent'),"
        u" ('gpn_OVN_Modem_Bank_password', 'Wrong-Secret-1234'), ('gpn_OVN_Modem_Bank_domain', 'SITES'),"
        u" ('gpn_OVN_Modem_Bank_cost', '2.4'),"
        u" ('gpn_OVN_Modem_Bank_interval', '60'), ('gpn_OVN_Modem_Bank_dial_seq', '1'),"
        u" ('gpn_OVN_Modem_Bank_dest_path', '\\\\127.0.0.1\\backhaul')");
    Sql(u"UPDATE configuration SET property_value = '2' WHERE property_keyword = 'gpn_Direct_Ethernet_dial_seq'");
    Sql(u"INSERT INTO backhaul_connection_type (glowpin_connection_type) VALUES ('OVN Modem Bank')");
    Sql(u"INSERT INTO backhaul_tourist_action (backhaul_tourist_action, backhaul_tourist_file_ext,"
        u" backhaul_action_type_id, backhaul_tourist_file_delete) VALUES"
        u" ('Service Monitor', 'mon', 2, 1), ('Versions', 'ver', 2, 1)");
    const std::string sinks = "HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Datasinks";
    qz::testing::LoadRegistry(
        "[" + sinks + "\\Service Monitor]\n\"CLSID\"=\"{DABCC005-1998-11D1-B9E5-00805FCD9693}\"\n"
        "\"Check Interval\"=dword:0036ee80\n\"DSN\"=\"" + dsn_ + "\"\n\"UID\"=\"sa\"\n\"PWD\"=\"x\"\n"
        "[" + sinks + "\\Versions]\n\"CLSID\"=\"{DABCC006-1998-11D1-B9E5-00805FCD9693}\"\n"
        "[" + sinks + "\\Versions\\1 agent]\n\"PATHNAME\"=\"" + RegText(qz::testing::BinDir() + "/glowpinagent") + "\"\n");
  }

  // The manager's login check, then one login that carried the three files, in order: zip, announcement, trigger.
  void ExpectOneLoginCarriedTheFiles() {
    EXPECT_EQ(2, server_->CountCommand("USER"));
    std::vector<std::string> stores;
    std::set<std::string> store_clients;
    std::string last_login_client;
    for (const auto& command : server_->Commands()) {
      const std::string client = command.substr(0, command.find(' '));
      if (command.find(" USER ") != std::string::npos) last_login_client = client;
      const auto at = command.find("STOR ");
      if (at != std::string::npos) {
        stores.push_back(command.substr(at + 5));
        store_clients.insert(client);
      }
    }
    ASSERT_EQ(3u, stores.size());
    EXPECT_EQ((std::set<std::string>{last_login_client}), store_clients);
    EXPECT_NE(std::string::npos, stores[0].find(".zip"));
    EXPECT_NE(std::string::npos, stores[1].find(".anc"));
    EXPECT_NE(std::string::npos, stores[2].find(".trg"));
  }

  // The zip's member names (their last parts: members are named by the files' full paths, as the compressor is
  // given them), sorted, once an outside reader has tested every member's CRC.
  std::vector<std::string> ZipMembers(const std::string& zip) {
    const std::string listing = qz::testing::SandboxDir() + "/listing.txt";
    EXPECT_EQ(0, std::system(("unzip -t -qq " + zip + " >/dev/null && unzip -Z1 " + zip + " > " + listing).c_str()));
    std::istringstream names(ReadWholeFile(listing));
    std::vector<std::string> members;
    for (std::string name; std::getline(names, name);) members.push_back(fs::path(name).filename().string());
    std::sort(members.begin(), members.end());
    fs::remove(listing);
    return members;
  }

  // The content of the zip's member whose name ends in "/" + name.
  std::string ZipMember(const std::string& zip, const std::string& name) {
    const std::string member = qz::testing::SandboxDir() + "/member";
    EXPECT_EQ(0, std::system(("unzip -p " + zip + " '*/" + name + "' > " + member).c_str()));
    return ReadWholeFile(member);
  }

  // What the version collector under Datasinks writes now.
  std::string CollectedVersions() {
    qz::ComPtr<IQZDatasink> collector;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZVersionCollector, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDatasink,
                                     collector.ReleaseAndGetVoidAddress()));
    if (!collector) return {};
    EXPECT_EQ(S_OK, collector->Create(u"Software\\Ventry Networks\\GlowpinAgent\\Datasinks\\Versions"));
    const std::string path = qz::testing::SandboxDir() + "/expected.ver";
    EXPECT_EQ(S_OK, collector->DumpDataToFile(qz::ToUtf16(path).c_str()));
    EXPECT_EQ(S_OK, collector->Destroy());
    return ReadWholeFile(path);
  }

  // The machine's dial-up lines.
  static DWORD LinesUp() {
    std::vector<RASCONNW> lines(4);
    lines[0].dwSize = sizeof(RASCONNW);
    DWORD size = static_cast<DWORD>(lines.size() * sizeof(RASCONNW)), count = 99;
    EXPECT_EQ(0u, RasEnumConnectionsW(lines.data(), &size, &count));
    return count;
  }

  // glowpinagent registered (-r) and started in the console with its process logger writing to the event log,
  // standard output and error in `out`; true once it says it started (within a minute).
  bool StartConsoleProgram(const std::string& out, pid_t* pid) {
    RegisterLibrary("QZLogger");
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Logger\\Sinks\\EventLog]\n"
        "\"CLSID\"=\"{DABAC04D-1998-11D1-B9E5-00805FCD9693}\"\n\"EventSource\"=\"GlowpinAgent\"\n");
    const std::string program = qz::testing::BinDir() + "/glowpinagent";
    EXPECT_EQ(0, std::system((program + " -r >" + out + " 2>&1").c_str())) << ReadWholeFile(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int spawned = posix_spawn(pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, spawned);
    if (spawned != 0) return false;
    return qz::testing::WaitUntil([&] { return ReadWholeFile(out).find("Service started") != std::string::npos; },
                                  std::chrono::seconds(60));
  }

  // The agent made and created on the test's registry key, not yet started.
  void CreateAgent() {
    ASSERT_EQ(S_OK, CoQZGlowpinAgent::CreateObject(&object_));
    agent_ = object_.As<IQZService>();
    ASSERT_EQ(S_OK, agent_->Create(manager_.Get(), CoQZGlowpinAgent::kAgentKey));
  }

  void StartAgent() {
    ASSERT_NO_FATAL_FAILURE(CreateAgent());
    ASSERT_EQ(S_OK, agent_->Start());
    // The daily housekeeping runs at once (the allowance is given back); the tests trigger after it.
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046033); })) << Journal();
  }

  // A UTC time of March 2026 on the virtual clock.
  static FILETIME March2026(WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0) {
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    FILETIME at{};
    EXPECT_TRUE(SystemTimeToFileTime(&t, &at));
    return at;
  }

  // The agent created and started on `clock`, which has just been made the time source; the daily timer,
  // due at Create, fires on the first step and the housekeeping runs.
  void StartAgentOn(qz::VirtualClock& clock) {
    const size_t from = Items().size();
    ASSERT_NO_FATAL_FAILURE(CreateAgent());
    ASSERT_EQ(S_OK, agent_->Start());
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0x40046033); })) << Journal();
  }

  // The agent stopped and destroyed while a server it uses is still up.
  void StopAgentBeforeTheServer() {
    if (!agent_) return;
    agent_->Stop();
    agent_->Destroy();
    agent_ = nullptr;
  }

  void StopAgent() {
    if (!agent_) return;
    EXPECT_EQ(S_OK, agent_->Stop());
    EXPECT_EQ(S_OK, agent_->Destroy());
    agent_ = nullptr;
    object_ = nullptr;
  }

  // Sets the reset-average event and waits until the worker has served it. The worker serves the handles
  // lowest first and the reset-average event is the last of them, so every wake-up that was pending when
  // this is called (a timer that fired on a clock step) has been served when it returns.
  void ServePending() {
    const size_t from = Items().size();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, CoQZGlowpinAgent::kResetAverageEvent);
    ASSERT_NE(nullptr, event);
    SetEvent(event);
    CloseHandle(event);
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0x4004601D); })) << Journal();
  }

  void Trigger() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, CoQZGlowpinAgent::kTriggerEvent);
    ASSERT_NE(nullptr, event);
    SetEvent(event);
    CloseHandle(event);
  }

  std::vector<qz::testing::ItemRecord> Items() { return logger_.Records(); }

  // The items so far, one line each, for a failure's message.
  std::string Journal() {
    std::string out;
    char code[16];
    for (const auto& item : Items()) {
      std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(item.code));
      out += code;
      for (const auto& c : item.contexts) out += " | " + qz::ToUtf8(c.description);
      for (const auto& [n, v] : item.params) out += " [" + qz::ToUtf8(n) + "=" + qz::ToUtf8(v).substr(0, 200) + "]";
      out += "\n";
    }
    return out;
  }

  bool Logged(DWORD code) {
    for (const auto& item : Items())
      if (item.code == code) return true;
    return false;
  }

  // Whether an item with `code` was logged after the first `from` items.
  bool LoggedSince(size_t from, DWORD code) {
    const auto items = Items();
    for (size_t i = from; i < items.size(); ++i)
      if (items[i].code == code) return true;
    return false;
  }

  std::vector<std::u16string> DialupTimesSince(size_t from) {
    const auto items = Items();
    std::vector<std::u16string> times;
    for (size_t i = from; i < items.size(); ++i)
      if (items[i].code == 0x40046030) times.push_back(items[i].Param(u"Dial-up Time"));
    return times;
  }

  void ScanForSecrets() {
    for (const std::string secret : {kNtPassword, kSqlPassword}) {
      for (const auto& item : Items()) {
        for (const auto& c : item.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(qz::ToUtf16(secret)));
        for (const auto& [name, value] : item.params)
          EXPECT_EQ(std::u16string::npos, value.find(qz::ToUtf16(secret))) << qz::ToUtf8(name);
      }
    }
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<qz::testing::FakeServiceManager> manager_ = [] {
    qz::ComPtr<qz::testing::FakeServiceManager> m;
    EXPECT_EQ(S_OK, qz::testing::FakeServiceManager::CreateObject(&m));
    return m;
  }();
  std::unique_ptr<qz::testing::FtpServer> server_;
  std::string work_, database_, dsn_;
  qz::ComPtr<CoQZGlowpinAgent> object_;
  qz::ComPtr<IQZService> agent_;
};

TEST_F(AgentRun, TriggerUploadsZipAnnouncementAndTriggerFileOverOneLogin) {
  std::ofstream(work_ + "/SITE12_07-03-2004_14-05-09.mon") << "service a running\n";
  std::ofstream(work_ + "/SITE12_07-03-2004_14-05-09.ver") << "file b 1.2.3.4\n";
  std::ofstream(work_ + "/OTHER_01.mon") << "not this site's\n";
  StartAgent();
  if (HasFatalFailure()) return;
  // The database's connection type is in the registry.
  {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE,
                                             u"Software\\Ventry Networks\\GlowpinAgent\\Connections\\Direct Ethernet"));
  }

  Trigger();
  const std::string inbox = server_->root() + "/backhaul";
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046230) && !object_->Sending(); },
                                     std::chrono::seconds(60)))
      << Journal();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  ASSERT_TRUE(head.starts_with("SITE12_")) << head;
  EXPECT_EQ((std::vector<std::string>{head + ".anc", head + ".trg", head + ".zip"}), FilesIn(inbox));
  EXPECT_EQ(0u, fs::file_size(inbox + "/" + head + ".trg"));
  // The zip holds this site's files, checked by an outside reader.
  const std::string listing = inbox + "/listing.txt";
  ASSERT_EQ(0, std::system(("unzip -t -qq " + inbox + "/" + head + ".zip >/dev/null && unzip -Z1 " + inbox + "/" + head +
                            ".zip > " + listing)
                               .c_str()));
  const std::string members = ReadWholeFile(listing);
  EXPECT_NE(std::string::npos, members.find("SITE12_07-03-2004_14-05-09.mon")) << members;
  EXPECT_NE(std::string::npos, members.find("SITE12_07-03-2004_14-05-09.ver")) << members;
  EXPECT_EQ(std::string::npos, members.find("OTHER_01")) << members;
  fs::remove(listing);

  // The announcement, rebuilt from the known figures: allowance 1000, cost 2.5 per 6 s, the direct
  // connection's text, the measured seconds, the zip's size, the history of this one upload.
  const std::string line = ReadWholeFile(inbox + "/" + head + ".anc");
  const auto zip_bytes = static_cast<uint32_t>(fs::file_size(inbox + "/" + head + ".zip"));
  const std::vector<std::string> fields = Fields(line);
  ASSERT_EQ(10u, fields.size()) << line;
  const uint32_t connect = std::stoul(fields[5]), transfer = std::stoul(fields[6]);
  qz::agent::AnnouncementFigures f;
  f.daily_allowance = 1000;
  f.allowance_left = object_->AllowanceLeft();
  f.cost_per_interval = 2.5;
  f.billing_interval = 6;
  f.connection_info = fields[4];
  f.connect_seconds = connect;
  f.transfer_seconds = transfer;
  f.zip_bytes = zip_bytes;
  f.average_rate = static_cast<double>(zip_bytes) / transfer;
  f.cost_rate_sum = 2.5 / 6;
  EXPECT_EQ(qz::agent::AnnouncementLine(f), line);
  EXPECT_NE(std::string::npos, fields[4].find("direct connection")) << fields[4];
  // The charge: the call's whole seconds (a transfer of 0 s is counted as 1 in the figures) in 6 s intervals.
  const int32_t left = object_->AllowanceLeft();
  EXPECT_TRUE(left == 1000 - qz::agent::CallCharge(connect + transfer, 6, 2.5) ||
              left == 1000 - qz::agent::CallCharge(connect + transfer - 1, 6, 2.5))
      << left;

  ExpectOneLoginCarriedTheFiles();

  EXPECT_EQ(0u, Jobs());  // the current jobs are gone
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));  // every file of the working directory went
}

// Sub-keys under Connections with names of 64 and 255 characters (the longest a key name may be) are read:
// the agent starts, the lines the database no longer lists are removed, and the database's line is there.
TEST_F(AgentRun, ConnectionKeysWithLongNamesAreRead) {
  const std::string connections = "HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Connections\\";
  const std::string names[] = {std::string(64, 'L'), std::string(255, 'M')};
  qz::testing::LoadRegistry("[" + connections + names[0] + "]\n\"Name\"=\"Old Line\"\n[" + connections + names[1] +
                            "]\n\"Name\"=\"Older Line\"\n");
  StartAgent();
  if (HasFatalFailure()) return;
  for (const auto& name : names) {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              key.OpenForRead(HKEY_LOCAL_MACHINE,
                              (u"Software\\Ventry Networks\\GlowpinAgent\\Connections\\" + qz::ToUtf16(name)).c_str()))
        << name.size();
  }
  qz::ScopedRegKey direct;
  EXPECT_EQ(ERROR_SUCCESS, direct.OpenForRead(HKEY_LOCAL_MACHINE,
                                              u"Software\\Ventry Networks\\GlowpinAgent\\Connections\\Direct Ethernet"));
}

// An empty text from the database is not written to the connection's key, and that is logged.
TEST_F(AgentRun, AnEmptyConnectionTextIsLoggedAndNotWritten) {
  Sql(u"UPDATE configuration SET property_value = '' WHERE property_keyword = 'gpn_Direct_Ethernet_dest_path'");
  StartAgent();
  if (HasFatalFailure()) return;
  const std::u16string path = u"Software\\Ventry Networks\\GlowpinAgent\\Connections\\Direct Ethernet";
  bool told = false;
  for (const auto& item : Items()) {
    if (item.code != 0xC0046019) continue;
    told = true;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), item.hr);
    EXPECT_EQ(u"Setting Destination Path in Registry", item.contexts.at(0).description);
    EXPECT_EQ(path, item.Param(u"RegKey"));
  }
  EXPECT_TRUE(told) << Journal();
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()));
  std::u16string text;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadString(key.Get(), u"Destination Path", &text));
}

TEST_F(AgentRun, RefusalsKeepTheFilesAndTheJobs) {
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  StartAgent();
  if (HasFatalFailure()) return;

  // The FTP server is gone: "File not sent", the data file stays for the next run, the jobs stay.
  server_.reset();
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x8004601A) && !object_->Sending(); },
                                     std::chrono::seconds(120)));
  const auto files = FilesIn(work_);
  EXPECT_NE(files.end(), std::find(files.begin(), files.end(), "SITE12_a.mon"));
  for (const auto& f : files) EXPECT_FALSE(f.ends_with(".zip")) << f;  // the zip was redundant
  EXPECT_EQ(1u, Jobs());

  // A client's Complete while nothing is sent is only logged.
  EXPECT_EQ(S_OK, object_->Complete(0, S_OK));
  EXPECT_TRUE(Logged(0xC0046FFF));
}

// A member of the site's group calling from another process reads the agent and may ask it to read its settings
// again, but does not change it: its Complete (which would move an upload on), its Stop and its release of the
// agent's named registry are refused with E_ACCESSDENIED and a record, and the agent goes on. The site's
// accounts still make such calls.
TEST_F(AgentRun, AMembersChangingCallsAreRefusedAndTheAgentGoesOn) {
  StartAgent();
  if (HasFatalFailure()) return;
  const qz::testing::ScopedSiteAccounts site({.site_group = false, .site_account_group = false});
  qz::ComPtr<IQZDiagnostics> registry;
  ASSERT_EQ(S_OK, object_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()));
  for (const qz::testing::SiteCallerCase& caller : qz::testing::kSiteCallers) {
    if (caller.site) continue;
    const uid_t outsider = caller.uid;
    SCOPED_TRACE(caller.who);
    const size_t from = Items().size();
    HRESULT complete, stop, release;
    tagQZServiceStatusCode status = SSC_AsyncNotify_e;
    {
      const qz::CallerScope scope(qz::testing::SiteCaller(outsider));
      complete = object_->Complete(0, S_OK);
      stop = agent_->Stop();
      release = registry->ReleaseAllObjects();
      EXPECT_EQ(S_OK, agent_->QueryStatus(&status));
      // Asking the agent to read its settings again is the operator's to ask.
      EXPECT_EQ(S_OK, object_->ConfigurationDataChanged()) << Journal();
    }
    EXPECT_EQ(E_ACCESSDENIED, complete);
    EXPECT_EQ(E_ACCESSDENIED, stop);
    EXPECT_EQ(E_ACCESSDENIED, release);
    EXPECT_EQ(SSC_Running_e, status);
    std::vector<std::u16string> refused;
    const std::vector<qz::testing::ItemRecord> items = Items();
    for (size_t i = from; i < items.size(); ++i) {
      EXPECT_NE(0xC0046FFFu, items[i].code) << "the refused Complete reached the upload's steps";
      if (items[i].code != qz::kMsgCallerRefused) continue;
      refused.push_back(items[i].Param(u"Method"));
      EXPECT_EQ(qz::ToUtf16(std::to_string(outsider)), items[i].Param(u"UID"));
    }
    EXPECT_EQ((std::vector<std::u16string>{u"Complete", u"Stop", u"ReleaseAllObjects"}), refused) << Journal();
  }
  // The service account's Complete while nothing is sent is only logged, as in-process.
  {
    const qz::CallerScope scope(qz::testing::SiteCaller(qz::testing::kServiceAccount));
    EXPECT_EQ(S_OK, object_->Complete(0, S_OK));
  }
  EXPECT_TRUE(Logged(0xC0046FFF));
  StopAgent();
}

// A named pipe planted at the announcement's name in the backhaul directory (a reader waiting on it, so a
// blocking open would not even wait): the announcement is refused at once and goes into no pipe, the run ends,
// and the files and jobs stay for the next run.
TEST_F(AgentRun, APipeAtTheAnnouncementsNameIsRefusedAndReceivesNothing) {
  qz::VirtualClock clock(March2026(4, 10, 0, 0));
  qz::ScopedTimeSource source(clock);
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  ASSERT_NO_FATAL_FAILURE(StartAgentOn(clock));
  // The run's files are named by the clock, which stands still.
  const std::string head = qz::ToUtf8(qz::agent::FileHead(u"SITE12", qz::FileTimeToTicks(qz::CurrentFileTime())));
  const std::string pipe = work_ + "/" + head + ".anc";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const int reader = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const size_t from = Items().size();
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0xC004600C) && !object_->Sending(); },
                                     std::chrono::seconds(60)))
      << Journal();
  char byte = 0;
  EXPECT_EQ(-1, read(reader, &byte, 1));
  EXPECT_EQ(EAGAIN, errno);
  close(reader);
  EXPECT_EQ(head, qz::ToUtf8(object_->FileHeadForTest()));
  const auto files = FilesIn(work_);
  EXPECT_NE(files.end(), std::find(files.begin(), files.end(), "SITE12_a.mon"));
  EXPECT_EQ(1u, Jobs());
  StopAgentBeforeTheServer();
}

TEST_F(AgentRun, AllowanceSpentRefusesBeforeDialling) {
  // An allowance of 0: even an estimate of 0 reaches what is left, so nothing is dialled.
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n"
                            "\"Dialup Daily Allowance\"=dword:00000000\n");
  Sql(u"UPDATE configuration SET property_value = '0' WHERE property_keyword = 'gpn_dialup_daily_allowance'");
  Sql(u"INSERT INTO backhaul_tourist_action (backhaul_tourist_action, backhaul_tourist_file_ext,"
      u" backhaul_action_type_id, backhaul_tourist_file_delete) VALUES ('No Such Sink', 'mon', 2, 1)");
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  std::ofstream(work_ + "/SITE12_a.log") << "kept for the next run\n";
  StartAgent();
  if (HasFatalFailure()) return;
  const int logins = server_->CountCommand("USER");
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x8004601A) && !object_->Sending(); })) << Journal();
  bool refused = false;
  for (const auto& item : Items()) {
    if (item.code == 0x80046025) {
      refused = true;
      EXPECT_EQ(u"0", item.Param(u"Allowance"));
      EXPECT_EQ(u"0", item.Param(u"Estimated allowance"));
    }
  }
  EXPECT_TRUE(refused) << Journal();
  EXPECT_EQ(logins, server_->CountCommand("USER"));  // no connection, no login
  // The redundant files (the run's .mon and its zip) went; the other file stays for the next run.
  EXPECT_EQ((std::vector<std::string>{"SITE12_a.log"}), FilesIn(work_));
  EXPECT_EQ(1u, Jobs());
}

TEST_F(AgentRun, HostileActionRowsAreRefused) {
  std::ofstream(work_ + "/SITE12_keep.mon") << "x\n";
  const std::string outside = qz::testing::SandboxDir() + "/outside.txt";
  std::ofstream(outside) << "must stay\n";
  Sql(u"INSERT INTO backhaul_tourist_action (backhaul_tourist_action, backhaul_tourist_file_ext,"
      u" backhaul_action_type_id, backhaul_tourist_file_delete) VALUES"
      u" ('usp_backhaul_insert_job', '../../x', 1, 1),"
      u" ('usp_backhaul_insert_job', '*', 1, 1),"
      u" ('x; drop table backhaul_job', 'sql', 1, 1),"
      u" ('usp_no_such_procedure', 'nop', 1, 1)");
  Sql(u"UPDATE configuration SET property_value = '../x' WHERE property_keyword = 'machine_name'");
  server_.reset();  // the run ends without upload, so the redundant files are deleted by extension
  StartAgent();
  if (HasFatalFailure()) return;
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x8004601A) && !object_->Sending(); },
                                     std::chrono::seconds(120)));
  std::set<std::u16string> refused;
  for (const auto& item : Items()) {
    if (item.code == 0xC0046023) refused.insert(item.Param(u"Value"));
  }
  EXPECT_EQ((std::set<std::u16string>{u"../../x", u"*", u"x; drop table backhaul_job", u"usp_no_such_procedure",
                                       u"../x"}),
            refused);
  EXPECT_TRUE(qz::ToUtf8(object_->FileHeadForTest()).starts_with("Unknown_")) << Journal();
  EXPECT_EQ(1u, Jobs());  // the table is there, and no refused procedure added a job
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(work_ + "/SITE12_keep.mon"));
  for (const auto& name : FilesIn(qz::testing::SandboxDir())) EXPECT_FALSE(name.starts_with("x")) << name;
}

TEST_F(AgentRun, WithoutADatabaseTheDefaultConnectionCarriesTheUpload) {
  // The installation's default line: a simulated modem that answers, and the upload host.
  qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
  qz::ras::testing::SetNumber(u"555-0100", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"}, .step_ms = 2});
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n"
      "\"Local Glowpin DSN\"=\"NoSuchSiteDatabase\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Property Manager]\n"
      "\"DSN\"=\"NoSuchSiteDatabase\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent\\Default Connection]\n"
      "\"Phone Number\"=\"555-0100\"\n\"User Name\"=\"site\"\n\"Password\"=\"Dial-Secret-0815\"\n"
      "\"Domain\"=\"SITES\"\n\"Upload Host\"=\"127.0.0.1\"\n");
  std::ofstream(work_ + "/Unknown_a.mon") << "service a running\n";  // no database: no machine name either
  StartAgent();
  if (HasFatalFailure()) return;
  {
    const std::u16string path = u"Software\\Ventry Networks\\GlowpinAgent\\Connections\\OVN Modem Bank";
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()));
    DWORD sequence = 99;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key.Get(), u"Dial Sequence", &sequence));
    EXPECT_EQ(0u, sequence);
    std::u16string destination;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(key.Get(), u"Destination Path", &destination));
    EXPECT_EQ(u"\\\\127.0.0.1\\backhaul", destination);
  }
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046230) && !object_->Sending(); },
                                     std::chrono::seconds(60)))
      << Journal();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  EXPECT_TRUE(head.starts_with("Unknown_")) << head;
  EXPECT_EQ((std::vector<std::string>{head + ".anc", head + ".trg", head + ".zip"}), FilesIn(server_->root() + "/backhaul"));
  qz::ras::testing::HangUpOwnLines();
}

// The operator's site: two connection types, the modem bank first (its account's password is wrong, so the
// simulated line refuses the login) and the direct line second; a service monitor and a version collector
// under Datasinks give the run's ".mon" and ".ver" files. The modem trial fails and its line is hung up, the
// direct line carries the zip, whose members are the sinks' files as they write them.
TEST_F(AgentRun, ModemTrialFailsThenTheDirectLineCarriesTheSinksFiles) {
  AddModemBankAndSinks();
  StartAgent();
  if (HasFatalFailure()) return;

  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046230) && !object_->Sending(); },
                                     std::chrono::seconds(90)))
      << Journal();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  const std::string inbox = server_->root() + "/backhaul";
  ASSERT_EQ((std::vector<std::string>{head + ".anc", head + ".trg", head + ".zip"}), FilesIn(inbox));
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));

  // The modem was dialled first, refused, and hung up: no line stays.
  bool dialled = false, hung_up = false;
  for (const auto& call : qz::ras::testing::Calls()) {
    if (call.function == "RasDialA") dialled = true;
    if (call.function == "RasHangUpW" && dialled) hung_up = true;
  }
  EXPECT_TRUE(dialled && hung_up) << Journal();
  bool refused_login = false;
  for (const auto& item : Items()) refused_login = refused_login || (item.code == 0x40046206 && item.hr == 691);
  EXPECT_TRUE(refused_login) << Journal();
  EXPECT_EQ(std::string::npos, Journal().find("Wrong-Secret-1234"));  // the modem account's password
  EXPECT_EQ(0u, LinesUp());
  EXPECT_NE(std::string::npos, ReadWholeFile(inbox + "/" + head + ".anc").find("direct connection"));

  // The zip is whole, and its members are the sinks' files: the version collector's, compared with what the
  // collector writes now; the monitor's, with no service listed.
  const std::string zip = inbox + "/" + head + ".zip";
  ASSERT_EQ((std::vector<std::string>{head + ".mon", head + ".ver"}), ZipMembers(zip));
  const std::string versions = ZipMember(zip, head + ".ver");
  EXPECT_EQ(CollectedVersions(), versions);
  EXPECT_NE(std::string::npos, versions.find("glowpinagent;")) << versions;
  ExpectOneLoginCarriedTheFiles();
  qz::ras::testing::HangUpOwnLines();
}

// The dial-up timer on the virtual clock: with two dial-ups a day the slot after 11:58 UTC is 12:00; the timer
// fires there, not before, the agent asks the database for a "Scheduled" job, the database's trigger wakes
// the scheduled run (no unscheduled trigger), and the next slot is 00:00.
TEST_F(AgentRun, DialupTimerFiresAtTheSlotAndInsertsTheScheduledJob) {
  const FILETIME at = March2026(4, 11, 58, 0);
  ASSERT_FALSE(HasFailure());
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  qz::VirtualClock clock(at);
  qz::ScopedTimeSource source(clock);
  ASSERT_NO_FATAL_FAILURE(CreateAgent());
  ASSERT_EQ(S_OK, agent_->Start());
  clock.Advance(std::chrono::milliseconds(1));  // the daily timer, due at Create
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046033); })) << Journal();
  auto slots = [&] {
    std::vector<std::u16string> times;
    for (const auto& item : Items())
      if (item.code == 0x40046030) times.push_back(item.Param(u"Dial-up Time"));
    return times;
  };
  EXPECT_EQ((std::vector<std::u16string>{u"03/04/2026 12:00:00.000"}), slots());
  ASSERT_EQ(1u, Jobs());

  clock.Advance(std::chrono::seconds(119));  // 11:59:59.001
  EXPECT_EQ(1u, Jobs());
  EXPECT_FALSE(Logged(0x40046228));
  clock.Advance(std::chrono::seconds(1));  // 12:00:00.001
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046230) && !object_->Sending(); },
                                     std::chrono::seconds(60)))
      << Journal();
  EXPECT_TRUE(Logged(0x40046228));   // the job was asked for ...
  EXPECT_FALSE(Logged(0x40046031));  // ... and its trigger woke the run as the scheduled one
  EXPECT_EQ(0u, Jobs());             // the uploaded run took both jobs
  ASSERT_EQ(2u, slots().size()) << Journal();
  EXPECT_EQ(u"03/05/2026 00:00:00.000", slots()[1]);
  agent_->Stop();
  agent_->Destroy();
  agent_ = nullptr;
}

// The day's slots on the virtual clock: for each schedule the agent arms its dial-up timer for the slot it
// announces, the timer has not fired a millisecond before it (the wall clock is moved there at once) and fires
// at it: the agent asks the database for the "Scheduled" job, whose trigger runs the collection.
TEST_F(AgentRun, DialupTimerFiresAtEachScheduleSlot) {
  struct Case {
    const char* name;
    FILETIME start;
    int offset_minutes;
    int per_day;
    FILETIME slot;
    std::u16string slot_text;
  } cases[] = {
      {"two a day, two minutes before a slot: that slot", March2026(4, 11, 58, 0), 0, 2, March2026(4, 12, 0, 0),
       u"03/04/2026 12:00:00.000"},
      {"two a day, half a minute before a slot: the next day's first", March2026(4, 11, 59, 30), 0, 2,
       March2026(5, 0, 0, 0), u"03/05/2026 00:00:00.000"},
      {"288 a day: five-minute slots", March2026(4, 10, 1, 0), 0, 288, March2026(4, 10, 5, 0),
       u"03/04/2026 10:05:00.000"},
      {"once a day at 23:59, at 23:58:30: the next day's", March2026(4, 23, 58, 30), 1439, 1,
       March2026(5, 23, 59, 0), u"03/05/2026 23:59:00.000"},
      {"offset 20 h, at 09:00: 20:00 that day, not 08:00", March2026(4, 9, 0, 0), 1200, 2, March2026(4, 20, 0, 0),
       u"03/04/2026 20:00:00.000"},
      {"offset 22 h, at 22:30: the second slot, 10:00 of the next day", March2026(4, 22, 30, 0), 1320, 2,
       March2026(5, 10, 0, 0), u"03/05/2026 10:00:00.000"},
      {"seven a day: slots of 3 h 25 min 42.857 s, the last at 20:34:17.142", March2026(4, 20, 30, 0), 0, 7,
       March2026(4, 20, 34, 17, 142), u"03/04/2026 20:34:17.142"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(u"UPDATE configuration SET property_value = '" + qz::ToUtf16(std::to_string(c.per_day)) +
        u"' WHERE property_keyword = 'gpn_dialups_per_day'");
    Sql(u"UPDATE configuration SET property_value = '" + qz::ToUtf16(std::to_string(c.offset_minutes)) +
        u"' WHERE property_keyword = 'gpn_dialup_offset'");
    std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
    const size_t from = Items().size();
    qz::VirtualClock clock(c.start);
    qz::ScopedTimeSource source(clock);
    StartAgentOn(clock);
    if (HasFatalFailure()) return;
    EXPECT_EQ(std::vector<std::u16string>{c.slot_text}, DialupTimesSince(from)) << Journal();

    clock.SetWallTime(qz::TicksToFileTime(qz::FileTimeToTicks(c.slot) - 10000));  // a millisecond before
    ServePending();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(LoggedSince(from, 0x40046228)) << Journal();

    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0x40046228); })) << Journal();
    // The job's trigger runs the collection; it ends before the agent is stopped.
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0x4004602F) && !object_->Sending(); },
                                       std::chrono::seconds(60)))
        << Journal();
    StopAgent();
  }
}

// After an upload the connection-check timer fires at once; its check finds no run in progress and the line
// already down, logs nothing and cancels the timer: later intervals bring no further check.
TEST_F(AgentRun, ConnectionCheckAfterTheRunCancelsItsTimer) {
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  qz::VirtualClock clock(March2026(4, 9, 0, 0));
  qz::ScopedTimeSource source(clock);
  StartAgentOn(clock);
  if (HasFatalFailure()) return;
  EXPECT_EQ(0, object_->ConnectionChecksForTest());
  const size_t from = Items().size();
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0x40046230) && !object_->Sending(); },
                                     std::chrono::seconds(60)))
      << Journal();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return object_->ConnectionChecksForTest() >= 1; })) << Journal();

  // Three intervals of 5 s (the registry's "Connection Check Interval") and a little more.
  clock.Advance(std::chrono::milliseconds(3 * 5000 + 1));
  ServePending();
  if (HasFatalFailure()) return;
  EXPECT_EQ(1, object_->ConnectionChecksForTest()) << Journal();
  EXPECT_FALSE(LoggedSince(from, 0xC004601C));  // the line was down: nothing to hang up ...
  EXPECT_FALSE(LoggedSince(from, 0xC004601B));  // ... and no run to reconnect
  StopAgent();
}

// Wake-ups that are all pending when the worker first waits are served lowest first: the trigger (a run, not
// a scheduled one), then the dial-up slot (whose job's trigger, set by the database, comes before the daily
// timer), then the daily housekeeping. On the virtual clock, everything made due before the start.
TEST_F(AgentRun, PendingWakeUpsAreServedTriggerFirstThenTheSlotThenHousekeeping) {
  const FILETIME at = March2026(4, 11, 58, 0);
  ASSERT_FALSE(HasFailure());
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  qz::VirtualClock clock(at);
  qz::ScopedTimeSource source(clock);
  ASSERT_NO_FATAL_FAILURE(CreateAgent());
  Trigger();
  clock.Advance(std::chrono::seconds(120) + std::chrono::milliseconds(1));  // 12:00:00.001: slot and daily timer
  ASSERT_EQ(S_OK, agent_->Start());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x40046033) && !object_->Sending(); },
                                     std::chrono::seconds(90)))
      << Journal();
  std::vector<DWORD> order;
  for (const auto& item : Items()) {
    for (DWORD code : {0x40046031u, 0x4004602Eu, 0x4004602Fu, 0x40046228u, 0x40046033u})
      if (item.code == code) order.push_back(code);
  }
  // unscheduled run | the slot's job | the scheduled run | housekeeping
  EXPECT_EQ((std::vector<DWORD>{0x40046031, 0x4004602E, 0x4004602F, 0x40046228, 0x4004602E, 0x4004602F, 0x40046033}),
            order)
      << Journal();
  agent_->Stop();
  agent_->Destroy();
  agent_ = nullptr;
}

// A stop and a trigger both pending when the worker next waits: the stop is served, the trigger is not. The
// worker is held in a run by a slow modem line (eight dial states 400 ms apart) while both are set.
TEST_F(AgentRun, AStopPendingWithATriggerEndsTheWorkerWithoutAnotherRun) {
  AddModemBankAndSinks();
  qz::ras::testing::SetNumber(u"555-0101", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"},
                                            .step_ms = 400, .user = u"agent", .password = u"Wrong-Secret-1234"});
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  StartAgent();
  if (HasFatalFailure()) return;
  HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, CoQZGlowpinAgent::kTriggerEvent);
  ASSERT_NE(nullptr, trigger);
  auto runs = [&] {
    int n = 0;
    for (const auto& item : Items()) n += item.code == 0x4004602E;
    return n;
  };
  SetEvent(trigger);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runs() == 1; })) << Journal();
  SetEvent(trigger);  // pending while the line is dialled
  EXPECT_EQ(S_OK, agent_->Stop());  // waits for the worker, which ends the run first
  EXPECT_TRUE(Logged(0x40046230)) << Journal();  // the run went to its end ...
  EXPECT_EQ(1, runs()) << Journal();              // ... and no other began
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(trigger, 0));  // the trigger was left set
  CloseHandle(trigger);
  qz::ras::testing::HangUpOwnLines();
}

// A job asked for while a run is under way (here while the slow modem line is dialled): the run deletes every
// current job when its zip is on the server, so the job's trigger, set twice meanwhile and kept pending, starts
// one more run after it, which collects and uploads again; nothing is left pending after that.
TEST_F(AgentRun, ATriggerDuringARunStartsOneMoreRunAfterIt) {
  AddModemBankAndSinks();
  qz::ras::testing::SetNumber(u"555-0101", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"},
                                            .step_ms = 400, .user = u"agent", .password = u"Wrong-Secret-1234"});
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  StartAgent();
  if (HasFatalFailure()) return;
  auto count = [&](DWORD code) {
    int n = 0;
    for (const auto& item : Items()) n += item.code == code;
    return n;
  };
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return count(0x4004602E) == 1; })) << Journal();
  Sql(u"INSERT INTO backhaul_job (job_name) VALUES ('Service Monitor')");
  Trigger();
  Trigger();
  EXPECT_TRUE(object_->Sending());  // the line takes seconds to come up: the triggers came during the run
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return count(0x4004602F) == 2 && !object_->Sending(); },
                                     std::chrono::seconds(120)))
      << Journal();
  ServePending();
  if (HasFatalFailure()) return;
  EXPECT_EQ(2, count(0x4004602E)) << Journal();  // two runs, no third
  EXPECT_EQ(2, count(0x40046230)) << Journal();  // each uploaded to its trigger file
  EXPECT_EQ(6u, FilesIn(server_->root() + "/backhaul").size());
  EXPECT_EQ(0u, Jobs());
  qz::ras::testing::HangUpOwnLines();
}

// A stored-procedure action on a PostgreSQL site database (a throw-away server): the procedure, which this
// database defines, writes its file itself with COPY ... TO the name the agent binds, the working directory's
// mapped absolute path; the server's file goes into the zip and up with the run. The action rows, the jobs
// and their clean-up are on the server; the property manager's settings stay on the embedded database.
TEST_F(AgentRun, ProcedureActionWritesItsFileOnPostgres) {
  qz::testing::PgCluster cluster;
  if (!cluster.Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster.Reason();
  using qz::testing::PgCluster;
  {
    auto pg = qz::ado::OpenOdbcSession(u"DSN=" + qz::ToUtf16(PgCluster::kDsn) + u";UID=" +
                                           qz::ToUtf16(PgCluster::kUser) + u";PWD=" + qz::ToUtf16(PgCluster::kPassword),
                                       30);
    for (const char* name : {"0006_backhaul.sql", "0008_backhaul_actions.sql"}) {
      std::ifstream in(qz::ado::DefaultSqlDirectory() + "/postgres/" + name);
      ASSERT_TRUE(in) << name;
      std::stringstream text;
      text << in.rdbuf();
      pg->ExecuteText(qz::ToUtf16(text.str()));
    }
    pg->ExecuteText(
        u"CREATE FUNCTION usp_backhaul_status_file(filename varchar) RETURNS void AS $$ BEGIN"
        u" EXECUTE format('COPY (SELECT ''status from the server'' AS line) TO %L', filename); END $$"
        u" LANGUAGE plpgsql");
    pg->ExecuteText(u"INSERT INTO backhaul_tourist_action (backhaul_tourist_action, backhaul_tourist_file_ext,"
                    u" backhaul_action_type_id, backhaul_tourist_file_delete) VALUES"
                    u" ('usp_backhaul_status_file', 'sts', 1, 1)");
    pg->ExecuteText(u"INSERT INTO backhaul_job (job_name) VALUES ('Scheduled')");
    pg->ExecuteText(u"INSERT INTO backhaul_connection_type (glowpin_connection_type) VALUES ('Direct Ethernet')");
  }
  qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n") +
                            "\"Local Glowpin DSN\"=\"" + PgCluster::kDsn + "\"\n\"SQL Local UID\"=\"" +
                            PgCluster::kUser + "\"\n\"SQL Local PWD\"=\"" + PgCluster::kPassword + "\"\n");
  // The connection pool asks for the agent's DSN without an account: the server's client library takes it
  // from its environment.
  setenv("PGUSER", PgCluster::kUser, 1);
  setenv("PGPASSWORD", PgCluster::kPassword, 1);
  // The server writes the file as its own user.
  fs::permissions(work_, fs::perms::all);
  StartAgent();
  if (HasFatalFailure()) return;
  Trigger();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Logged(0x4004602F) && !object_->Sending(); },
                                     std::chrono::seconds(60)))
      << Journal();
  ASSERT_TRUE(Logged(0x40046230)) << Journal();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  const std::string zip = server_->root() + "/backhaul/" + head + ".zip";
  ASSERT_EQ(std::vector<std::string>{head + ".sts"}, ZipMembers(zip)) << Journal();
  EXPECT_EQ("status from the server\n", ZipMember(zip, head + ".sts"));
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));
  auto pg = qz::ado::OpenOdbcSession(u"DSN=" + qz::ToUtf16(PgCluster::kDsn) + u";UID=" + qz::ToUtf16(PgCluster::kUser) +
                                         u";PWD=" + qz::ToUtf16(PgCluster::kPassword),
                                     30);
  EXPECT_TRUE(pg->ExecuteText(u"SELECT job_id FROM backhaul_job").sets.at(0).rows.empty());  // the jobs were cleared
  EXPECT_EQ(std::string::npos, Journal().find(PgCluster::kPassword));
  StopAgentBeforeTheServer();
}

// The program as an operator runs it: glowpinagent started in the console with the site's registry, a job
// inserted from outside with qzdb (the database sets the agent's trigger), the three files on the server, and
// SIGTERM ending it with exit code 0.
TEST_F(AgentRun, ConsoleProgramUploadsAndStopsOnSigterm) {
  AddModemBankAndSinks();
  std::ofstream(work_ + "/SITE12_07-03-2004_14-05-09.mon") << "service a running\n";
  const std::string out = qz::testing::SandboxDir() + "/agent-console.txt";
  pid_t pid = -1;
  const bool started = StartConsoleProgram(out, &pid);
  if (HasFatalFailure()) return;
  if (started) {
    const auto job =
        qz::testing::RunProgramApart("qzdb", {"exec", database_, "exec usp_backhaul_insert_job 'Service Monitor'"});
    EXPECT_EQ(0, job.status) << job.err;
  }
  const std::string inbox = server_->root() + "/backhaul";
  const bool sent = started && qz::testing::WaitUntil([&] { return FilesIn(inbox).size() == 3; }, std::chrono::seconds(60));
  kill(pid, SIGTERM);
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(started) << ReadWholeFile(out);
  ASSERT_TRUE(sent) << ReadWholeFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadWholeFile(out);
  const auto files = FilesIn(inbox);
  ASSERT_TRUE(files[0].ends_with(".anc") && files[1].ends_with(".trg") && files[2].ends_with(".zip"));
  const std::string head = files[2].substr(0, files[2].size() - 4);
  EXPECT_EQ((std::vector<std::string>{head + ".anc", head + ".trg", head + ".zip"}), files);
  EXPECT_EQ(0u, fs::file_size(inbox + "/" + files[1]));
  ExpectOneLoginCarriedTheFiles();
  // The zip: the site's file as the test wrote it and the sinks' files.
  const std::string zip = inbox + "/" + files[2];
  EXPECT_EQ((std::vector<std::string>{"SITE12_07-03-2004_14-05-09.mon", head + ".mon", head + ".ver"}),
            ZipMembers(zip));
  EXPECT_EQ("service a running\n", ZipMember(zip, "SITE12_07-03-2004_14-05-09.mon"));
  EXPECT_EQ(CollectedVersions(), ZipMember(zip, head + ".ver"));
  // The announcement, rebuilt from the known figures: allowance 1000, the direct line's 2.5 per 6 s and its
  // text, the measured seconds (a transfer of 0 s counts as 1), the zip's size, a history of this one upload.
  const std::string announcement = ReadWholeFile(inbox + "/" + files[0]);
  const std::vector<std::string> fields = Fields(announcement);
  ASSERT_EQ(10u, fields.size()) << announcement;
  EXPECT_NE(std::string::npos, fields[4].find("direct connection")) << announcement;
  qz::agent::AnnouncementFigures f;
  f.daily_allowance = 1000;
  f.cost_per_interval = 2.5;
  f.billing_interval = 6;
  f.connection_info = fields[4];
  f.connect_seconds = std::stoul(fields[5]);
  f.transfer_seconds = std::stoul(fields[6]);
  f.zip_bytes = static_cast<uint32_t>(fs::file_size(zip));
  f.average_rate = static_cast<double>(f.zip_bytes) / f.transfer_seconds;
  f.cost_rate_sum = 2.5 / 6;
  std::set<std::string> lines;
  for (uint32_t total : {f.connect_seconds + f.transfer_seconds, f.connect_seconds + f.transfer_seconds - 1}) {
    f.allowance_left = 1000 - qz::agent::CallCharge(total, 6, 2.5);
    lines.insert(qz::agent::AnnouncementLine(f));
  }
  EXPECT_TRUE(lines.count(announcement)) << announcement;
  EXPECT_EQ(0u, LinesUp());  // the modem bank's refused line was hung up
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));
  EXPECT_EQ(0u, Jobs());
  for (const char* secret : {kNtPassword, kSqlPassword, "Wrong-Secret-1234"})
    EXPECT_EQ(std::string::npos, ReadWholeFile(out).find(secret));
}

// SIGTERM while a run is dialling: the program stops the agent, which finishes its run (the upload, the line
// hung up) before the process ends with exit code 0. The modem line is slow (eight states 400 ms apart) and
// the only connection type that answers.
TEST_F(AgentRun, ConsoleProgramFinishesTheRunUnderWayBeforeItEnds) {
  AddModemBankAndSinks();
  qz::ras::testing::SetNumber(u"555-0101", {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"},
                                            .step_ms = 400, .user = u"agent", .password = u"Wrong-Secret-1234"});
  std::ofstream(work_ + "/SITE12_a.mon") << "service a running\n";
  const std::string out = qz::testing::SandboxDir() + "/agent-console.txt";
  pid_t pid = -1;
  const bool started = StartConsoleProgram(out, &pid);
  if (HasFatalFailure()) return;
  auto zip_made = [&] {
    for (const auto& name : FilesIn(work_))
      if (name.ends_with(".zip")) return true;
    return false;
  };
  if (started) Trigger();
  // The zip is made just before the line is dialled.
  const bool dialling = started && qz::testing::WaitUntil(zip_made, std::chrono::seconds(60));
  kill(pid, SIGTERM);
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(started) << ReadWholeFile(out);
  ASSERT_TRUE(dialling) << ReadWholeFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadWholeFile(out);
  EXPECT_EQ(3u, FilesIn(server_->root() + "/backhaul").size());
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));
  EXPECT_EQ(0u, LinesUp());
}

// The clean-up on real files: ages in units of 14 h 10 min (age 1 keeps 14 h and deletes 15 h; age 50 keeps
// ten days, where the old 32-bit product went negative and deleted everything), a negative age as 0, and only
// regular files of the working directory, never through a link.
TEST_F(AgentRun, DeleteFilesByAgeAndOnlyRegularFilesOfTheDirectory) {
  StartAgent();
  if (HasFatalFailure()) return;
  const std::string outside = qz::testing::SandboxDir() + "/outside-target.txt";
  auto make = [&](const std::string& name, double hours_old) {
    const std::string path = work_ + "/" + name;
    std::ofstream(path) << "x";
    const auto when = fs::file_time_type::clock::now() - std::chrono::minutes(static_cast<long>(hours_old * 60));
    fs::last_write_time(path, when);
  };
  struct Case {
    LONG age;
    double hours_old;
    bool kept;
  } cases[] = {{1, 14, true}, {1, 15, false}, {50, 240, true}, {50, 720, false}, {0, 0.1, false}, {-3, 1, false}};
  for (const auto& c : cases) {
    std::ofstream(outside) << "must stay";
    fs::create_directories(work_ + "/SITE12_dir");
    fs::remove(work_ + "/SITE12_link");
    fs::create_symlink(outside, work_ + "/SITE12_link");
    make("SITE12_file.mon", c.hours_old);
    make(".SITE12_hidden", c.hours_old);  // "*.*" is every file, a dot file too
    ASSERT_EQ(S_OK, object_->DeleteFiles(u"*.*", c.age)) << c.age;
    EXPECT_EQ(c.kept, fs::exists(work_ + "/SITE12_file.mon")) << c.age << " " << c.hours_old;
    EXPECT_EQ(c.kept, fs::exists(work_ + "/.SITE12_hidden")) << c.age << " " << c.hours_old;
    EXPECT_TRUE(fs::is_symlink(work_ + "/SITE12_link")) << c.age;
    EXPECT_TRUE(fs::is_directory(work_ + "/SITE12_dir")) << c.age;
    EXPECT_TRUE(fs::exists(outside)) << c.age;
  }
  // A pattern is "*." and an extension: nothing else reaches the directory.
  for (const char16_t* pattern : {u"*", u"../*.mon", u"*.m?n", u"*./"}) EXPECT_EQ(E_INVALIDARG, object_->DeleteFiles(pattern, 0));
}

}  // namespace

// The head end as a stock vsftpd: its default settings (every TLS data connection must resume the control
// connection's session), throttled to 256 KB/s so that a transfer can be cut while it runs.
class AgentRunOnVsftpd : public AgentRun {
 protected:
  qz::testing::FtpServerOptions ServerOptions() override { return VsftpdOptions({}); }

  qz::testing::FtpServerOptions VsftpdOptions(std::vector<std::string> more, std::string root_size = {}) {
    auto options = AgentRun::ServerOptions();
    options.vsftpd_root_size = std::move(root_size);
    options.vsftpd = true;
    options.vsftpd_settings = {"local_max_rate=262144"};
    for (auto& setting : more) options.vsftpd_settings.push_back(std::move(setting));
    return options;
  }

  // The head end restarted with other settings (a new, empty root).
  void RestartServer(std::vector<std::string> more, std::string root_size = {}) {
    server_.reset();
    server_ = std::make_unique<qz::testing::FtpServer>(VsftpdOptions(std::move(more), std::move(root_size)));
    ASSERT_TRUE(server_->Started()) << server_->Why();
    fs::create_directories(server_->root() + "/backhaul");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n"
                              "\"FTP CA File\"=\"" + RegText(server_->CaFile()) + "\"\n");
  }

  // Triggers one run and waits (two minutes at most) until it has ended; whether it sent the trigger file.
  bool Run() {
    const size_t from = Items().size();
    Trigger();
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return LoggedSince(from, 0x4004602F) && !object_->Sending(); },
                                       std::chrono::seconds(120)))
        << Journal();
    return LoggedSince(from, 0x40046230);
  }

  // A collected file of random bytes (incompressible: its zip is as large, and takes seconds at the server's rate).
  void WriteRandomFile(const std::string& name, size_t size) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string data(size, '\0');
    random.read(data.data(), static_cast<std::streamsize>(data.size()));
    std::ofstream(work_ + "/" + name, std::ios::binary) << data;
  }

  // The text of the last failed send recorded after the first `from` items (empty when there is none).
  std::u16string SendFailureSince(size_t from) {
    std::u16string text;
    const auto items = Items();
    for (size_t i = from; i < items.size(); ++i)
      if (items[i].code == 0xC0046236) text = items[i].Param(u"ERRORTEXT");
    return text;
  }

  void ExpectNoSecretOnTheServer() {
    for (const std::string secret : {kNtPassword, kSqlPassword}) {
      EXPECT_EQ(std::string::npos, server_->Log().find(secret));
      for (const auto& name : FilesIn(server_->root() + "/backhaul"))
        EXPECT_EQ(std::string::npos, ReadWholeFile(server_->root() + "/backhaul/" + name).find(secret)) << name;
    }
  }
};

TEST_F(AgentRunOnVsftpd, EveryRunDeliversTheZipTheAnnouncementAndTheTrigger) {
  StartAgent();
  if (HasFatalFailure()) return;
  const std::string inbox = server_->root() + "/backhaul";
  std::set<std::string> delivered;
  for (int run = 0; run < 4; ++run) {
    std::ofstream(work_ + "/SITE12_run" + std::to_string(run) + ".mon") << "service " << run << " running\n";
    // One zip of half a megabyte: larger than the socket buffers hold, so the upload's end is still in them
    // when the client closes the data connection.
    if (run == 1) WriteRandomFile("SITE12_run1.log", 512 << 10);
    ASSERT_TRUE(Run()) << "run " << run << "\n" << Journal() << server_->Log();
    const std::string head = qz::ToUtf8(object_->FileHeadForTest());
    for (const char* ext : {".zip", ".anc", ".trg"}) delivered.insert(head + ext);
    EXPECT_EQ(std::vector<std::string>(delivered.begin(), delivered.end()), FilesIn(inbox)) << "run " << run;
    std::vector<std::string> members{"SITE12_run" + std::to_string(run) + ".mon"};
    if (run == 1) members.insert(members.begin(), "SITE12_run1.log");
    EXPECT_EQ(members, ZipMembers(inbox + "/" + head + ".zip"));
    EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));
    const std::string announcement = ReadWholeFile(inbox + "/" + head + ".anc");
    EXPECT_EQ(9, std::count(announcement.begin(), announcement.end(), ';')) << announcement;
    EXPECT_EQ(std::string::npos, announcement.find('\n')) << announcement;
  }
  EXPECT_EQ(std::string::npos, server_->Log().find("session reuse required")) << server_->Log();
  ExpectNoSecretOnTheServer();
}

// The server's session process dies while the zip is on its way (a line cut mid-transfer): no file under the
// zip's name stays behind, and the next run delivers its files and clears what the cut left.
TEST_F(AgentRunOnVsftpd, ACutMidTransferLeavesNoPartialZipAndTheNextRunCompletes) {
  WriteRandomFile("SITE12_big.mon", 1 << 20);
  StartAgent();
  if (HasFatalFailure()) return;
  const std::string inbox = server_->root() + "/backhaul";
  const size_t from = Items().size();
  Trigger();
  // Every session that receives the zip (the agent tries twice) is killed once part of the zip has arrived.
  std::set<std::string> killed;
  ASSERT_TRUE(qz::testing::WaitUntil(
      [&] {
        if (LoggedSince(from, 0x4004602F) && !object_->Sending()) return true;
        std::string session;
        for (const auto& command : server_->Commands()) {
          if (command.find(" STOR ") != std::string::npos && command.find(".zip") != std::string::npos)
            session = command.substr(0, command.find(' '));
        }
        if (session.empty() || killed.contains(session)) return false;
        for (const auto& name : FilesIn(inbox)) {
          std::error_code error;
          if (fs::file_size(inbox + "/" + name, error) > 100000 && !error) {
            EXPECT_EQ(0, kill(std::stoi(session), SIGKILL));
            killed.insert(session);
            break;
          }
        }
        return false;
      },
      std::chrono::seconds(120)))
      << Journal() << server_->Log();
  EXPECT_FALSE(killed.empty());
  EXPECT_FALSE(LoggedSince(from, 0x40046230)) << Journal();
  EXPECT_TRUE(LoggedSince(from, 0xC0046236)) << Journal();  // the failed send is recorded
  const std::string cut_head = qz::ToUtf8(object_->FileHeadForTest());
  for (const auto& name : FilesIn(inbox)) EXPECT_FALSE(name == cut_head + ".zip") << name;

  std::ofstream(work_ + "/SITE12_small.mon") << "service b running\n";
  ASSERT_TRUE(Run()) << Journal() << server_->Log();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  EXPECT_EQ((std::vector<std::string>{head + ".anc", head + ".trg", head + ".zip"}), FilesIn(inbox));
  ExpectNoSecretOnTheServer();
}

// The server refuses the trigger file: the zip and the announcement arrived, but the head end is never told.
// The failure is recorded, the jobs and the collected files stay, and the next run sends them again with
// its own announcement and trigger.
TEST_F(AgentRunOnVsftpd, AFailedTriggerKeepsTheFilesAndTheJobsForTheNextRun) {
  RestartServer({"deny_file={*.trg}"});
  if (HasFatalFailure()) return;
  std::ofstream(work_ + "/SITE12_kept.log") << "collected before the failed run\n";
  StartAgent();
  if (HasFatalFailure()) return;
  const size_t from = Items().size();
  EXPECT_FALSE(Run()) << Journal();
  // The refused trigger file is recorded, with the server's own reply.
  EXPECT_NE(std::u16string::npos, SendFailureSince(from).find(u"550 Permission denied")) << Journal();
  EXPECT_EQ(1u, Jobs());
  EXPECT_EQ((std::vector<std::string>{"SITE12_kept.log"}), FilesIn(work_));

  RestartServer({});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Run()) << Journal() << server_->Log();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  const std::string inbox = server_->root() + "/backhaul";
  EXPECT_EQ((std::vector<std::string>{head + ".anc", head + ".trg", head + ".zip"}), FilesIn(inbox));
  EXPECT_EQ((std::vector<std::string>{"SITE12_kept.log"}), ZipMembers(inbox + "/" + head + ".zip"));
  EXPECT_EQ(0u, Jobs());
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(work_));
}

// The server's disk is full: the failed zip is recorded with the server's own reply, and no file stays under
// the zip's name. A zip the socket buffers hold is all sent before the server answers; of a larger one the
// server refuses the rest (it closes the data connection), and its answer still reaches the record.
TEST_F(AgentRunOnVsftpd, AFullDiskIsRecordedWithTheServersReply) {
  StartAgent();
  if (HasFatalFailure()) return;
  for (const size_t size : {size_t{256} << 10, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    RestartServer({}, "64k");
    if (HasFatalFailure()) return;
    WriteRandomFile("SITE12_big" + std::to_string(size) + ".mon", size);
    const size_t from = Items().size();
    EXPECT_FALSE(Run()) << Journal();
    EXPECT_NE(std::u16string::npos, SendFailureSince(from).find(u"451 Failure writing to local file")) << Journal();
    const std::string head = qz::ToUtf8(object_->FileHeadForTest());
    for (const auto& name : FilesIn(server_->root() + "/backhaul")) EXPECT_NE(head + ".zip", name);
  }
}

// A server that takes files but refuses to rename them (RNFR refused, or RNFR taken and RNTO refused) gets
// each run's files under their own names: the zip sent once more after the refusal, from then on every file
// under its own name at once, each recorded with a warning that names it and the server's refusal. No
// partial file stays.
TEST_F(AgentRunOnVsftpd, AServerThatRefusesRenamesGetsTheFilesUnderTheirOwnNames) {
  for (const std::string refused : {"RNFR", "RNTO"}) {
    SCOPED_TRACE(refused);
    RestartServer({"cmds_denied=" + refused});
    if (HasFatalFailure()) return;
    StartAgent();
    if (HasFatalFailure()) return;
    const std::string inbox = server_->root() + "/backhaul";
    std::set<std::string> delivered;
    for (int run = 0; run < 2; ++run) {
      const std::string collected = "SITE12_" + refused + std::to_string(run) + ".mon";
      std::ofstream(work_ + "/" + collected) << "service " << run << " running\n";
      const size_t from = Items().size();
      ASSERT_TRUE(Run()) << "run " << run << "\n" << Journal() << server_->Log();
      const std::string head = qz::ToUtf8(object_->FileHeadForTest());
      for (const char* ext : {".zip", ".anc", ".trg"}) delivered.insert(head + ext);
      EXPECT_EQ(std::vector<std::string>(delivered.begin(), delivered.end()), FilesIn(inbox)) << "run " << run;
      EXPECT_EQ(std::vector<std::string>{collected}, ZipMembers(inbox + "/" + head + ".zip"));
      std::vector<std::u16string> stored;
      const auto items = Items();
      for (size_t i = from; i < items.size(); ++i) {
        if (items[i].code != qz::ftp::kMsgRenameRefused) continue;
        stored.push_back(items[i].Param(u"File"));
        EXPECT_NE(std::u16string::npos, items[i].Param(u"Rename refused").find(u"550 Permission denied")) << Journal();
      }
      EXPECT_EQ((std::vector<std::u16string>{qz::ToUtf16("backhaul\\" + head + ".zip"),
                                             qz::ToUtf16("backhaul\\" + head + ".anc")}),
                stored)
          << Journal();
    }
    // The refused rename was tried once; the zip of the first run went twice, every other file once.
    EXPECT_EQ(1, server_->CountCommand(refused));
    EXPECT_EQ(7, server_->CountCommand("STOR"));
    ExpectNoSecretOnTheServer();
    StopAgent();
  }
}

// The program killed while its zip is on the way leaves the zip's partial file on the server. The next upload
// removes it, and every other partial file of this site's uploads in the destination (of an earlier run, of
// an announcement) whoever left them; another site's partial files, another directory's and every other file
// stay.
TEST_F(AgentRunOnVsftpd, PartialFilesThatKilledRunsLeftGoWithTheNextUpload) {
  const std::string inbox = server_->root() + "/backhaul";
  const std::vector<std::string> kept = {
      "SITE1_02-28-2026_09-15-00.zip.part",    // another site's
      "SITE123_02-28-2026_09-15-00.zip.part",  // another site's, whose name begins with this one's
      "SITE12_02-28-2026_09-15-00.zip",        // an upload that arrived
      "SITE12_notes.zip.part",                 // not a name of this site's uploads
      "readme.txt",
  };
  for (const auto& name : kept) std::ofstream(inbox + "/" + name) << "not the agent's to remove\n";
  fs::create_directories(server_->root() + "/elsewhere");
  const std::string elsewhere = server_->root() + "/elsewhere/SITE12_02-28-2026_09-15-00.zip.part";
  std::ofstream(elsewhere) << "another directory's\n";
  WriteRandomFile("SITE12_big.mon", 1 << 20);
  const std::string out = qz::testing::SandboxDir() + "/agent-console.txt";
  pid_t pid = -1;
  const bool started = StartConsoleProgram(out, &pid);
  if (HasFatalFailure()) return;
  if (started) Trigger();
  std::string cut;
  const bool sending = started && qz::testing::WaitUntil(
                                      [&] {
                                        for (const auto& name : FilesIn(inbox)) {
                                          std::error_code error;
                                          if (name.ends_with(".zip.part") && !std::count(kept.begin(), kept.end(), name) &&
                                              fs::file_size(inbox + "/" + name, error) > 100000 && !error) {
                                            cut = name;
                                            return true;
                                          }
                                        }
                                        return false;
                                      },
                                      std::chrono::seconds(60));
  kill(pid, SIGKILL);
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(started) << ReadWholeFile(out);
  ASSERT_TRUE(sending) << ReadWholeFile(out) << server_->Log();
  // Partial files of this site's uploads that an earlier run left (one of an announcement too).
  const std::vector<std::string> earlier = {"SITE12_02-27-2026_21-00-00.zip.part", "SITE12_02-27-2026_21-00-00.anc.part"};
  for (const auto& name : earlier) std::ofstream(inbox + "/" + name) << "cut short\n";
  ASSERT_TRUE(fs::exists(inbox + "/" + cut));

  // The program back a day later (its zip is named by the time).
  qz::VirtualClock clock(March2026(5, 8, 0, 0));
  qz::ScopedTimeSource source(clock);
  StartAgentOn(clock);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Run()) << Journal() << server_->Log();
  const std::string head = qz::ToUtf8(object_->FileHeadForTest());
  ASSERT_EQ("SITE12_03-05-2026_08-00-00", head);
  std::vector<std::string> expected = kept;
  for (const char* ext : {".zip", ".anc", ".trg"}) expected.push_back(head + ext);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, FilesIn(inbox)) << "cut: " << cut;
  EXPECT_TRUE(fs::exists(elsewhere));
  ExpectNoSecretOnTheServer();
}
