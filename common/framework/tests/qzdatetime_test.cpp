// The date-time value: its text forms and conversions checked against Python's datetime as an independent
// oracle (tests/datetime_oracle.py generates the values) across the daylight-saving changes of a zone, and
// the edge cases of its arithmetic and parsing.
#include "framework/qzdatetime.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks CQZDateTime against Python's datetime and against fixed tables. The fixture sets the
// zone, OracleLines runs the script and splits its output, and the test picks the checks by the
// first field of each line. Check gathers the mismatches and TearDown reports them together. The
// remaining tests need no zone: they compare UTC texts, tick arithmetic and DATE values with
// written-out results, and one of them runs a second Python script for the format codes.
constexpr char kZone[] = "America/New_York";
constexpr char16_t kPattern[] = u"%m/%d/%Y %H:%M:%S";
// The # flag drops leading zeros from numbers and makes %p lower case, while %P gives a single
// letter. 07:03 on January 5, 2026 comes out as "1/5/2026 7:03 A am".
constexpr char16_t kRunTimePattern[] = u"%#m/%#d/%Y %#I:%M %P %#p";

std::vector<std::vector<std::string>> OracleLines() {
  std::string command = std::string("python3 ") + QZ_FRAMEWORK_TEST_DIR + "/datetime_oracle.py";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(nullptr, pipe);
  std::vector<std::vector<std::string>> lines;
  // The failure is already recorded; the empty result also fails the caller's minimum counts.
  if (!pipe) return lines;
  // Holds 1023 characters of a line. A longer one would arrive in two pieces and be counted as two
  // lines.
  char buf[1024];
  while (std::fgets(buf, sizeof buf, pipe)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream in(line);
    // getline yields no field after a trailing tab, so a line whose last value is empty comes out
    // one field short and fails the size check of the test.
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  // Reading to the end does not show that the script succeeded; its exit status does. A script
  // that stops halfway fails here even if every line it printed agrees.
  EXPECT_EQ(0, pclose(pipe));
  return lines;
}

class DateTimeOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", kZone, 1);
    // The C library reads TZ again at this call, so it has to follow setenv.
    tzset();
  }
  void Check(bool same, const std::string& what) {
    // Only the first 12 texts are kept while the count goes on: 300 mismatches list 12 and report
    // 300.
    if (!same && mismatches_.size() < 12) mismatches_.push_back(what);
    if (!same) ++mismatch_count_;
  }
  void TearDown() override {
    std::string listed;
    for (const std::string& m : mismatches_) listed += "\n  " + m;
    EXPECT_EQ(0, mismatch_count_) << listed;
  }

  std::vector<std::string> mismatches_;
  int mismatch_count_ = 0;
};

bool SameDate(const std::string& expected, DATE got) {
  if (expected == "-") return got == 0;
  // The tolerance of 1e-9 days is about 86 microseconds, enough for the rounding of decimal text
  // and far less than a second. A "-" stands for no date and demands exactly 0.
  return std::fabs(std::strtod(expected.c_str(), nullptr) - got) < 1e-9;
}

