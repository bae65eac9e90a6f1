// FILETIME / SYSTEMTIME / DATE conversions, local time under fixed zones, and the zone description.
#include "com/timeconv.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <random>
#include <string>

static std::ostream& operator<<(std::ostream& os, const SYSTEMTIME& s) {
  return os << s.wYear << "-" << s.wMonth << "-" << s.wDay << " " << s.wHour << ":" << s.wMinute << ":" << s.wSecond
            << "." << s.wMilliseconds << " (dow " << s.wDayOfWeek << ")";
}

namespace {

SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

// Same calendar fields and time (the day of the week is compared only when `dow` is given).
void ExpectFields(const SYSTEMTIME& want, const SYSTEMTIME& got, int dow = -1) {
  EXPECT_EQ(want.wYear, got.wYear) << got;
  EXPECT_EQ(want.wMonth, got.wMonth) << got;
  EXPECT_EQ(want.wDay, got.wDay) << got;
  EXPECT_EQ(want.wHour, got.wHour) << got;
  EXPECT_EQ(want.wMinute, got.wMinute) << got;
  EXPECT_EQ(want.wSecond, got.wSecond) << got;
  EXPECT_EQ(want.wMilliseconds, got.wMilliseconds) << got;
  if (dow >= 0) {
    EXPECT_EQ(dow, got.wDayOfWeek) << got;
  }
}

FILETIME Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st = At(y, mo, d, h, mi, s);
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return ft;
}

// Runs a test under a fixed zone and puts the process's zone back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";

}  // namespace

