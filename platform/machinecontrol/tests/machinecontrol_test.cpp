// Machine control through the recording backend: what a restart and a time zone become, the zone file that
// a real reader understands, and the real backend's refusal inside the test sandbox.
#include "machinecontrol/machinecontrol.h"

#include "base/lasterror.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TIME_ZONE_INFORMATION Zone(LONG bias, const char16_t* standard, const char16_t* daylight, WORD std_month,
                           WORD dst_month) {
  TIME_ZONE_INFORMATION tzi{};
  tzi.Bias = bias;
  std::char_traits<char16_t>::copy(tzi.StandardName, standard, std::char_traits<char16_t>::length(standard));
  std::char_traits<char16_t>::copy(tzi.DaylightName, daylight, std::char_traits<char16_t>::length(daylight));
  tzi.StandardDate = SYSTEMTIME{0, std_month, 0, 5, 3, 0, 0, 0};
  tzi.DaylightDate = SYSTEMTIME{0, dst_month, 0, 5, 2, 0, 0, 0};
  tzi.DaylightBias = -60;
  return tzi;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecordingBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = qz::testing::SandboxDir() + "/machine.log";
    std::remove(record_.c_str());
    setenv("QZ_MACHINE_CONTROL", ("record:" + record_).c_str(), 1);
  }
  void TearDown() override { unsetenv("QZ_MACHINE_CONTROL"); }
  std::string record_;
};

TEST(PosixZoneText, RecordsBecomePosixRules) {
  struct Case {
    TIME_ZONE_INFORMATION tzi;
    std::string expected;
  } cases[] = {
      {Zone(-60, u"W. Europe Standard Time", u"W. Europe Daylight Time", 10, 3),
       "<WEuropeStandardTime>-1<WEuropeDaylightTime>-2,M3.5.0/2:00:00,M10.5.0/3:00:00"},
      {Zone(300, u"EST", u"EDT", 0, 0), "<EST>5"},
      {Zone(-330, u"India", u"", 0, 4), "<India>-5:30"},
      {Zone(0, u"<bad>;$(x)", u"a", 10, 3), "<badx>0<DST>-1,M3.5.0/2:00:00,M10.5.0/3:00:00"},
      {Zone(900, u"X", u"Y", 10, 3), ""},
      {Zone(0, u"UTC", u"UTC", 13, 3), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz::PosixZoneText(c.tzi), c.expected);
  }
}

TEST_F(RecordingBackend, RestartIsRecordedWithItsDelayAndNothingElseHappens) {
  EXPECT_TRUE(InitiateSystemShutdownW(nullptr, u"bye", 42, TRUE, TRUE));
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 1, FALSE, FALSE));
  EXPECT_FALSE(InitiateSystemShutdownW(u"\\\\elsewhere", nullptr, 1, FALSE, TRUE));
  EXPECT_EQ(ReadAll(record_), "InitiateSystemShutdown delay=42 force=1 reboot=1\n");
  EXPECT_TRUE(qz::EnableMachinePrivilege(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(qz::EnableMachinePrivilege(SE_SYSTEMTIME_NAME));
  EXPECT_FALSE(qz::EnableMachinePrivilege(u"SeDebugPrivilege"));
}

TEST_F(RecordingBackend, ZoneFileIsReadByPythonWithTheRulesOffsets) {
  const std::string zone_file = qz::testing::SandboxDir() + "/localtime";
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n\"ZoneFile\"=\"" +
                            zone_file + "\"\n");
  struct Case {
    TIME_ZONE_INFORMATION tzi;
    int january_minutes, july_minutes;
  } cases[] = {
      {Zone(-60, u"CET", u"CEST", 10, 3), 60, 120},
      {Zone(300, u"EST", u"EDT", 0, 0), -300, -300},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetTimeZoneInformation(&c.tzi));
    const std::string command =
        "python3 -c \"import zoneinfo,datetime;z=zoneinfo.ZoneInfo.from_file(open('" + zone_file +
        "','rb'));print(int(datetime.datetime(2026,1,15,12,tzinfo=z).utcoffset().total_seconds()//60),"
        "int(datetime.datetime(2026,7,15,12,tzinfo=z).utcoffset().total_seconds()//60))\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int january = 0, july = 0;
    EXPECT_EQ(2, std::fscanf(pipe, "%d %d", &january, &july));
    pclose(pipe);
    EXPECT_EQ(january, c.january_minutes);
    EXPECT_EQ(july, c.july_minutes);
  }
  TIME_ZONE_INFORMATION bad = Zone(900, u"X", u"Y", 10, 3);
  EXPECT_FALSE(SetTimeZoneInformation(&bad));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(ReadAll(record_),
            "SetTimeZoneInformation TZ=<CET>-1<CEST>-2,M3.5.0/2:00:00,M10.5.0/3:00:00\n"
            "SetTimeZoneInformation TZ=<EST>5\n");
}

TEST(RealBackend, RefusesInsideTheTestSandbox) {
  unsetenv("QZ_MACHINE_CONTROL");
  TIME_ZONE_INFORMATION tzi = Zone(0, u"UTC", u"UTC", 0, 0);
  EXPECT_FALSE(SetTimeZoneInformation(&tzi));
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 600, FALSE, TRUE));
  EXPECT_FALSE(qz::EnableMachinePrivilege(SE_SHUTDOWN_NAME));
}

}  // namespace