TEST_F(DateTimeOracle, TextFormsAndConversionsAgreeWithPython) {
  auto lines = OracleLines();
  size_t instants = 0, dates = 0;
  for (const auto& f : lines) {
    // An "I" line holds the tick count and six expected results; a "D" line holds a DATE and its
    // expected text. Anything else is a failure, so a change to the script's layout cannot pass
    // unnoticed.
    if (f.size() == 8 && f[0] == "I") {
      ++instants;
      const uint64_t ticks = std::strtoull(f[1].c_str(), nullptr, 10);
      const CQZDateTime v = CQZDateTime::FromTicks(ticks);
      const std::string at = " at " + f[1];
      Check(v.FormatNarrow() == f[2], "Format " + v.FormatNarrow() + " != " + f[2] + at);
      Check(qz::ToUtf8(v.FormatUTC(kPattern)) == f[3], "FormatUTC " + qz::ToUtf8(v.FormatUTC(kPattern)) + at);
      Check(qz::ToUtf8(v.FormatLocal(kPattern)) == f[4],
            "FormatLocal " + qz::ToUtf8(v.FormatLocal(kPattern)) + " != " + f[4] + at);
      Check(v.FormatLocal(std::string_view("%#m/%#d/%Y %#I:%M %P %#p")) == f[5],
            "FormatLocal run-time pattern " + qz::ToUtf8(v.FormatLocal(kRunTimePattern)) + " != " + f[5] + at);
      Check(SameDate(f[6], v.GetVariantTime()), "GetVariantTime " + std::to_string(v.GetVariantTime()) + at);
      Check(SameDate(f[7], v.GetLocalVariantTime()),
            "GetLocalVariantTime " + std::to_string(v.GetLocalVariantTime()) + " != " + f[7] + at);
      // Format writes three decimals, so parsing it back loses the rest. A value 12345678 ticks
      // past a full minute returns as 12340000, which is why the original is truncated before the
      // comparison.
      CQZDateTime truncated = v;
      truncated.TruncateToMilliseconds();
      Check(CQZDateTime(v.Format()) == truncated, "parse of Format" + at);
    } else if (f.size() == 3 && f[0] == "D") {
      ++dates;
      const CQZDateTime v(std::strtod(f[1].c_str(), nullptr));
      Check(v.FormatNarrow() == f[2], "DATE " + f[1] + " gives " + v.FormatNarrow() + " != " + f[2]);
    } else {
      ADD_FAILURE() << "oracle line with " << f.size() << " fields";
    }
  }
  // Without a minimum, a script that printed nothing would let the test pass with no comparison
  // made.
  EXPECT_GT(instants, 300u);
  EXPECT_GT(dates, 300u);
}

TEST(DateTime, FixedTextForm) {
  EXPECT_EQ(u"01/01/1601 00:00:00.000", CQZDateTime(FILETIME{0, 0}).Format());
  EXPECT_EQ(u"12/15/2026 09:05:03.007", CQZDateTime(u"12/15/2026 09:05:03.007").Format());
  EXPECT_EQ(u"12/31/1999 23:59:59.000", CQZDateTime(u"12/31/1999 23:59:59.").Format()) << "20 characters parse";
  EXPECT_EQ(CQZDateTime("01/01/1970 00:00:00.000"), CQZDateTime::FromTimeT(0));
  EXPECT_EQ(u"01/01/2100 00:00:00.000", CQZDateTime::FromTimeT(4102444800).Format()) << "past 2038";
  EXPECT_EQ(u"12/31/1969 23:59:59.000", CQZDateTime::FromTimeT(-1).Format());
  EXPECT_EQ(u"01/01/1601 00:00:01.500", CQZDateTime::FromMilliseconds(1500).Format());
  // The rows fail for different reasons: 18 characters where 20 are the shortest form shown to
  // parse, a month 13, a February 30, and an empty text.
  for (const char16_t* bad : {u"12/31/1999 23:59:5", u"13/01/2026 00:00:00.000", u"02/30/2026 00:00:00.000", u""}) {
    EXPECT_THROW(CQZDateTime{std::u16string_view(bad)}, std::out_of_range) << qz::ToUtf8(bad);
  }
}