TEST(TimeConv, FileTimeKnownValues) {
  struct Case {
    uint64_t ticks;
    SYSTEMTIME fields;
    int dow;
  } cases[] = {
      {0, At(1601, 1, 1), 1},
      {116444736000000000ull, At(1970, 1, 1), 4},
      {116444736000000000ull + 9999, At(1970, 1, 1), 4},  // below the millisecond is dropped
      {116444736000000000ull + 10000, At(1970, 1, 1, 0, 0, 0, 1), 4},
      {132223104000000000ull, At(2020, 1, 1), 3},
      {0x7FFFFFFFFFFFFFFFull, At(30828, 9, 14, 2, 48, 5, 477), 4},
  };
  for (const auto& c : cases) {
    SYSTEMTIME st{};
    FILETIME ft = qz::TicksToFileTime(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
    ExpectFields(c.fields, st, c.dow);
  }
  SetLastError(0);
  SYSTEMTIME st{};
  FILETIME too_big = qz::TicksToFileTime(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&too_big, &st));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(TimeConv, SystemTimeFieldsAreValidated) {
  struct Case {
    SYSTEMTIME st;
    bool ok;
  } cases[] = {
      {At(2024, 2, 29), true},  {At(2023, 2, 29), false}, {At(2000, 2, 29), true},
      {At(1900, 2, 29), false}, {At(2025, 4, 30), true},  {At(2025, 4, 31), false},
      {At(2025, 0, 1), false},  {At(2025, 13, 1), false}, {At(2025, 1, 0), false},
      {At(2025, 1, 1, 24), false}, {At(2025, 1, 1, 23, 60), false}, {At(2025, 1, 1, 23, 59, 60), false},
      {At(2025, 1, 1, 23, 59, 59, 1000), false}, {At(1600, 12, 31), false}, {At(1601, 1, 1), true},
      {At(30827, 12, 31, 23, 59, 59, 999), true}, {At(30828, 1, 1), false},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    FILETIME ft{7, 7};
    EXPECT_EQ(c.ok, SystemTimeToFileTime(&c.st, &ft) != FALSE) << c.st;
    if (!c.ok) {
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << c.st;
      continue;
    }
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    ExpectFields(c.st, back);
  }
  // The day of the week given is ignored and recomputed.
  SYSTEMTIME st = At(2026, 12, 15, 9, 5, 3, 7);
  st.wDayOfWeek = 6;
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  ExpectFields(At(2026, 12, 15, 9, 5, 3, 7), back, 2);
}

TEST(TimeConv, VariantDatesKnownValues) {
  struct Case {
    DATE date;
    SYSTEMTIME fields;
  } cases[] = {
      {0.0, At(1899, 12, 30)},
      {2.5, At(1900, 1, 1, 12)},
      {-1.25, At(1899, 12, 29, 6)},
      {-1.0, At(1899, 12, 29)},
      {-0.5, At(1899, 12, 30, 12)},  // day 0, time counted forward
      {36526.0, At(2000, 1, 1)},
      {-657434.0, At(100, 1, 1)},
      {2958465.0 + 86399999.0 / 86400000.0, At(9999, 12, 31, 23, 59, 59, 999)},
      {0.5 + 999.0 / 86400000.0, At(1899, 12, 30, 12, 0, 0, 999)},
      {0.5 + 999.6 / 86400000.0, At(1899, 12, 30, 12, 0, 1, 0)},  // rounds to the millisecond
      {-1.9999999999, At(1899, 12, 30)},                             // rounds up across midnight, forward
  };
  for (const auto& c : cases) {
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.date;
    ExpectFields(c.fields, st);
  }
  struct Back {
    SYSTEMTIME fields;
    DATE date;
  } backs[] = {
      {At(1899, 12, 30), 0.0},
      {At(1900, 1, 1, 12), 2.5},
      {At(1899, 12, 29, 6), -1.25},
      {At(1899, 12, 28, 18), -2.75},
      {At(1899, 12, 30, 12, 0, 0, 999), 0.5},  // milliseconds are ignored
  };
  for (const auto& b : backs) {
    DATE d = 99;
    ASSERT_TRUE(SystemTimeToVariantTime(&b.fields, &d)) << b.fields;
    EXPECT_DOUBLE_EQ(b.date, d) << b.fields;
  }
}

TEST(TimeConv, VariantDateRangeAndValidation) {
  SYSTEMTIME st{};
  for (DATE bad : {-657435.0, 2958466.0, 1e300, std::nan("")}) {
    SetLastError(0);
    EXPECT_FALSE(VariantTimeToSystemTime(bad, &st)) << bad;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  }
  EXPECT_FALSE(VariantTimeToSystemTime(2958465.9999999999, &st));  // would round into the year 10000
  DATE d;
  for (const SYSTEMTIME& bad : {At(99, 12, 31), At(10000, 1, 1), At(2023, 2, 29), At(2025, 1, 1, 24)}) {
    EXPECT_FALSE(SystemTimeToVariantTime(&bad, &d)) << bad;
  }
}

TEST(TimeConv, VariantDatesRoundTripToTheSecond) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int64_t> second(-657434LL * 86400, 2958465LL * 86400 + 86399);
  for (int i = 0; i < 2000; ++i) {
    int64_t s = second(rng);
    const int64_t day = s / 86400 - (s % 86400 < 0);
    const int64_t sod = s - day * 86400;
    const DATE d = day >= 0 ? day + sod / 86400.0 : day - sod / 86400.0;
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(d, &st)) << d;
    DATE back = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back)) << st;
    EXPECT_NEAR(d, back, 1e-9) << st;
    SYSTEMTIME again{};
    ASSERT_TRUE(VariantTimeToSystemTime(back, &again));
    ExpectFields(st, again);
  }
}

TEST(TimeConv, FileTimesAndDatesKeepMilliseconds) {
  FILETIME ft = Utc(2026, 12, 15, 9, 5, 3);
  ft = qz::TicksToFileTime(qz::FileTimeToTicks(ft) + 7 * 10000 + 42);  // .007 and 42 ticks
  DATE d = 0;
  ASSERT_TRUE(qz::FileTimeToDate(ft, &d));
  FILETIME back{};
  ASSERT_TRUE(qz::DateToFileTime(d, &back));
  EXPECT_EQ(qz::FileTimeToTicks(ft) - 42, qz::FileTimeToTicks(back));

  // Negative dates count their fraction forward.
  ASSERT_TRUE(qz::DateToFileTime(-1.25, &back));
  EXPECT_EQ(qz::FileTimeToTicks(Utc(1899, 12, 29, 6)), qz::FileTimeToTicks(back));
  ASSERT_TRUE(qz::FileTimeToDate(Utc(1899, 12, 29, 6), &d));
  EXPECT_DOUBLE_EQ(-1.25, d);

  ASSERT_TRUE(qz::DateToFileTime(-109205.0, &back));  // 1601-01-01, the first FILETIME
  EXPECT_EQ(0u, qz::FileTimeToTicks(back));
  FILETIME untouched{1, 2};
  EXPECT_FALSE(qz::DateToFileTime(-109206.0, &untouched));  // 1600-12-31
  EXPECT_EQ(1u, untouched.dwLowDateTime);
  EXPECT_FALSE(qz::FileTimeToDate(Utc(10000, 1, 1), &d));
}

