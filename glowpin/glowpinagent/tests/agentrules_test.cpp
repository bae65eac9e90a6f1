// The agent's schedule, settings corrections, charges, history, number format, file ages and checks.
#include "agentrules.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qz::agent;

// FILETIME ticks of a UTC date and time.
uint64_t Ticks(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  // days from 1601-01-01 to the date (proleptic Gregorian)
  auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
  };
  const int64_t days = days_from_civil(year, month, day) + 134774;
  return static_cast<uint64_t>(days) * kTicksPerDay +
         ((static_cast<uint64_t>(hour) * 3600 + minute * 60 + second) * 1000 + ms) * kTicksPerMs;
}

constexpr uint64_t kMinute = 60000 * kTicksPerMs;

TEST(DialupSchedule, NextSlotTable) {
  struct Case {
    const char* what;
    uint64_t now;
    uint32_t offset_minutes;
    uint32_t per_day;
    uint64_t expected;
  } cases[] = {
      {"half a minute before a slot: the next day's first", Ticks(2026, 3, 4, 11, 59, 30), 0, 2, Ticks(2026, 3, 5, 0, 0, 0)},
      {"two minutes before a slot: that slot", Ticks(2026, 3, 4, 11, 58, 0), 0, 2, Ticks(2026, 3, 4, 12, 0, 0)},
      {"288 a day: five-minute slots", Ticks(2026, 3, 4, 10, 1, 0), 0, 288, Ticks(2026, 3, 4, 10, 5, 0)},
      {"once a day at 23:59, called at 23:58:30", Ticks(2026, 3, 4, 23, 58, 30), 1439, 1, Ticks(2026, 3, 5, 23, 59, 0)},
      {"offset 20 h, called at 09:00: 20:00, not 08:00", Ticks(2026, 3, 4, 9, 0, 0), 1200, 2, Ticks(2026, 3, 4, 20, 0, 0)},
      {"offset 22 h: the second slot is 10:00 of the next day", Ticks(2026, 3, 4, 22, 30, 0), 1320, 2,
       Ticks(2026, 3, 5, 10, 0, 0)},
      {"seven a day: slots one millisecond short of a day", Ticks(2026, 3, 4, 23, 0, 0), 0, 7,
       Ticks(2026, 3, 4, 0, 0, 0) + 7 * (86400000 / 7) * kTicksPerMs},
      {"0 a day counts as 2", Ticks(2026, 3, 4, 1, 0, 0), 0, 0, Ticks(2026, 3, 4, 12, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, NextDialupTicks(c.now, DialupOffsetMs(c.offset_minutes), c.per_day)) << c.what;
    EXPECT_GT(NextDialupTicks(c.now, DialupOffsetMs(c.offset_minutes), c.per_day), c.now + kMinute) << c.what;
  }
}

TEST(AgentSettings, RangeCorrections) {
  struct Case {
    uint32_t value;
    uint32_t per_day, db_offset, db_allowance;
    bool per_day_corrected;
  } cases[] = {
      {0, 2, 0, 0, true},         {1, 1, 1, 1, false},         {288, 288, 288, 288, false},
      {289, 2, 289, 289, true},   {1439, 2, 1439, 1439, true}, {1440, 2, 0, 1440, true},
      {14399, 2, 0, 14399, true}, {14400, 2, 0, 200, true},    {0xFFFFFFFFu, 2, 0, 200, true},
  };
  for (const auto& c : cases) {
    bool corrected = false;
    EXPECT_EQ(c.per_day, CorrectDialupsPerDay(c.value, &corrected)) << c.value;
    EXPECT_EQ(c.per_day_corrected, corrected) << c.value;
    EXPECT_EQ(c.db_offset, DatabaseDialupOffset(c.value)) << c.value;
    EXPECT_EQ(c.db_allowance, DatabaseDailyAllowance(c.value)) << c.value;
  }
}

TEST(AgentSettings, RegistryOffsetBecomesMillisecondsAndOutOfRangeGivesZero) {
  bool corrected = true;
  EXPECT_EQ(1439u * 60000u, DialupOffsetMs(1439, &corrected));
  EXPECT_FALSE(corrected);
  // A registry value of a day or more (or a huge one whose 32-bit product would wrap) is 0, and says so.
  for (uint32_t minutes : {1440u, 71583u, 0xFFFFFFFFu}) {
    EXPECT_EQ(0u, DialupOffsetMs(minutes, &corrected)) << minutes;
    EXPECT_TRUE(corrected) << minutes;
  }
}

TEST(AgentSettings, ReconcilesRegistryAgainstDatabase) {
  std::u16string report;
  const auto steps = ReconcileConnections({u"A", u"B"}, {u"B", u"C"}, &report);
  using K = ConnectionStep::Kind;
  EXPECT_EQ((std::vector<ConnectionStep>{{K::kRemove, u"A"}, {K::kPersist, u"B"}, {K::kPersist, u"C"}}), steps);
  EXPECT_EQ(u"\r\nList of registry connections:\r\n\tA\r\n\tB\r\n"
            u"\r\nList of DB connections:\r\n\tB\r\n\tC\r\n"
            u"\r\nRemove connection data: A\r\nPersist connection data: B\r\nPersist connection data: C",
            report);

  // Empty lists add nothing but their headings.
  ReconcileConnections({}, {}, &report);
  EXPECT_EQ(u"\r\nList of registry connections:\r\n\r\nList of DB connections:\r\n", report);
}

TEST(UploadCharges, ChargeTable) {
  struct Case {
    uint32_t total, interval;
    double cost;
    int32_t charge;
  } cases[] = {
      {61, 60, 2.4, 5},   // two intervals, 4.8 rounded up
      {61, 60, 2.5, 5},   // two intervals, exactly 5
      {52, 6, 2.5, 23},   // nine intervals, 22.5
      {60, 60, 2.5, 3},   // one interval, 2.5
      {0, 6, 2.5, 0},     // no interval touched
      {7, 0, 1.0, 7},     // an interval of 0 counts as one second
      {120, 60, 0.0, 0},  // a free line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.charge, CallCharge(c.total, c.interval, c.cost)) << c.total << " s on " << c.interval << " at " << c.cost;
  }
}

TEST(UploadCharges, EstimateFromHistory) {
  EXPECT_EQ(0, EstimateCost(500000, 0.0, 2.5, 6));        // empty history
  EXPECT_EQ(16, EstimateCost(500000, 12500.0, 2.5, 6));   // 40 s at 2.5 per 6 s
  EXPECT_EQ(0x7FFFFFFF, EstimateCost(0xFFFFFFFFu, 1e-9, 1e9, 1));  // held inside 32 bits

  // The estimate's rate comes from uploads long enough to time: three zips of a few hundred bytes, each timed
  // as one second, leave a 3 MB zip affordable (their rate of 300 bytes a second made it cost 4166 of an
  // allowance of 1000, on every later run); a measured upload sets the rate.
  const struct {
    std::vector<std::pair<uint32_t, uint32_t>> uploads;  // (seconds, bytes)
    int32_t estimate;                                     // of a 3 MB zip at 2.5 per 6 s
  } cases[] = {
      {{}, 0},
      {{{1, 300}, {1, 320}, {0, 280}}, 0},
      {{{1, 300}, {40, 500000}, {1, 310}}, 100},
      {{{20, 500000}, {20, 500000}}, 50},
  };
  for (const auto& c : cases) {
    TransferHistory history;
    for (const auto& [seconds, bytes] : c.uploads) history.Add(seconds, bytes, 2.5 / 6);
    EXPECT_EQ(c.estimate, EstimateCost(3000000, history.EstimateRate(), 2.5, 6)) << c.uploads.size();
  }
}

TEST(AnnouncementFile, FormatGTable) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},           {12500, "12500"},          {0.41666666, "0.416667"},   {0, "0"},
      {1234567, "1.23457e+006"}, {100000, "100000"},     {1000000, "1e+006"},        {0.0001, "0.0001"},
      {0.00001234, "1.234e-005"}, {-3.5, "-3.5"},        {1e100, "1e+100"},          {1.5e-300, "1.5e-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatG(c.value)) << c.text;
}

