// qzdio as an operator runs it: watching the boards' lines change (driven from this process, and an input
// following its output through the wiring), each with its time, bit and pins, and the answers to bad input.
#include "base/clock.h"
#include "com/timeconv.h"
#include "dio/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

void AddBoard(const char16_t* name, std::vector<std::u16string> wiring = {}, const char16_t* kind = u"SeaIO",
              DWORD card = 0) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                      (std::u16string(qz::dio::kBoardsKey) + u"\\" + name).c_str(), KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"Kind", kind);
  if (std::u16string(kind) == u"SeaIO") {
    qz::RegWriteDword(key.Get(), u"Ports", 2);
    qz::RegWriteDword(key.Get(), u"Card Number", card);
  } else {
    qz::RegWriteString(key.Get(), u"Device Name", u"SeaLevel10");
    qz::RegWriteMultiString(key.Get(), u"Port Ranges", {u"0x300/8"});
  }
  if (!wiring.empty()) qz::RegWriteMultiString(key.Get(), u"Wiring", wiring);
}

// A site's I/O device and its pin map (pin -> the card's bit).
void AddDevice(const char16_t* name, const char16_t* clsid, std::vector<std::pair<std::u16string, DWORD>> values,
               std::vector<std::pair<std::u16string, DWORD>> pins) {
  const std::u16string path = std::u16string(u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\") + name;
  qz::ScopedRegKey key, map;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"CLSID", clsid);
  for (const auto& [value, data] : values) qz::RegWriteDword(key.Get(), value.c_str(), data);
  ASSERT_EQ(ERROR_SUCCESS, map.Create(HKEY_LOCAL_MACHINE, (path + u"\\PinMap").c_str(), KEY_ALL_ACCESS));
  for (const auto& [pin, bit] : pins) qz::RegWriteDword(map.Get(), pin.c_str(), bit);
}

// The time a watch line (ending in `rest`) starts with, as FILETIME ticks of the local time it reads;
// nullopt when no such line or no time leads it.
std::optional<uint64_t> LineTime(const std::string& screen, const std::string& rest) {
  const size_t at = screen.find(rest);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = screen.rfind('\n', at) == std::string::npos ? 0 : screen.rfind('\n', at) + 1;
  SYSTEMTIME st{};
  unsigned y, mo, d, h, mi, sec, ms;
  if (std::sscanf(screen.c_str() + start, "%4u-%2u-%2u %2u:%2u:%2u.%3u ", &y, &mo, &d, &h, &mi, &sec, &ms) != 7 ||
      start + 23 != at)
    return std::nullopt;
  st = {static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
        static_cast<WORD>(mi), static_cast<WORD>(sec), static_cast<WORD>(ms)};
  FILETIME local{}, utc{};
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return std::nullopt;
  return qz::FileTimeToTicks(utc);
}