TEST(TimeConv, CompareFileTimeOrdersBy64Bits) {
  const FILETIME a{0xFFFFFFFF, 1}, b{0, 2}, c{0, 2};
  EXPECT_LT(CompareFileTime(&a, &b), 0);
  EXPECT_GT(CompareFileTime(&b, &a), 0);
  EXPECT_EQ(0, CompareFileTime(&b, &c));
}

TEST(TimeConv, CurrentTimeComesFromTheTimeSource) {
  const uint64_t before = qz::FileTimeToTicks(qz::CurrentFileTime()) / 10000 * 10000;
  SYSTEMTIME st{};
  GetSystemTime(&st);
  const uint64_t after = qz::FileTimeToTicks(qz::CurrentFileTime());
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  EXPECT_GE(qz::FileTimeToTicks(ft), before);
  EXPECT_LE(qz::FileTimeToTicks(ft), after);
}

TEST_F(ZoneTest, LocalTimeFollowsTheZoneOfThatDate) {
  UseZone(kNewYork);
  struct Case {
    FILETIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {Utc(2025, 1, 15, 12), At(2025, 1, 15, 7)},   // EST
      {Utc(2025, 7, 15, 12), At(2025, 7, 15, 8)},   // EDT, whatever the date today
      {Utc(2025, 3, 9, 6, 59, 59), At(2025, 3, 9, 1, 59, 59)},
      {Utc(2025, 3, 9, 7), At(2025, 3, 9, 3)},      // the clock jumps
      {Utc(2025, 1, 1, 3), At(2024, 12, 31, 22)},
  };
  for (const auto& c : cases) {
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&c.utc, &local));
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
    ExpectFields(c.local, st);
    FILETIME back{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(qz::FileTimeToTicks(c.utc), qz::FileTimeToTicks(back)) << c.local;
    // The same through SYSTEMTIME with the current zone.
    SYSTEMTIME utc_fields{}, tz_local{};
    ASSERT_TRUE(FileTimeToSystemTime(&c.utc, &utc_fields));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc_fields, &tz_local));
    ExpectFields(c.local, tz_local);
  }
  // Sub-second ticks travel unchanged.
  FILETIME odd = qz::TicksToFileTime(qz::FileTimeToTicks(Utc(2025, 7, 1)) + 1234567);
  FILETIME local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&odd, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(qz::FileTimeToTicks(odd), qz::FileTimeToTicks(back));

  // A change of TZ is seen by the next call.
  UseZone("UTC0");
  FILETIME utc = Utc(2025, 7, 15, 12);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(qz::FileTimeToTicks(utc), qz::FileTimeToTicks(local));
}