TEST(AnnouncementFile, WorkedLine) {
  TransferHistory history;
  const int32_t charge = CallCharge(52, 6, 2.5);
  history.Add(40, 500000, 2.5 / 6);
  AnnouncementFigures f;
  f.daily_allowance = 1000;
  f.allowance_left = 1000 - charge;
  f.cost_per_interval = 2.5;
  f.billing_interval = 6;
  f.connection_info = "X";
  f.connect_seconds = 12;
  f.transfer_seconds = 40;
  f.zip_bytes = 500000;
  f.average_rate = history.AverageTransferRate();
  f.cost_rate_sum = history.CostRateSum();
  EXPECT_EQ("1000;977;2.5;6;X;12;40;500000;12500;0.416667|", AnnouncementLine(f));

  // The connection's text stays one field of the one line.
  const std::pair<std::string, std::string> texts[] = {
      {"This is a direct connection.\n", "This is a direct connection."},
      {"Line 1\r\nLine 2\r\n", "Line 1  Line 2"},
      {"a;b|c\t", "a,b,c"},
      {"", ""},
  };
  for (const auto& [text, field] : texts) {
    f.connection_info = text;
    EXPECT_EQ("1000;977;2.5;6;" + field + ";12;40;500000;12500;0.416667|", AnnouncementLine(f)) << text;
  }
}

