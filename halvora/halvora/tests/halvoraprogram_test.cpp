// The Halvora program as an operator and the supervisor meet it: registration, installation with the account
// of the log-on override and the database ordering, removal; a run as the service and a foreground run over
// recording devices, the stage device and two producers, stopped by SIGTERM or SIGINT; a run whose producer
// fails; a second foreground start while one runs; and, on a PostgreSQL site database, the database event
// notifier's listener the service runs.
#include "halvoratest.h"

#include "ado/providers.h"
#include "ado/session.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "eventlog/reader.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "testing/files.h"
#include "testing/notifysocket.h"
#include "testing/pgcluster.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/serviceoptions.h"
#include "services/services.h"
#include "testing/program.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

using qz::testing::ClassesValue;
using qz::testing::NotifySocket;
using qz::testing::RunProgramApart;

constexpr char kProgram[] = "halvora";
// This path and the next are relative to the classes root, where ClassesValue and HasClassesKey
// look; kGlobalKey is a path under HKEY_LOCAL_MACHINE.
const char16_t kAppIdKey[] = u"AppID\\{DABA0001-1998-11D1-B9E5-00805FCD9693}";
const char16_t kClassKey[] = u"CLSID\\{DABAC000-1998-11D1-B9E5-00805FCD9693}";
constexpr char16_t kGlobalKey[] = u"SOFTWARE\\Ventry Networks\\Global\\Services\\Halvora";

using qz::testing::ReadWholeFile;

// The event-log texts the service wrote.
std::vector<std::string> ServiceEvents() {
  qz::eventlog::EventQuery query;
  query.source = u"Halvora";
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::ReadEventRecords(query, &records);
  std::vector<std::string> texts;
  // The strings of all records are flattened into one list, so a search matches within one string
  // and not across the strings of a record.
  for (const auto& r : records)
    for (const auto& s : r.strings) texts.push_back(qz::ToUtf8(s));
  return texts;
}

bool AnyEventHolds(const std::string& text) {
  const auto events = ServiceEvents();
  return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.find(text) != e.npos; });
}

// The log-on override as the log-on tool stores it; `plain` holds the zeros that end its strings.
void WriteGlobalSettings(const std::string& plain_options, const std::string& default_account,
                         const std::string& database_service) {
  // The minus sign in a registry file deletes the key. Each case therefore starts without the
  // values of the case before, and an empty argument really means that the value is absent.
  qz::testing::LoadRegistry(std::string("[-HKEY_LOCAL_MACHINE\\") + qz::ToUtf8(kGlobalKey) + "]\n");
  qz::ScopedRegKey key;
  // An ASSERT that fails here returns from this helper only; the calling test records the failure
  // and goes on.
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kGlobalKey, KEY_ALL_ACCESS));
  if (!plain_options.empty()) {
    // The bytes are taken by iterator because the text has zeros inside it: "s3cretPass\0daemon\0"
    // is 18 bytes, and a copy that stopped at the first zero would keep 10 and lose the account.
    const std::vector<uint8_t> stored =
        qz::servicehost::ScrambleOptions(std::vector<uint8_t>(plain_options.begin(), plain_options.end()));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"Options", 0, REG_BINARY, stored.data(),
                                            static_cast<DWORD>(stored.size())));
  }
  if (!default_account.empty()) {
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"DefaultAccount", qz::ToUtf16(default_account)));
  }
  if (!database_service.empty()) {
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"DatabaseService", qz::ToUtf16(database_service)));
  }
}