TEST_F(ZoneTest, ZoneDescriptionFromTheCLibrary) {
  UseZone(kNewYork);
  TIME_ZONE_INFORMATION tzi{};
  const DWORD id = GetTimeZoneInformation(&tzi);
  EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(300, tzi.Bias);
  EXPECT_EQ(0, tzi.StandardBias);
  EXPECT_EQ(-60, tzi.DaylightBias);
  EXPECT_EQ(u"EST", std::u16string_view(tzi.StandardName));
  EXPECT_EQ(u"EDT", std::u16string_view(tzi.DaylightName));
  // Second Sunday of March at 02:00, first Sunday of November at 02:00.
  EXPECT_EQ(3, tzi.DaylightDate.wMonth);
  EXPECT_EQ(0, tzi.DaylightDate.wDayOfWeek);
  EXPECT_EQ(2, tzi.DaylightDate.wDay);
  EXPECT_EQ(2, tzi.DaylightDate.wHour);
  EXPECT_EQ(11, tzi.StandardDate.wMonth);
  EXPECT_EQ(1, tzi.StandardDate.wDay);
  EXPECT_EQ(2, tzi.StandardDate.wHour);

  // The description, used as explicit rules, converts as the zone itself does.
  for (const FILETIME& utc : {Utc(2025, 1, 15, 12), Utc(2025, 7, 15, 12), Utc(2025, 3, 9, 6, 59), Utc(2025, 3, 9, 7),
                              Utc(2025, 11, 2, 5, 59), Utc(2025, 11, 2, 6)}) {
    SYSTEMTIME fields{}, by_rules{}, by_zone{};
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &fields));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tzi, &fields, &by_rules));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &fields, &by_zone));
    ExpectFields(by_zone, by_rules);
  }

  UseZone("UTC0");
  EXPECT_EQ(TIME_ZONE_ID_UNKNOWN, GetTimeZoneInformation(&tzi));
  EXPECT_EQ(0, tzi.Bias);
  EXPECT_EQ(0, tzi.DaylightDate.wMonth);
}

TEST_F(ZoneTest, SouthernZoneRulesWrapTheYear) {
  UseZone(kSydney);
  TIME_ZONE_INFORMATION tzi{};
  GetTimeZoneInformation(&tzi);
  EXPECT_EQ(-600, tzi.Bias);
  EXPECT_EQ(-60, tzi.DaylightBias);
  EXPECT_EQ(10, tzi.DaylightDate.wMonth);
  EXPECT_EQ(4, tzi.StandardDate.wMonth);
  EXPECT_EQ(3, tzi.StandardDate.wHour);  // back at 03:00 daylight time
  struct Case {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {At(2025, 1, 15, 0), At(2025, 1, 15, 11)},  // summer: daylight time
      {At(2025, 7, 15, 0), At(2025, 7, 15, 10)},
      {At(2025, 4, 5, 15, 59), At(2025, 4, 6, 2, 59)},  // the last minute of daylight time
      {At(2025, 4, 5, 16), At(2025, 4, 6, 2)},
      {At(2025, 10, 4, 15, 59), At(2025, 10, 5, 1, 59)},
      {At(2025, 10, 4, 16), At(2025, 10, 5, 3)},
  };
  for (const auto& c : cases) {
    SYSTEMTIME by_rules{}, by_zone{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tzi, &c.utc, &by_rules));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &by_zone));
    ExpectFields(c.local, by_rules);
    ExpectFields(c.local, by_zone);
  }
}

TEST_F(ZoneTest, LocalTimeOfNow) {
  UseZone("XYZ-3");  // three hours east of UTC, no daylight time
  const uint64_t before = qz::FileTimeToTicks(qz::CurrentFileTime());
  SYSTEMTIME local{};
  GetLocalTime(&local);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &ft));
  const int64_t diff = int64_t(qz::FileTimeToTicks(ft)) - int64_t(before);
  EXPECT_NEAR(3.0 * 3600, diff / 1e7, 5.0);
}