TEST(TransferHistoryTest, RateSumsAndRolling) {
  TransferHistory history;
  EXPECT_EQ(0.0, history.AverageTransferRate());
  EXPECT_EQ(0.0, history.CostRateSum());

  history.Add(10, 1000000, 0.5);
  history.Add(90, 100000, 0.25);
  EXPECT_DOUBLE_EQ(11000.0, history.AverageTransferRate());  // over all bytes and seconds
  EXPECT_DOUBLE_EQ(0.75, history.CostRateSum());

  history.Add(5, 0, 9.0);  // no bytes: nothing added
  EXPECT_EQ(0u, history.Records()[2].seconds);
  history.Reset();
  EXPECT_EQ(0.0, history.AverageTransferRate());

  for (uint32_t i = 1; i <= 6; ++i) history.Add(i == 3 ? 0 : i, i * 100, i);
  const auto& r = history.Records();
  for (uint32_t slot = 0; slot < 5; ++slot) EXPECT_EQ((slot + 2) * 100, r[slot].bytes) << slot;  // records 2 to 6
  EXPECT_EQ(1u, r[1].seconds);  // record 3 was added with 0 seconds
}

TEST(TransferHistoryTest, LargeZipsDoNotWrapTheRate) {
  TransferHistory history;
  for (int i = 0; i < 5; ++i) history.Add(1000, 4000000000u, 0.0);
  EXPECT_DOUBLE_EQ(4000000.0, history.AverageTransferRate());
}

TEST(FileCleanup, AgeTable) {
  const uint64_t now = Ticks(2026, 5, 6, 12, 0, 0);
  constexpr uint64_t kHour = 60 * kMinute;
  struct Case {
    const char* what;
    uint64_t age_of_file;
    int32_t age;
    bool past, negative;
  } cases[] = {
      {"age 1 keeps a file of 14 h", 14 * kHour, 1, false, false},
      {"age 1 deletes a file of 15 h", 15 * kHour, 1, true, false},
      {"age 0 deletes a file written a moment before", 1, 0, true, false},
      {"age 0 keeps a file written now", 0, 0, false, false},
      {"age 50 keeps a file of 10 days", 240 * kHour, 50, false, false},
      {"age 50 deletes a file of 30 days", 720 * kHour, 50, true, false},
      {"age 43 keeps a file of an hour", kHour, 43, false, false},
      {"a negative age counts as 0", kHour, -3, true, true},
  };
  for (const auto& c : cases) {
    bool negative = !c.negative;
    EXPECT_EQ(c.past, IsPastAge(now - c.age_of_file, c.age, now, &negative)) << c.what;
    EXPECT_EQ(c.negative, negative) << c.what;
  }
}

