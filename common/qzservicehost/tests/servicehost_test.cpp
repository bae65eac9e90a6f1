// Tests of the service host frame's pure parts: which action a command line asks for, the unit file an
// installation writes and the account it is written for. The frame's registration, its messages and its runs are tested through a real host
// program (the data relay service's tests).
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/serviceoptions.h"
#include "qzservicehost/servicehost.h"
#include "testing/files.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using qz::servicehost::Action;
using qz::servicehost::ParseCommandLine;

TEST(ServiceHostCommandLine, TheSwitchIsTheRestOfTheLineAfterAnyDashOrSlashInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    Action action;
  } cases[] = {
      {{"-RegServer"}, Action::kRegServer},
      {{"/regserver"}, Action::kRegServer},
      {{"-REGSERVER"}, Action::kRegServer},
      {{"--RegServer"}, Action::kRegServer},
      {{"//RegServer"}, Action::kRegServer},
      {{"/UnregServer"}, Action::kUnregServer},
      {{"-unregserver"}, Action::kUnregServer},
      {{"-Service"}, Action::kService},
      {{"/SERVICE"}, Action::kService},
      {{"extra", "-Service"}, Action::kService},
      {{"-Embedding", "-RegServer"}, Action::kRegServer},
      {{"--unit-dir", "/tmp/u", "-Service"}, Action::kService},
      {{"-Service", "--unit-dir", "/tmp/u"}, Action::kService},
      // Anything else starts the host: the switch must end the line.
      {{}, Action::kStart},
      {{"-Embedding"}, Action::kStart},
      {{"-RegServer", "extra"}, Action::kStart},
      {{"-RegServer", "-Embedding"}, Action::kStart},
      {{"RegServer"}, Action::kStart},
      {{"-RegServerX"}, Action::kStart},
      {{"-"}, Action::kStart},
      {{"--unit-dir", "/srv/Service"}, Action::kStart},  // the option's directory is not scanned
      // Help, whatever else the line holds.
      {{"--help"}, Action::kHelp},
      {{"-h"}, Action::kHelp},
      {{"-h", "-RegServer"}, Action::kHelp},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(c.action, ParseCommandLine(c.args).action);
  }
  EXPECT_EQ("/tmp/u", ParseCommandLine({"--unit-dir", "/tmp/u", "-Service"}).unit_dir);
  EXPECT_EQ("/tmp/u", ParseCommandLine({"-Service", "--unit-dir", "/tmp/u"}).unit_dir);
  EXPECT_EQ("/etc/systemd/system", ParseCommandLine({"-Service"}).unit_dir);
  EXPECT_FALSE(ParseCommandLine({"-Service"}).unit_dir_named);
  EXPECT_TRUE(ParseCommandLine({"--unit-dir", "/etc/systemd/system", "-Service"}).unit_dir_named);
}