namespace {

// The offset of local time from UTC, in hours, at a fixed moment.
double OffsetHours() {
  const FILETIME utc = Utc(2024, 1, 15, 12);
  FILETIME local{};
  if (!FileTimeToLocalFileTime(&utc, &local)) return -99;
  return (double(qz::FileTimeToTicks(local)) - double(qz::FileTimeToTicks(utc))) / 36e9;
}

// In a child of its own mount namespace: the site's zone file is replaced by mounting another zone over it
// while the process runs. Returns 0, the number of the step that went wrong, or 77 when the namespace or the
// zone files are not available here.
int ZoneFileReplacedInPrivateMounts() {
  const char* const kUtc = "/usr/share/zoneinfo/Etc/UTC";
  const char* const kTokyo = "/usr/share/zoneinfo/Asia/Tokyo";
  struct stat st {};
  if (stat(kUtc, &st) != 0 || stat(kTokyo, &st) != 0 || stat("/etc/localtime", &st) != 0) return 77;
  const uid_t uid = getuid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    const std::string map = "0 " + std::to_string(uid) + " 1";
    const int fd = open("/proc/self/uid_map", O_WRONLY);
    if (fd >= 0) {
      (void)!write(fd, map.data(), map.size());
      close(fd);
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    return 77;
  }
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  if (mount(kUtc, "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) return 77;

  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  unsetenv("TZ");
  tzset();
  if (OffsetHours() != 0) return 1;
  if (mount(kTokyo, "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) return 77;
  clock.Advance(std::chrono::seconds(1));
  if (OffsetHours() != 9) return 2;  // the replaced file is read within a second
  setenv("TZ", "QZT-03", 1);
  if (OffsetHours() != 3) return 3;  // a new TZ at once, the clock standing still
  unsetenv("TZ");
  if (OffsetHours() != 9) return 4;  // and its removal
  return 0;
}

}  // namespace

namespace {

std::string ZoneBytes(const char* zone) {
  std::ifstream in(std::string("/usr/share/zoneinfo/") + zone, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes bytes over the file itself (the same inode), as cp over an existing file does.
bool RewriteInPlace(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out.flush());
}

// Puts a new file in its place, as a time-zone request writes it (a temporary file and a rename).
bool ReplaceByRename(const std::string& file, const std::string& bytes) {
  return RewriteInPlace(file + ".new", bytes) && std::rename((file + ".new").c_str(), file.c_str()) == 0;
}

}  // namespace

// As the site's units run every service: TZ names the site's zone file, whose text never changes while the
// head end's time-zone requests replace (or a tool rewrites) the file. Each new zone is the running process's
// within a quarter of a second, for conversions both ways, and TZ still names the file; the zone's generation
// moves with each change and with nothing else.
TEST_F(ZoneTest, TheZoneFileTZNamesIsFollowedWithinAQuarterSecond) {
  const std::string chicago = ZoneBytes("America/Chicago"), kolkata = ZoneBytes("Asia/Kolkata");
  if (chicago.empty() || kolkata.empty()) GTEST_SKIP() << "no zone files here";
  const std::string file = qz::testing::SandboxDir() + "/localtime";
  ASSERT_TRUE(ReplaceByRename(file, chicago));
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  UseZone(file.c_str());
  ASSERT_EQ(-6, OffsetHours());
  struct Step {
    const char* how;
    bool (*write)(const std::string&, const std::string&);
    const std::string& zone;
    double offset;
  } steps[] = {
      {"replaced", ReplaceByRename, kolkata, 5.5},
      {"replaced", ReplaceByRename, chicago, -6},
      {"rewritten in place", RewriteInPlace, kolkata, 5.5},  // the same inode, likely the same second
      {"rewritten in place", RewriteInPlace, chicago, -6},
  };
  uint64_t generation = qz::LocalZoneGeneration();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.how);
    ASSERT_TRUE(s.write(file, s.zone));
    clock.Advance(std::chrono::milliseconds(250));
    EXPECT_EQ(s.offset, OffsetHours());
    EXPECT_NE(generation, qz::LocalZoneGeneration());
    generation = qz::LocalZoneGeneration();
    // Local time back to UTC under the same zone: 2024-01-15 12:00 local.
    FILETIME local = Utc(2024, 1, 15, 12), utc{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(-s.offset, (double(qz::FileTimeToTicks(utc)) - double(qz::FileTimeToTicks(local))) / 36e9);
    TIME_ZONE_INFORMATION tzi{};
    GetTimeZoneInformation(&tzi);
    EXPECT_EQ(static_cast<LONG>(-s.offset * 60), tzi.Bias);
    EXPECT_STREQ(file.c_str(), std::getenv("TZ"));
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(s.offset, OffsetHours());
    EXPECT_EQ(generation, qz::LocalZoneGeneration()) << "the same file looked at again";
  }
  // A new TZ moves it at once, without waiting for a look at the file.
  UseZone(kNewYork);
  EXPECT_NE(generation, qz::LocalZoneGeneration());
}

TEST(ZoneChange, TheSiteZoneReplacedIsSeenWithinASecondAndANewTZAtOnce) {
  const pid_t child = fork();
  if (child == 0) _exit(ZoneFileReplacedInPrivateMounts());
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace or zone files here";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the step that failed";
}