TEST(FileNames, HeadSwapAndRemoteName) {
  EXPECT_EQ(u"SITE12_07-03-2004_14-05-09", FileHead(u"SITE12", Ticks(2004, 7, 3, 14, 5, 9, 600)));
  EXPECT_EQ(u"A_12-31-1999_23-59-59", FileHead(u"A", Ticks(1999, 12, 31, 23, 59, 59)));
  EXPECT_EQ(u"B_02-29-2028_00-00-00", FileHead(u"B", Ticks(2028, 2, 29, 0, 0, 0)));
  EXPECT_EQ(u"Modem_Bank_2", SwapCharacters(u"Modem Bank 2", u' ', u'_'));

  std::string server, remote;
  ASSERT_TRUE(SplitRemoteName(u"\\\\ftp.site\\inbox\\H.zip", &server, &remote));
  EXPECT_EQ("ftp.site", server);
  EXPECT_EQ("inbox\\H.zip", remote);
  ASSERT_TRUE(SplitRemoteName(u"127.0.0.1\\H.anc", &server, &remote));
  EXPECT_EQ("127.0.0.1", server);
  EXPECT_EQ("H.anc", remote);
  EXPECT_FALSE(SplitRemoteName(u"\\\\hostonly\\", &server, &remote));
  EXPECT_FALSE(SplitRemoteName(u"", &server, &remote));
}

// The names of a site's uploads on the server, told from other sites' and other files: a FileHead of the
// machine and ".zip" or ".anc", nothing more or less.
TEST(FileNames, UploadNamesOfTheSite) {
  const std::string head = qz::ToUtf8(FileHead(u"SITE12", Ticks(2026, 3, 4, 9, 15, 0)));
  for (const std::string& own : {head + ".zip", head + ".anc", std::string("SITE12_12-31-1999_23-59-59.zip")}) {
    EXPECT_TRUE(IsUploadName(u"SITE12", own)) << own;
  }
  const char* others[] = {
      "SITE1_03-04-2026_09-15-00.zip",     // another site whose name begins the same
      "SITE123_03-04-2026_09-15-00.zip",   // another site whose name this one begins
      "site12_03-04-2026_09-15-00.zip",    // the name in another case
      "SITE12_03-04-2026_09-15-00.trg",    // the trigger file is never sent under a temporary name
      "SITE12_03-04-2026_09-15-00.zip.x",
      "SITE12_03-04-2026_09-15-0.zip",
      "SITE12_03-04-2026_09-15-000.zip",
      "SITE12_03-04-2026-09-15-00.zip",
      "SITE12_0a-04-2026_09-15-00.zip",
      "SITE12_run1.zip",
      "SITE12.zip",
      "SITE12",
      "",
  };
  for (const char* other : others) EXPECT_FALSE(IsUploadName(u"SITE12", other)) << other;
  // A machine name that holds the separator: only its own form counts.
  EXPECT_TRUE(IsUploadName(u"Head_End-2.b", "Head_End-2.b_01-02-2026_03-04-05.anc"));
  EXPECT_FALSE(IsUploadName(u"Head", "Head_End-2.b_01-02-2026_03-04-05.anc"));
}

TEST(DatabaseNames, ChecksRefuseHostileText) {
  struct Case {
    const char16_t* text;
    bool identifier, extension, machine, connection;
  } cases[] = {
      {u"usp_write_status", true, false, true, true},
      {u"mon", true, true, true, true},
      {u"x; drop table backhaul_job", false, false, false, true},
      {u"../../x", false, false, false, true},
      {u"*", false, false, false, true},
      {u"../x", false, false, false, true},
      {u".hidden", false, false, false, true},
      {u"SITE-12.east", false, false, true, true},
      {u"OVN Modem Bank", false, false, false, true},
      {u"a\\b", false, false, false, false},
      {u"line\nbreak", false, false, false, false},
      {u"ext123456", true, false, true, true},
      {u"", false, false, false, false},
      {u"9lives", false, true, true, true},
  };
  for (const auto& c : cases) {
    const std::string name = qz::ToUtf8(c.text);
    EXPECT_EQ(c.identifier, IsPlainIdentifier(c.text)) << name;
    EXPECT_EQ(c.extension, IsValidExtension(c.text)) << name;
    EXPECT_EQ(c.machine, IsValidMachineName(c.text)) << name;
    EXPECT_EQ(c.connection, IsValidConnectionName(c.text)) << name;
  }
  EXPECT_FALSE(IsValidConnectionName(std::u16string(64, u'a')));
  EXPECT_TRUE(IsValidConnectionName(std::u16string(63, u'a')));
  EXPECT_FALSE(IsValidMachineName(std::u16string(64, u'a')));
}

}  // namespace