// The cases form one sequence on the same registry and unit directory, so their order matters. The
// failing installation, for instance, expects the unit of the case before it to be still there,
// and the removal comes last.
TEST(HalvoraProgram, RegistersInstallsForTheOverrideAccountAndRemoves) {
  const std::string units = qz::testing::UnitDir();
  const std::string unit_file = units + "/Halvora.service";
  using namespace std::string_literals;
  const struct Case {
    const char* what;
    std::string options;  // the plain form of Options ("" for none)
    // The account to fall back on when the one in Options is not known. With "nosuchhvaccount" in
    // Options the unit gets "daemon" if this is set to that, and "HVService" if it is empty.
    std::string default_account;
    std::string database;
    std::vector<std::string> args;
    // The program's exit status. It is separate from whether a service is installed afterwards:
    // the installation that cannot write its unit ends with 3 while the earlier service stays.
    int status;
    std::string user;         // the installed unit's User= ("" when none is installed afterwards)
    std::string event;        // a text the event log must hold ("" for none)
    bool ordered_after_db;    // After=/Wants= of the database unit
    // The AppID's LocalService afterwards: the service name when installed, "<no value>" when the
    // program is registered without a service, and "<no key>" after removal.
    std::u16string local_service;
  } cases[] = {
      {"register", "", "", "", {"-RegServer"}, 0, "", "", false, u"<no value>"},
      {"install for the account of Options", "s3cretPass\0daemon\0"s, "", "postgresql",
       {"--unit-dir", units, "-Service"}, 0, "daemon", "", true, u"Halvora"},
      {"a local account written with its prefix", "s3cretPass\0.\\nobody\0"s, "", "", {"--unit-dir", units, "/service"},
       0, "nobody", "", false, u"Halvora"},
      {"an account this machine does not know", "s3cretPass\0nosuchhvaccount\0"s, "", "",
       {"--unit-dir", units, "-Service"}, 0, "HVService", "not known on this machine", false, u"Halvora"},
      {"the default account is a setting", "s3cretPass\0nosuchhvaccount\0"s, "daemon", "",
       {"--unit-dir", units, "-Service"}, 0, "daemon", "", false, u"Halvora"},
      {"Options without two strings", "s3cretPass"s, "", "", {"--unit-dir", units, "-Service"}, 0, "HVService",
       "Options holds no account name", false, u"Halvora"},
      {"no Options at all", "", "", "", {"--unit-dir", units, "-Service"}, 0, "HVService", "", false, u"Halvora"},
      {"an installation that cannot write its unit fails", "", "", "", {"--unit-dir", units + "/missing", "-Service"},
       3, "HVService", "Couldn't create service.", false, u"Halvora"},  // the installation before stays
      {"register again takes the service away", "", "", "", {"-regserver"}, 0, "", "", false, u"<no value>"},
      {"remove", "", "", "", {"-UnregServer"}, 0, "", "", false, u"<no key>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteGlobalSettings(c.options, c.default_account, c.database);
    const bool ends_installed = !c.user.empty();
    const auto r = RunProgramApart(kProgram, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(qz::ToUtf8(c.local_service), qz::ToUtf8(ClassesValue(kAppIdKey, u"LocalService")));
    // Installing as a service must leave the class registration complete as well, so these checks
    // run for each case but the removal.
    if (c.local_service != u"<no key>") {
      EXPECT_EQ(u"Halvora.QZHalvora", ClassesValue(std::u16string(kClassKey) + u"\\ProgID"));
      EXPECT_EQ(u"{DABA0001-1998-11D1-B9E5-00805FCD9693}", ClassesValue(kClassKey, u"AppID"));
      EXPECT_TRUE(qz::testing::HasClassesKey(std::u16string(kClassKey) +
                                             u"\\Implemented Categories\\{DABA1001-1998-11D1-B9E5-00805FCD9693}"));
      // The path is expected in quotes and with symbolic links resolved, hence the canonical path
      // on the test's side.
      EXPECT_EQ(u"\"" + qz::ToUtf16(std::filesystem::canonical(qz::testing::BinDir() + "/halvora").string()) + u"\"",
                ClassesValue(std::u16string(kClassKey) + u"\\LocalServer32"));
    } else {
      EXPECT_EQ(u"<no key>", ClassesValue(kClassKey));
    }
    if (!c.event.empty()) {
      EXPECT_TRUE(AnyEventHolds(c.event)) << c.event;
    }
    // The service record and the unit file must agree. The unit is looked for in the working unit
    // directory even when the case passed another one, which is how the failing installation shows
    // that it left the earlier unit alone.
    EXPECT_EQ(ends_installed, qz::services::IsServiceRecorded(u"Halvora"));
    EXPECT_EQ(ends_installed, std::filesystem::exists(unit_file));
    if (!ends_installed) continue;
    // An account the machine does not know is written all the same, with a warning.
    const bool known = getpwnam(c.user.c_str()) != nullptr;
    // Checked in both directions: the warning must be there for a missing account and must not be
    // there for a known one. Asking getpwnam keeps the test independent of whether the machine has
    // an HVService account.
    EXPECT_EQ(!known, r.err.find("does not exist on this machine") != std::string::npos) << r.err;
    const std::string unit = ReadWholeFile(unit_file);
    // The line breaks on both sides make this match a whole line, so a longer account name that
    // merely begins the same does not pass.
    EXPECT_NE(std::string::npos, unit.find("\nUser=" + c.user + "\n")) << unit;
    EXPECT_EQ(c.ordered_after_db, unit.find("After=postgresql.service\nWants=postgresql.service\n") != unit.npos)
        << unit;
    // "s3cret" begins the password in each Options value used above. Neither the unit file nor,
    // further down, the event log may show it.
    EXPECT_EQ(std::string::npos, unit.find("s3cret")) << unit;
    qz::services::ServiceConfig config;
    ASSERT_EQ(S_OK, qz::services::ReadServiceRecord(u"Halvora", &config));
    // The record holds the account in the same form as the unit: ".\nobody" in Options becomes
    // plain "nobody" in both.
    EXPECT_EQ(qz::ToUtf16(c.user), config.account);
    EXPECT_EQ(qz::ToUtf16(unit_file), config.unit_file);
    for (const auto& e : ServiceEvents()) EXPECT_EQ(std::string::npos, e.find("s3cret")) << e;
  }
}

// ---- runs ------------------------------------------------------------------------------------------------------

// The programs a test started and has not yet seen end: a test that stops early must not leave them running
// (they would hold the test's output open, and CTest waits for that).
std::vector<pid_t>& Unreaped() {
  static std::vector<pid_t> pids;
  return pids;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
  const pid_t pid = qz::testing::StartProgram(program, args);
  // A failed start gives no positive pid and is not recorded, so the clean-up does not wait for a
  // process that never existed.
  if (pid > 0) Unreaped().push_back(pid);
  return pid;
}

// The pid leaves the list before the wait, whatever the wait returns. This lets the loop in
// TearDown end, and keeps a program that a test has waited for from being waited for again.
int WaitForExit(pid_t pid, int timeout_ms) {
  std::erase(Unreaped(), pid);
  return qz::testing::WaitForExit(pid, timeout_ms);
}

class HalvoraRun : public ::testing::Test {
 protected:
  // Registration is done once for the suite; the tests change only the configuration, through
  // Configure.
  static void SetUpTestSuite() {
    halvoratest::RegisterComponents();
    for (const char* library : {"QZLogger", "QZDBConnectionPool"}) halvoratest::RegisterLibrary(library);
  }
  void TearDown() override {
    while (!Unreaped().empty()) WaitForExit(Unreaped().back(), 0);  // a failed test's program: killed
  }

  // The configuration of a run; the logger writes to the event log under "Halvora".
  void Configure(const std::vector<halvoratest::Entry>& services) {
    // The stage device stands between the two recording devices and writes nothing to the journal,
    // so the expected orders list only CardA and CardB.
    halvoratest::Configure({halvoratest::Device("CardA"), halvoratest::StageDevice("Stage"), halvoratest::Device("CardB")},
                           services, true, "\"Priority\"=\"normal\"\n");
    // The event source has to be the one ServiceEvents asks for, otherwise the texts of the run
    // would not be found.
    qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey + R"REG(\Logger\Sinks\EventLog]
      "CLSID"="{DABAC04D-1998-11D1-B9E5-00805FCD9693}"
      "EventSource"="Halvora"
    )REG");
    // Clearing comes last, so the journal a test reads begins with its own run.
    halvoratest::ClearJournal();
  }

  // Starts the program as the supervisor starts the installed service.
  pid_t StartAsService(NotifySocket& notify) {
    // The service must be recorded before it runs, because the tests query its state by name. The
    // check is an EXPECT since an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(0, RunProgramApart(kProgram, {"--unit-dir", qz::testing::UnitDir(), "-Service"}).status);
    // The child inherits both variables. They are removed right after the start so that programs
    // started later from this process do not pick them up. QZ_SERVICE_NAME is what sets this run
    // apart from a foreground one, which gets only NOTIFY_SOCKET.
    setenv("QZ_SERVICE_NAME", "Halvora", 1);
    setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    const pid_t pid = Spawn(kProgram, {});
    unsetenv("NOTIFY_SOCKET");
    unsetenv("QZ_SERVICE_NAME");
    return pid;
  }
};

// Every device is initialized before the first one is connected, and the producers start only when
// the devices are connected.
const std::vector<std::string> kStartOrder = {"CardA Initialize", "CardB Initialize", "CardA Connect", "CardB Connect",
                                              "Engine1 Start", "Engine2 Start"};
// The producers stop first, in the order they were started; then the devices are disconnected and
// destroyed in the reverse of their order.
const std::vector<std::string> kStopOrder = {"Engine1 Stop", "Engine2 Stop", "CardB DisConnect", "CardA DisConnect",
                                             "CardB Destroy", "CardA Destroy"};

TEST_F(HalvoraRun, AsTheServiceItIsReadyOnceTheEngineRunsAndStopsInOrderOnSigterm) {
  Configure({halvoratest::Producer("Engine1"), halvoratest::Producer("Engine2")});
  NotifySocket notify;
  const pid_t pid = StartAsService(notify);
  ASSERT_GT(pid, 0);
  // Readiness is the point of synchronization: the journal is compared only after it, when the six
  // start calls must already have been made.
  ASSERT_TRUE(notify.WaitFor("READY=1", 60000)) << notify.received();
  EXPECT_EQ(kStartOrder, halvoratest::Journal());
  qz::services::ServiceState state{};
  pid_t running = 0;
  EXPECT_EQ(S_OK, qz::services::QueryServiceState(u"Halvora", &state, &running));
  EXPECT_EQ(qz::services::ServiceState::kRunning, state);
  // The pid on record must be that of the process started here, not of some helper, since the
  // signal below is sent to it.
  EXPECT_EQ(pid, running);

  ASSERT_EQ(0, kill(pid, SIGTERM));
  EXPECT_EQ(0, WaitForExit(pid, 60000));
  std::vector<std::string> expected = kStartOrder;
  expected.insert(expected.end(), kStopOrder.begin(), kStopOrder.end());
  // The whole journal is compared, so the six start lines must be followed by exactly the six stop
  // lines, with no call repeated. The objects' release is checked separately, by name.
  EXPECT_EQ(expected, halvoratest::Journal());
  EXPECT_EQ((std::vector<std::string>{"CardA", "CardB", "Engine1", "Engine2"}), halvoratest::Released());
  EXPECT_TRUE(AnyEventHolds("Service stopped"));
  // Unregistering also takes away the service record, so the next test does not find this one's
  // service.
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

TEST_F(HalvoraRun, InTheForegroundItRunsOnceAndStopsOnSigint) {
  Configure({halvoratest::Producer("Engine1"), halvoratest::Producer("Engine2")});
  // This adds a value to the key that Configure has filled. The name contains spaces and a slash,
  // and the second start below must still recognise the first with it.
  qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey + "]\n\"WindowName\"=\"Halvora on stage/1\"\n");
  ASSERT_EQ(0, RunProgramApart(kProgram, {"-RegServer"}).status);
  NotifySocket notify;
  // Without QZ_SERVICE_NAME the program runs in the foreground, yet it still reports its readiness
  // to this socket.
  setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
  const pid_t pid = Spawn(kProgram, {});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(notify.WaitFor("READY=1", 60000)) << notify.received();

  // A second start is not an error: it exits with 0 and names the pid of the running program on
  // its standard output.
  const auto second = RunProgramApart(kProgram, {});
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_NE(std::string::npos, second.out.find("running already (pid " + std::to_string(pid) + ")")) << second.out;
  EXPECT_EQ(kStartOrder, halvoratest::Journal());  // the second start loaded nothing

  ASSERT_EQ(0, kill(pid, SIGINT));
  EXPECT_EQ(0, WaitForExit(pid, 60000));
  std::vector<std::string> expected = kStartOrder;
  expected.insert(expected.end(), kStopOrder.begin(), kStopOrder.end());
  // The comparison also shows that the second start neither stopped the first run nor added calls
  // to it.
  EXPECT_EQ(expected, halvoratest::Journal());
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

TEST_F(HalvoraRun, AProducerThatFailsEndsTheRunWithoutReadinessAndExitStatus1) {
  // The Fail value makes the second producer's Start return E_FAIL, at a time when both devices
  // are connected and Engine1 is running.
  Configure({halvoratest::Producer("Engine1"), halvoratest::Producer("Engine2", "\"Fail\"=\"Start\"\n")});
  NotifySocket notify;
  const pid_t pid = StartAsService(notify);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(1, WaitForExit(pid, 60000));
  // The process has ended by now, so a short wait is enough to pick up anything it could have
  // sent.
  EXPECT_FALSE(notify.WaitFor("READY=1", 200)) << notify.received();
  // Engine2 has a Start line, because a call is journaled before it fails, but no Stop line,
  // because it never ran. What did start is undone as in a normal stop: Engine1 first, then CardB
  // before CardA.
  EXPECT_EQ((std::vector<std::string>{"CardA Initialize", "CardB Initialize", "CardA Connect", "CardB Connect",
                                      "Engine1 Start", "Engine2 Start", "Engine1 Stop", "CardB DisConnect",
                                      "CardA DisConnect", "CardB Destroy", "CardA Destroy"}),
            halvoratest::Journal());
  EXPECT_TRUE(AnyEventHolds("Starting Halvora"));
  EXPECT_TRUE(AnyEventHolds("Service Start Failure"));
  qz::services::ServiceState state{};
  // A failed start leaves the service recorded, so the query succeeds and reports it as stopped.
  EXPECT_EQ(S_OK, qz::services::QueryServiceState(u"Halvora", &state, nullptr));
  EXPECT_EQ(qz::services::ServiceState::kStopped, state);
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

// A PostgreSQL site database: a procedure there calls qz_set_event, and the listener in the service's process
// sets the named event another process waits on; a name outside the allow-list stays unset. The connection
// string names no password: the service's password file (PGPASSFILE) holds it.
TEST_F(HalvoraRun, OnAPostgresSiteAProcedureWakesANamedEventThroughTheServicesListener) {
  qz::testing::PgCluster cluster;
  // Skipping here, before anything is registered or started, leaves nothing to clean up.
  if (!cluster.Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster.Reason();
  auto db = qz::ado::OpenOdbcSession(u"DSN=" + qz::ToUtf16(cluster.kDsn) + u";UID=" + qz::ToUtf16(cluster.kUser) +
                                         u";PWD=" + qz::ToUtf16(cluster.kPassword),
                                     30);
  // The script runs before the two functions are created, because PostgreSQL checks the body of an
  // SQL function at creation and the qz_set_event it calls must exist by then.
  std::ifstream in(qz::ado::DefaultSqlDirectory() + "/postgres/0007_event_notification.sql");
  ASSERT_TRUE(in);
  std::stringstream sql;
  sql << in.rdbuf();
  db->ExecuteText(qz::ToUtf16(sql.str()));
  db->ExecuteText(u"CREATE FUNCTION usp_reload_screenplay() RETURNS integer LANGUAGE sql AS "
                  u"$$ SELECT qz_set_event('x52_reload'); $$");
  db->ExecuteText(u"CREATE FUNCTION usp_wake_other() RETURNS integer LANGUAGE sql AS "
                  u"$$ SELECT qz_set_event('qz_other'); $$");

  const std::string passfile = qz::testing::SandboxDir() + "/pgpass";
  // The fields are host, port, database, user and password; the stars match any value. The
  // temporary stream closes at the end of the statement, so the file is complete before the
  // program reads it.
  std::ofstream(passfile) << "*:*:*:" << cluster.kUser << ":" << cluster.kPassword << "\n";
  // libpq ignores a password file that the group or others can access, and the listener would then
  // have no password.
  chmod(passfile.c_str(), 0600);
  setenv("PGPASSFILE", passfile.c_str(), 1);
  halvoratest::RegisterLibrary("QZDBNotification");
  Configure({halvoratest::Producer("Engine1")});
  // The host is a directory, which makes libpq connect through the Unix-domain socket in it; the
  // port is then only part of the socket's file name.
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\DBNotification\Database]
    "ConnectionString"="host=)" + qz::testing::SandboxDir() + "/pg port=5432 dbname=postgres user=" + cluster.kUser +
                            "\"\n");
  ASSERT_EQ(0, RunProgramApart(kProgram, {"-RegServer"}).status);
  NotifySocket notify;
  setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
  const pid_t pid = Spawn(kProgram, {});
  // Both variables had to be set until the program was started; its environment is a copy, so
  // removing them here does not affect it.
  unsetenv("NOTIFY_SOCKET");
  unsetenv("PGPASSFILE");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(notify.WaitFor("READY=1", 60000)) << notify.received();

  // Both events are auto-reset and start unset, so a wait that succeeds on x52_reload also resets
  // it for the next one.
  HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, u"x52_reload");
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"qz_other");
  // Notifications sent before the listener is in place are lost: the procedure runs until one arrives.
  EXPECT_TRUE(qz::testing::WaitUntil(
      [&] {
        db->ExecuteText(u"SELECT usp_reload_screenplay()");
        // Each try waits up to one second before the procedure is called again, and the tries go
        // on for up to 60 seconds.
        return WaitForSingleObject(reload, 1000) == WAIT_OBJECT_0;
      },
      std::chrono::milliseconds(60000)));
  // In commit order: the refused name is applied before the next reload.
  db->ExecuteText(u"SELECT usp_wake_other()");
  db->ExecuteText(u"SELECT usp_reload_screenplay()");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reload, 60000));
  // A timeout of zero only looks at the event: the reload was sent after the refused name, so by
  // now the listener has dealt with both and there is nothing left to wait for.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(other, 0));
  CloseHandle(reload);
  CloseHandle(other);

  ASSERT_EQ(0, kill(pid, SIGINT));
  EXPECT_EQ(0, WaitForExit(pid, 60000));
  EXPECT_EQ(0, RunProgramApart(kProgram, {"-UnregServer"}).status);
}

}  // namespace