// The unit installed with a program: the one of its name, in the first directory where one runs that very program.
TEST(ServiceHostInstalledUnit, IsTheUnitThatRunsThisProgram) {
  EXPECT_EQ((std::vector<std::string>{"/opt/ventry/lib/systemd/system", "/usr/lib/systemd/system"}),
            qz::servicehost::InstalledUnitDirectories("/opt/ventry/bin/catchbay"));
  EXPECT_EQ((std::vector<std::string>{"/usr/local/lib/systemd/system", "/usr/lib/systemd/system"}),
            qz::servicehost::InstalledUnitDirectories("/usr/local/bin/catchbay"));
  EXPECT_EQ((std::vector<std::string>{"/usr/lib/systemd/system"}),
            qz::servicehost::InstalledUnitDirectories("/usr/bin/catchbay"));

  const std::string top = qz::testing::SandboxDir();
  const std::string tree = top + "/tree", package = top + "/package";
  std::filesystem::create_directories(tree);
  std::filesystem::create_directories(package);
  auto unit = [](const std::string& dir, const std::string& name, const std::string& program) {
    std::string text;
    ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(qz::ToUtf16(name), program, u"ventry", &text));
    std::ofstream(dir + "/" + name + ".service") << text;
  };
  unit(package, "Catchbay", "/opt/ventry/bin/catchbay");
  unit(tree, "Catchbay", "/srv/other/bin/catchbay");  // another installation's
  unit(tree, "Halvora", "/opt/ventry/bin/halvora");
  unit(package, "Halvora", "/opt/ventry/bin/halvora");
  const std::vector<std::string> both = {tree, package};
  struct Case {
    const char16_t* service;
    std::string program;
    std::string found;
  } cases[] = {
      {u"Catchbay", "/opt/ventry/bin/catchbay", package + "/Catchbay.service"},
      {u"Halvora", "/opt/ventry/bin/halvora", tree + "/Halvora.service"},  // the first directory's
      {u"Catchbay", "/opt/ventry/bin/halvora", ""},                         // a unit running another program
      {u"Catchbay", "/opt/ventry/bin/catch", ""},                           // a prefix of the program is not it
      {u"QZLoggerService", "/opt/ventry/bin/QZLoggerService", ""},          // no unit of that name
      {u"../Catchbay", "/opt/ventry/bin/catchbay", ""},                     // not a service name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.service) + " " + c.program);
    EXPECT_EQ(c.found, qz::servicehost::InstalledUnitFile(c.service, c.program, both));
  }
  EXPECT_EQ("", qz::servicehost::InstalledUnitFile(u"Catchbay", "/opt/ventry/bin/catchbay", {}));
}

TEST(ServiceHostUnitFile, StartsTheProgramUnderTheSupervisorWithTheSiteEnvironment) {
  setenv("QZ_REGISTRY", "/var/lib/ventry/50%/registry.db", 1);
  std::string text;
  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"QZDataRelayService", "/opt/ventry/bin/QZDataRelayService",
                                                u"LocalSystem", &text));
  EXPECT_NE(std::string::npos, text.find("Type=notify\n"));
  EXPECT_NE(std::string::npos, text.find("ExecStart=\"/opt/ventry/bin/QZDataRelayService\"\n"));
  EXPECT_NE(std::string::npos, text.find("Environment=\"QZ_SERVICE_NAME=QZDataRelayService\"\n"));
  // The site's zone is the zone file's, whatever the machine's /etc/localtime says.
  EXPECT_NE(std::string::npos, text.find("Environment=\"TZ=/var/lib/ventry-zone/localtime\"\n"));
  // A '%' would be a specifier to systemd: it is written doubled.
  EXPECT_NE(std::string::npos, text.find("Environment=\"QZ_REGISTRY=/var/lib/ventry/50%%/registry.db\"\n"));
  EXPECT_EQ(std::string::npos, text.find("User="));  // the local system account is root
  EXPECT_NE(std::string::npos, text.find("WantedBy=multi-user.target\n"));
  // A service that fails comes back, within a limit.
  EXPECT_NE(std::string::npos, text.find("\n[Service]\nType=notify\nNotifyAccess=main\nExecStart=\"/opt/ventry/bin/"
                                         "QZDataRelayService\"\nRestart=on-failure\nRestartSec=5\n"));
  EXPECT_NE(std::string::npos, text.find("StartLimitIntervalSec=300\nStartLimitBurst=5\n\n[Service]"));

  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"QZLoggerService", "/opt/bin/QZLoggerService", u"ventry", &text));
  EXPECT_NE(std::string::npos, text.find("User=ventry\n"));

  // A host's own lines go into the [Service] section, before the stop signal.
  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"Catchbay", "/opt/bin/catchbay", u"", &text,
                                                "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT"));
  const size_t capabilities = text.find("AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT\n");
  ASSERT_NE(std::string::npos, capabilities);
  EXPECT_LT(text.find("[Service]\n"), capabilities);
  EXPECT_LT(capabilities, text.find("KillSignal=SIGTERM\n"));

  // Its [Unit] lines go into the [Unit] section.
  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"Halvora", "/opt/bin/halvora", u"", &text, "",
                                                "After=postgresql.service\nWants=postgresql.service"));
  const size_t after = text.find("After=postgresql.service\nWants=postgresql.service\n");
  ASSERT_NE(std::string::npos, after);
  EXPECT_LT(text.find("[Unit]\n"), after);
  EXPECT_LT(after, text.find("[Service]\n"));
}

