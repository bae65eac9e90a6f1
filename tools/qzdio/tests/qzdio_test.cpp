// qzdio as an operator runs it: watching the boards' lines change (driven from this process, and an input
// following its output through the wiring), and the answers to bad input.
#include "dio/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void AddBoard(const char16_t* name, std::vector<std::u16string> wiring = {}) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                      (std::u16string(qz::dio::kBoardsKey) + u"\\" + name).c_str(), KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"Kind", u"SeaIO");
  qz::RegWriteDword(key.Get(), u"Ports", 2);
  if (!wiring.empty()) qz::RegWriteMultiString(key.Get(), u"Wiring", wiring);
}

TEST(QzdioWatch, PrintsEveryChangeUntilInterrupted) {
  AddBoard(u"relays");
  AddBoard(u"card", {u"3>1@20"});
  ASSERT_TRUE(qz::dio::SetLevel(u"relays", 5, 1));
  qz::testing::TerminalProgram watch("qzdio", {"watch"});
  ASSERT_TRUE(watch.Started());
  // The first look names the lines already on, and only those.
  ASSERT_TRUE(watch.WaitForText("relays 5 1\r\n", 30000)) << watch.screen();
  EXPECT_EQ(std::string::npos, watch.screen().find("relays 3")) << watch.screen();
  EXPECT_EQ(std::string::npos, watch.screen().find("card ")) << watch.screen();

  // Lines driven here show up there, off as well as on.
  ASSERT_TRUE(qz::dio::SetLevel(u"relays", 3, 1));
  EXPECT_TRUE(watch.WaitForText("relays 3 1\r\n", 30000)) << watch.screen();
  ASSERT_TRUE(qz::dio::SetLevel(u"relays", 5, 0));
  EXPECT_TRUE(watch.WaitForText("relays 5 0\r\n", 30000)) << watch.screen();
  // The wired input follows its output on the watcher's clock.
  ASSERT_TRUE(qz::dio::SetLevel(u"card", 3, 1));
  EXPECT_TRUE(watch.WaitForText("card 3 1\r\n", 30000)) << watch.screen();
  EXPECT_TRUE(watch.WaitForText("card 1 1\r\n", 30000)) << watch.screen();

  watch.Type("\x03");
  EXPECT_EQ(128 + 2, watch.WaitForExit(30000)) << watch.screen();
  // Each change was printed once.
  const std::string& screen = watch.screen();
  EXPECT_EQ(screen.find("relays 3 1"), screen.rfind("relays 3 1")) << screen;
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