TEST(DateTime, ArithmeticIsSixtyFourBit) {
  const CQZDateTime base(u"12/15/2026 09:05:03.007");
  struct Case {
    int64_t ticks_later;
    int64_t ms;
  };
  // DiffMilliseconds cuts toward zero: -15000 ticks is -1.5 ms and gives -1, where rounding down
  // would give -2. That is also why swapping the operands only changes the sign. Thirty days are
  // 2592000000 ms, above the signed 32-bit limit of 2147483647.
  const Case cases[] = {
      {15000, 1},                                  // 1.5 ms later
      {-15000, -1},                                // 1.5 ms earlier
      {0, 0},
      {30LL * 864000000000, 2592000000},           // 30 days, beyond a 32-bit count
      {-400LL * 365 * 864000000000, -12614400000000},
  };
  for (const Case& c : cases) {
    CQZDateTime later = base;
    later.AddTicks(c.ticks_later);
    EXPECT_EQ(c.ms, later.DiffMilliseconds(base));
    EXPECT_EQ(-c.ms, base.DiffMilliseconds(later));
  }
  CQZDateTime moved = base;
  // Both calls return the object, so they chain. The net move is +1 ms, though each step alone
  // exceeds a signed 32-bit count.
  moved.AddMilliseconds(2592000000).SubtractMilliseconds(2592000000 - 1);
  EXPECT_EQ(1, moved.DiffMilliseconds(base));
  EXPECT_LT(base, moved);
  EXPECT_EQ(CQZDateTime::FromTicks(10), CQZDateTime::FromTicks(3) + CQZDateTime::FromTicks(7));

  const FILETIME evening = CQZDateTime(u"12/15/2026 23:00:00.000").GetValue();
  const FILETIME morning = CQZDateTime(u"12/16/2026 01:00:00.000").GetValue();
  // Counts changes of calendar day, not spans of 24 hours: these two times are only two hours
  // apart.
  EXPECT_EQ(1, CQZDateTime::DayDifference(evening, morning));
  EXPECT_EQ(-1, CQZDateTime::DayDifference(morning, evening));
  // The third argument moves the start of the day. Taking two hours off makes 23:00 into 21:00 and
  // 01:00 into 23:00, both on the 15th, so the result is 0; 03:00 becomes 01:00 on the 16th and
  // gives 1.
  const uint64_t two_hours = 2ull * 3600 * CQZDateTime::kTicksPerSecond;
  const FILETIME later = CQZDateTime(u"12/16/2026 03:00:00.000").GetValue();
  EXPECT_EQ(0, CQZDateTime::DayDifference(evening, morning, two_hours)) << "a day starting at 02:00 holds both";
  EXPECT_EQ(1, CQZDateTime::DayDifference(evening, later, two_hours));
  EXPECT_EQ(0, CQZDateTime::DayDifference(morning, later, 0));
}

TEST(DateTime, PatternsAndAutomationDates) {
  const CQZDateTime afternoon(u"12/15/2026 13:05:00.000"), morning(u"12/15/2026 09:00:00.000");
  EXPECT_EQ(u"13:05 P", afternoon.FormatUTC(u"%H:%M %P"));
  EXPECT_EQ(u"am", morning.FormatUTC(u"%#p"));
  EXPECT_EQ(u"a/p: a p", morning.FormatUTC(u"a/p: %#P ") + afternoon.FormatUTC(u"%#P"));
  EXPECT_EQ(u"AM 100%", morning.FormatUTC(u"%p 100%%"));
  EXPECT_EQ(u"Tuesday, December 15, 2026", morning.FormatUTC(u"%#x"));
  EXPECT_EQ(u"12/15/26 09:00:00", morning.FormatUTC(u"%c"));
  EXPECT_EQ(u"", morning.FormatUTC(u""));
  std::u16string long_pattern;
  // 511 years of four digits make 2044 units. Three more give 2047, the longest result returned; a
  // fourth gives 2048 and the result is empty, not cut off.
  for (int i = 0; i < 511; ++i) long_pattern += u"%Y";
  EXPECT_EQ(2047u, morning.FormatUTC(long_pattern + u"xxx").size());
  EXPECT_EQ(u"", morning.FormatUTC(long_pattern + u"xxxx")) << "results of 2048 units or more";
  EXPECT_EQ("2026", morning.FormatUTC(std::string_view("%Y")));

  // A DATE counts days from 12/30/1899, so 0.5 is noon of that day.
  EXPECT_EQ(u"12/30/1899 12:00:00.000", CQZDateTime(0.5).Format());
  const CQZDateTime late_noon(u"12/30/1899 12:00:00.999");
  EXPECT_EQ(0.5, late_noon.GetVariantTime()) << "the milliseconds are dropped";
  CQZDateTime kept(u"12/15/2026 09:05:03.007");
  // A refused value returns false and must leave the old one in place, which the next line checks.
  EXPECT_FALSE(kept.SetVariantTime(-700000.0)) << "before 1601";
  EXPECT_EQ(u"12/15/2026 09:05:03.007", kept.Format());
}

}  // namespace