// Every unit is confined; what a service is granted beyond that (capabilities, the network's ordering, the
// machine's devices, the media roots, the zone file's directory) comes from the site's list of services.
TEST(ServiceHostUnitFile, ConfinesEveryServiceToWhatItIsGranted) {
  const std::string state = std::getenv("QZ_STATE_DIR") ? std::getenv("QZ_STATE_DIR") : "";
  const std::string store = std::getenv("QZ_REGISTRY") ? std::getenv("QZ_REGISTRY") : "";
  setenv("QZ_STATE_DIR", "/srv/site/state/", 1);
  setenv("QZ_REGISTRY", "/srv/site/store/registry.db", 1);
  const std::vector<std::string> common = {
      "Group=ventry\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "PrivateTmp=yes\n",
      "ProtectHome=yes\n", "ProtectKernelTunables=yes\n", "RestrictNamespaces=yes\n", "UMask=0007\n"};
  struct Case {
    const char16_t* service;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {u"Catchbay",
       {"CapabilityBoundingSet=CAP_SYS_TIME CAP_SYS_BOOT\n", "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT\n",
        "After=network-online.target\nWants=network-online.target\n", "PrivateDevices=yes\n",
        "SystemCallFilter=@system-service @clock @reboot\n",
        "ReadWritePaths=\"/srv/site/state\" \"/srv/site/store\" \"/srv/ventry\" \"/var/lib/ventry-zone\"\n"},
       {"ProtectClock=yes\n"}},
      {u"Halvora",
       {"CapabilityBoundingSet=\n", "ProtectClock=yes\n", "SystemCallFilter=@system-service\n",
        "ReadWritePaths=\"/srv/site/state\" \"/srv/site/store\"\n"},
       {"AmbientCapabilities=", "PrivateDevices=", "network-online", "@clock"}},
      {u"GlowpinAgent", {"After=network-online.target\n", "CapabilityBoundingSet=\n"}, {"AmbientCapabilities="}},
      {u"QZLoggerService", {"PrivateDevices=yes\n", "CapabilityBoundingSet=\n"},
       {"network-online", "/srv/ventry", "\"/var/lib/ventry-zone\""}},
      {u"NotASiteService", {"CapabilityBoundingSet=\n", "PrivateDevices=yes\n"}, {"AmbientCapabilities="}},
  };
  for (const Case& c : cases) {
    qz::servicehost::UnitConfinement confinement;
    confinement.group = u"ventry";
    confinement.grants = qz::servicehost::GrantsOf(c.service);
    confinement.writable = qz::servicehost::WritablePaths(confinement.grants);
    std::string text;
    ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(c.service, "/opt/bin/x", u"ventry", &text, "", "", confinement));
    std::vector<std::string> present = c.present;
    present.insert(present.end(), common.begin(), common.end());
    for (const std::string& line : present) EXPECT_NE(std::string::npos, text.find(line)) << line << text;
    for (const std::string& line : c.absent) EXPECT_EQ(std::string::npos, text.find(line)) << line << text;
    // The confinement is part of the [Service] section.
    EXPECT_LT(text.find("[Service]\n"), text.find("NoNewPrivileges=yes\n"));
    EXPECT_LT(text.find("NoNewPrivileges=yes\n"), text.find("[Install]\n"));
  }
  setenv("QZ_STATE_DIR", state.c_str(), 1);
  setenv("QZ_REGISTRY", store.c_str(), 1);
}