TEST(QzdioWatch, PrintsEveryChangeWithItsTimeBitAndPinUntilInterrupted) {
  // A zone with a half-hour offset: the times are the site's, not UTC.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  AddBoard(u"relays", {}, u"SeaIO", 7);
  AddBoard(u"card", {u"3>1@20"});
  AddBoard(u"ports", {u"11>1@500"}, u"PortIO");
  // The relay card's pins 6 and 9 both name its bit 5; the port card's pin 4 is bit 3 of each port.
  AddDevice(u"Relays", u"{DABAC461-1998-11D1-B9E5-00805FCD9693}", {{u"CardNumber", 7}}, {{u"6", 5}, {u"9", 5}});
  AddDevice(u"PortIO", u"{DABAC464-1998-11D1-B9E5-00805FCD9693}", {{u"InputPort", 0}, {u"OutputPort", 2}},
            {{u"4", 3}, {u"2", 1}});
  const uint64_t before = qz::WallTicks() / 10000 * 10000;
  ASSERT_TRUE(qz::dio::SetLevel(u"relays", 5, 1));
  qz::testing::TerminalProgram watch("qzdio", {"watch"});
  ASSERT_TRUE(watch.Started());
  // The first look names the lines already on, and only those, with the time each went on.
  ASSERT_TRUE(watch.WaitForText(" relays bit 5 pin 6/9 1\r\n", 30000)) << watch.screen();
  const auto on = LineTime(watch.screen(), " relays bit 5 pin 6/9 1\r\n");
  ASSERT_TRUE(on) << watch.screen();
  EXPECT_LE(before, *on) << watch.screen();
  EXPECT_LE(*on, qz::WallTicks()) << watch.screen();
  EXPECT_EQ(std::string::npos, watch.screen().find("relays bit 3")) << watch.screen();
  EXPECT_EQ(std::string::npos, watch.screen().find("card ")) << watch.screen();

  // Lines driven here show up there, off as well as on; a bit no pin names says so.
  ASSERT_TRUE(qz::dio::SetLevel(u"relays", 3, 1));
  EXPECT_TRUE(watch.WaitForText(" relays bit 3 pin - 1\r\n", 30000)) << watch.screen();
  ASSERT_TRUE(qz::dio::SetLevel(u"relays", 5, 0));
  EXPECT_TRUE(watch.WaitForText(" relays bit 5 pin 6/9 0\r\n", 30000)) << watch.screen();
  // The wired input follows its output, and its line carries the moment it followed, not when it was seen.
  ASSERT_TRUE(qz::dio::SetLevel(u"card", 3, 1));
  EXPECT_TRUE(watch.WaitForText(" card bit 3 pin - 1\r\n", 30000)) << watch.screen();
  EXPECT_TRUE(watch.WaitForText(" card bit 1 pin - 1\r\n", 30000)) << watch.screen();
  const auto out = LineTime(watch.screen(), " card bit 3 pin - 1\r\n");
  const auto in = LineTime(watch.screen(), " card bit 1 pin - 1\r\n");
  ASSERT_TRUE(out && in) << watch.screen();
  EXPECT_EQ(*out + 20 * 10000, *in) << watch.screen();
  // A port-I/O card's pin is its input port's bit and its output port's (8 + bit) on the board.
  ASSERT_TRUE(qz::dio::SetLevel(u"ports", 11, 1));
  EXPECT_TRUE(watch.WaitForText(" ports bit 11 pin 4 1\r\n", 30000)) << watch.screen();
  EXPECT_TRUE(watch.WaitForText(" ports bit 1 pin 2 1\r\n", 30000)) << watch.screen();

  watch.Type("\x03");
  EXPECT_EQ(128 + 2, watch.WaitForExit(30000)) << watch.screen();
  // Each change was printed once.
  const std::string& screen = watch.screen();
  EXPECT_EQ(screen.find("relays bit 3 pin - 1"), screen.rfind("relays bit 3 pin - 1")) << screen;
}

// The list is one line a board: a kind whose text holds a line break cannot pass for a board of its own.
TEST(QzdioCommands, ListShowsEachBoardOnItsOwnLine) {
  AddBoard(u"relays");
  AddBoard(u"ports", {}, u"PortIO\nfake SeaIO\x1b[2J");
  const auto r = qz::testing::RunProgram("qzdio", {"list"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("ports PortIO\\nfake SeaIO\\x1b[2J\nrelays SeaIO\n", r.output);
}

TEST(QzdioCommands, BadInputIsRefused) {
  AddBoard(u"relays");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const std::string usage = "usage: qzdio list | get BOARD BIT | set BOARD BIT 0|1 | watch\n";
  const Case cases[] = {
      {{"get", "nosuch", "1"}, 1, "qzdio: no board nosuch\n"},
      {{"set", "nosuch", "1", "1"}, 1, "qzdio: no board nosuch\n"},
      {{"get", "relays", "256"}, 2, usage},
      {{"get", "relays", "-1"}, 2, usage},
      {{"get", "relays", "3x"}, 2, usage},
      {{"set", "relays", "1", "2"}, 2, usage},
      {{"set", "relays", "1"}, 2, usage},
      {{"watch", "relays"}, 2, usage},
      {{"frob"}, 2, usage},
      {{}, 2, usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = qz::testing::RunProgram("qzdio", c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.output, r.output);
  }
  // Nothing was driven by the refused commands.
  EXPECT_EQ(0, qz::dio::GetLevel(u"relays", 1));
}

}  // namespace