namespace {

// Every code of the run-time over the days of 2026-2028 (week numbers across year ends, leap day, both half
// days) against Python's strftime in the C locale.
TEST(DateTime, EveryRunTimeCodeAgreesWithPythonOverThreeYears) {
  // The script is passed to the shell inside double quotes, so it may contain only single ones.
  // Steps of 31 hours 13 minutes shift the hour, the minute and the weekday each time; 1096 days
  // give 843 lines, hence the minimum of 800 below.
  const char* script =
      "import datetime\n"
      "d = datetime.datetime(2026, 1, 1, 0, 7, 9)\n"
      "while d.year < 2029:\n"
      "    print(int((d - datetime.datetime(1601, 1, 1)).total_seconds()), "
      "d.strftime('%a %A %b %B %d %H %I %j %m %M %S %U %w %W %y %Y %p %x %X %%'))\n"
      "    d += datetime.timedelta(hours=31, minutes=13)\n";
  std::string command = std::string("python3 -c \"") + script + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char buf[512];
  int lines = 0, mismatches = 0;
  std::string first_mismatch;
  while (std::fgets(buf, sizeof buf, pipe)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Only the first space separates the seconds from the text, since the formatted part is full
    // of spaces itself.
    const size_t space = line.find(' ');
    const uint64_t seconds = std::strtoull(line.substr(0, space).c_str(), nullptr, 10);
    const std::string got = CQZDateTime::FromTicks(seconds * CQZDateTime::kTicksPerSecond)
                                .FormatUTC(std::string_view("%a %A %b %B %d %H %I %j %m %M %S %U %w %W %y %Y %p %x %X %%"));
    ++lines;
    if (got != line.substr(space + 1)) {
      // One example is kept for the message, while every mismatch is counted.
      if (mismatches++ == 0) first_mismatch = got + " != " + line.substr(space + 1);
    }
  }
  EXPECT_EQ(0, pclose(pipe));
  EXPECT_GT(lines, 800);
  EXPECT_EQ(0, mismatches) << first_mismatch;
}

TEST(DateTime, FlagsAndSequencesThatAreNoCodes) {
  const CQZDateTime t(u"01/05/2026 07:03:04.000");  // a Monday
  // The date makes the week numbers easy to check: the first Sunday of 2026 is January 4 and the
  // first Monday January 5, so %#U and %#W both give 1. An unknown code, or a % at the end of the
  // pattern, is copied as it stands.
  struct Case {
    const char16_t* pattern;
    const char16_t* expected;
  } cases[] = {
      {u"%#d.%#m.%#y %#H:%#M:%#S %#j %#U %#W %#w", u"5.1.26 7:3:4 5 1 1 1"},
      {u"%#I%#p %#P %P", u"7am a A"},
      {u"%#a %#B %#X", u"Mon January 07:03:04"},
      {u"%e %q %#q %T %E", u"%e %q %#q %T %E"},  // not the run-time's codes: text
      {u"50%", u"50%"},
      {u"50%#", u"50%#"},
      {u"%z %Z", u"+0000 GMT"},
      {u"%#c", u"Monday, January 05, 2026 07:03:04"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::u16string(c.expected), t.FormatUTC(c.pattern)) << qz::ToUtf8(c.pattern);
}

}  // namespace