// The registry store's directory inside the state directory (the package's layout) is writable through it; a
// sibling whose name merely begins with the state directory's is a directory of its own.
TEST(ServiceHostUnitFile, NamesEachWritableDirectoryOnce) {
  const std::string state = std::getenv("QZ_STATE_DIR") ? std::getenv("QZ_STATE_DIR") : "";
  const std::string store = std::getenv("QZ_REGISTRY") ? std::getenv("QZ_REGISTRY") : "";
  struct Case {
    const char* state;
    const char* registry;
    std::vector<std::string> writable;
  } cases[] = {
      {"/var/lib/ventry", "/var/lib/ventry/store/registry.db", {"/var/lib/ventry"}},
      {"/var/lib/ventry/", "/var/lib/ventry/registry.db", {"/var/lib/ventry"}},
      {"/var/lib/ventry", "/var/lib/ventry-store/registry.db", {"/var/lib/ventry", "/var/lib/ventry-store"}},
      {"/var/lib/ventry/state", "/var/lib/ventry/registry.db", {"/var/lib/ventry"}},
  };
  for (const Case& c : cases) {
    setenv("QZ_STATE_DIR", c.state, 1);
    setenv("QZ_REGISTRY", c.registry, 1);
    EXPECT_EQ(c.writable, qz::servicehost::WritablePaths({})) << c.state << " " << c.registry;
  }
  setenv("QZ_STATE_DIR", state.c_str(), 1);
  setenv("QZ_REGISTRY", store.c_str(), 1);
}

TEST(ServiceHostUnitFile, RefusesWhatTheUnitCouldNotCarry) {
  std::string text;
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/a\"b", u"LocalSystem", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/a\nExecStartPre=/bin/sh", u"", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "relative", u"", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"../QZ", "/opt/bin/QZ", u"", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"a\nb", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"", &text, "Nice=1\r\n"));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"", &text, "", "After=a\x1b"));
  qz::servicehost::UnitConfinement relative;
  relative.writable = {"state"};
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"", &text, "", "", relative));
  qz::servicehost::UnitConfinement quoted;
  quoted.group = u"a\"b";
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"", &text, "", "", quoted));
}

// The log-on override: the stored form differs from the plain one at every position (a repeated byte does not
// repeat), turns back exactly, and only the account is taken out of it, the whole buffer wiped.
TEST(ServiceOptions, TheTransformTurnsBackAndOnlyTheAccountIsTaken) {
  using namespace std::string_literals;
  const std::string text = "secretsecret\0siteops\0"s;
  const std::vector<uint8_t> plain(text.begin(), text.end());
  const std::vector<uint8_t> stored = qz::servicehost::ScrambleOptions(plain);
  ASSERT_EQ(plain.size(), stored.size());
  EXPECT_EQ(plain, qz::servicehost::UnscrambleOptions(stored));
  EXPECT_EQ(std::string::npos, std::string(stored.begin(), stored.end()).find("secret"));
  EXPECT_NE(std::vector<uint8_t>(stored.begin(), stored.begin() + 6), std::vector<uint8_t>(stored.begin() + 6, stored.begin() + 12));

  const struct Case {
    std::string plain;
    bool taken;
    std::string account;
  } cases[] = {
      {"pw\0siteops\0"s, true, "siteops"},
      {"\0siteops\0"s, true, "siteops"},            // no password
      {"pw\0siteops\0trailing"s, true, "siteops"},  // nothing is read past the account
      {"pw\0siteops"s, false, ""},                  // the account is not ended
      {"pw"s, false, ""},
      {"pw\0\0"s, false, ""},                       // no account name
      {""s, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.plain.begin(), c.plain.end());
    std::string account = "left over";
    EXPECT_EQ(c.taken, qz::servicehost::TakeOptionsAccount(&bytes, &account));
    EXPECT_EQ(c.account, account);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
  }
}

