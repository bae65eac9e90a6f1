// Tests of the service host frame's pure parts: which action a command line asks for, and the unit file an
// installation writes. The frame's registration, its messages and its runs are tested through a real host
// program (the data relay service's tests).
#include "servicehost/servicehost.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
}

TEST(ServiceHostUnitFile, StartsTheProgramUnderTheSupervisorWithTheSiteEnvironment) {
  setenv("QZ_REGISTRY", "/var/lib/ventry/50%/registry.db", 1);
  std::string text;
  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"QZDataRelayService", "/opt/ventry/bin/QZDataRelayService",
                                                u"LocalSystem", &text));
  EXPECT_NE(std::string::npos, text.find("Type=notify\n"));
  EXPECT_NE(std::string::npos, text.find("ExecStart=\"/opt/ventry/bin/QZDataRelayService\"\n"));
  EXPECT_NE(std::string::npos, text.find("Environment=\"QZ_SERVICE_NAME=QZDataRelayService\"\n"));
  // A '%' would be a specifier to systemd: it is written doubled.
  EXPECT_NE(std::string::npos, text.find("Environment=\"QZ_REGISTRY=/var/lib/ventry/50%%/registry.db\"\n"));
  EXPECT_EQ(std::string::npos, text.find("User="));  // the local system account is root
  EXPECT_NE(std::string::npos, text.find("WantedBy=multi-user.target\n"));

  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"QZLoggerService", "/opt/bin/QZLoggerService", u"ventry", &text));
  EXPECT_NE(std::string::npos, text.find("User=ventry\n"));

  // A host's own lines go into the [Service] section, before the stop signal.
  ASSERT_EQ(S_OK, qz::servicehost::UnitFileText(u"Catchbay", "/opt/bin/catchbay", u"", &text,
                                                "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT"));
  const size_t capabilities = text.find("AmbientCapabilities=CAP_SYS_TIME CAP_SYS_BOOT\n");
  ASSERT_NE(std::string::npos, capabilities);
  EXPECT_LT(text.find("[Service]\n"), capabilities);
  EXPECT_LT(capabilities, text.find("KillSignal=SIGTERM\n"));
}

TEST(ServiceHostUnitFile, RefusesWhatTheUnitCouldNotCarry) {
  std::string text;
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/a\"b", u"LocalSystem", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/a\nExecStartPre=/bin/sh", u"", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "relative", u"", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"../QZ", "/opt/bin/QZ", u"", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"a\nb", &text));
  EXPECT_EQ(E_INVALIDARG, qz::servicehost::UnitFileText(u"QZ", "/opt/bin/QZ", u"", &text, "Nice=1\r\n"));
}