// The account of the installation from Options, as the logger service takes it: the account name when this
// machine knows it ("root" always exists), else the host's default with the reason in the host's messages
// (standard output for a host that is not a service).
TEST(ServiceOptions, TheInstallationAccountComesFromOptionsWhenTheMachineKnowsIt) {
  using namespace std::string_literals;
  const struct Case {
    std::string plain;  // "" for no Options value
    std::u16string account;
    std::string message;  // what the host says ("" for nothing)
  } cases[] = {
      {"", u"HVService", ""},
      {"pw\0root\0"s, u"root", ""},
      {"pw\0.\\root\0"s, u"root", ""},
      {"pw\0no_such_user_qz\0"s, u"HVService", "The account in Options is not known on this machine"},
      {"pw\0ro ot\0"s, u"HVService", "The account in Options is not known on this machine"},
      {"pw"s, u"HVService", "Options holds no account name: the service runs as HVService."},
  };
  qz::servicehost::HostInfo info;
  info.service_name = u"QZLoggerService";
  qz::servicehost::ServiceHost host(info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    {
      qz::ScopedRegKey key;
      ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                          u"SOFTWARE\\Ventry Networks\\Global\\Services\\QZLoggerService",
                                          KEY_ALL_ACCESS));
      RegDeleteValueW(key.Get(), u"Options");
      if (!c.plain.empty()) {
        const auto stored = qz::servicehost::ScrambleOptions(std::vector<uint8_t>(c.plain.begin(), c.plain.end()));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), u"Options", 0, REG_BINARY, stored.data(),
                                                static_cast<DWORD>(stored.size())));
      }
    }
    ::testing::internal::CaptureStdout();
    const std::u16string account = qz::servicehost::OptionsAccount(host, u"HVService");
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.account, account);
    if (c.message.empty()) {
      EXPECT_EQ("", said);
    } else {
      EXPECT_NE(std::string::npos, said.find(c.message)) << said;
    }
  }
}

// The unit writer's command line, as the other tools answer theirs: help and version on standard output with
// status 0, bad usage with the usage and status 2.
TEST(ServiceHostUnitFile, TheUnitWriterAnswersHelpVersionAndBadUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: qzunitfile UNIT_DIR BIN_DIR PROGRAM..."},
      {{"-h"}, 0, "usage: qzunitfile"},
      {{"--version"}, 0, "qzunitfile "},
      {{}, 2, "usage: qzunitfile"},
      {{"/tmp"}, 2, "usage: qzunitfile"},
      {{"--no-such-option", "/tmp"}, 2, "usage: qzunitfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = qz::testing::RunProgramApart("qzunitfile", c.args);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, (c.status == 0 ? r.out : r.err).find(c.said)) << r.out << r.err;
  }
}

// The logger service's unit gives its stop the time the service takes at most (its logger writes out its queues
// for a minute, then counts what is left): the supervisor's kill does not come first. Other units keep the
// supervisor's default.
TEST(ServiceHostUnitFile, TheLoggerServicesUnitGivesItsStopTheTimeItTakes) {
  const std::string units = qz::testing::SandboxDir() + "/written-units";
  ASSERT_EQ(0, mkdir(units.c_str(), 0755));
  const qz::servicehost::SiteService* other = nullptr;
  for (const auto& service : qz::servicehost::SiteServices()) {
    if (std::u16string_view(service.name) != u"QZLoggerService") other = &service;
  }
  ASSERT_NE(nullptr, other);
  const auto r =
      qz::testing::RunProgramApart("qzunitfile", {units, "/opt/ventry/bin", "QZLoggerService", other->program});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string logger = qz::testing::ReadWholeFile(units + "/QZLoggerService.service");
  EXPECT_NE(std::string::npos, logger.find("\nTimeoutStopSec=90\n")) << logger;
  const std::string text = qz::testing::ReadWholeFile(units + "/" + qz::ToUtf8(other->name) + ".service");
  ASSERT_NE("", text);
  EXPECT_EQ(std::string::npos, text.find("TimeoutStopSec")) << text;
}

// A failure names its own cause: a named event's file or lock is not the registry store, and only the registry's
// own errors read in the registry's words.
TEST(ServiceHostFailureText, NamesTheCauseOfEachError) {
  struct Case {
    HRESULT hr;
    const char* text;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_BUSY), "another process holds it"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the file or object does not exist"},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "access is denied"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), "the handle or the object's file is not valid"},
      {HRESULT_FROM_WIN32(ERROR_BADDB), "the registry store is damaged or is not a registry store"},
      {HRESULT_FROM_WIN32(ERROR_KEY_DELETED), "the key was deleted"},
      {REGDB_E_CLASSNOTREG, "a class is not registered: register its library with qzregsvr"},
      {E_FAIL, "the action failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, qz::servicehost::FailureText(c.hr)) << std::hex << c.hr;
}
