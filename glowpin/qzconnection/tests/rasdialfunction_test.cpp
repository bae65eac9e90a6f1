// The dial progress callback: every state the layer's thread reports becomes one category-6 item with the
// table's code, HRESULT and parameters, and the outcomes signal "conn_state" (every error does, whatever the
// state, so Connect never waits out a failed dial).
#include "rasfixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace qzconntest {
namespace {

std::u16string ErrorText(DWORD error) {
  char16_t text[128] = {};
  EXPECT_EQ(0u, RasGetErrorStringW(error, text, 128));
  return text;
}

using RasDialFunctionTest = RasConnectionTest;

TEST_F(RasDialFunctionTest, EachStateIsLoggedAndTheOutcomesSignal) {
  using Params = std::vector<std::pair<std::u16string, std::u16string>>;
  struct Row {
    std::u16string state;  // as the number's States give it
    DWORD code;
    HRESULT hr;
    Params params;
    bool signal;
  };
  const std::u16string busy = ErrorText(676), no_answer = ErrorText(678), no_tone = ErrorText(680);
  const Row rows[] = {
      {u"0", 0x40046200, 0, {}, false},
      {u"0:676", 0xC004621F, 0, {{u"ERRORCODE", u"676"}, {u"ERRORTEXT", busy}}, true},
      {u"0:999", 0xC004621F, 0, {{u"ERRORCODE", u"999"}, {u"ERRORTEXT", u"Unable to get error information"}}, true},
      {u"1", 0x40046201, 0, {}, false},
      {u"1:678", 0xC0046220, 0, {{u"ERRORCODE", u"678"}, {u"ERRORTEXT", no_answer}}, true},
      {u"2", 0x40046202, 0, {{u"DEVICETYPE", u"MODEM"}, {u"DEVICENAME", u"Test Modem"}}, false},
      {u"2:676", 0x80046222, 0, {{u"ERRORCODE", u"676"}, {u"ERRORTEXT", busy}}, true},
      {u"3", 0x40046203, 0, {{u"DEVICETYPE", u"MODEM"}, {u"DEVICENAME", u"Test Modem"}}, false},
      {u"3:680", 0x40046203, 0, {{u"ERRORCODE", u"680"}, {u"ERRORTEXT", no_tone}}, true},
      {u"4", 0x40046204, 0, {}, false},
      {u"5", 0x40046205, 0, {}, false},
      {u"6", 0x40046206, 0, {{u"Error Text", u"No Error"}}, false},
      {u"6:691", 0x40046206, 691, {{u"Error Text", ErrorText(691)}}, true},
      {u"7", 0x40046207, 0, {}, false},
      {u"14", 0x4004620E, 0, {}, false},
      {u"18", 0x40046212, 0, {{u"IP", u"Unknown"}}, false},
      {u"23", 0x40046217, 0, {}, false},
      {u"0x1000", 0x40046218, 0, {}, false},
      {u"0x1003:718", 0x4004621B, 718, {}, true},
      {u"0x2000", 0x4004621C, 0, {}, true},
      {u"0x2001", 0x4004621D, 0, {}, true},
      {u"0x1004", 0x4004621E, 0, {{u"RASCS", u"4100"}}, false},
  };
  RASENTRYA entry{};
  entry.dwSize = sizeof(entry);
  std::strcpy(entry.szLocalPhoneNumber, "5551000");
  std::strcpy(entry.szDeviceType, "MODEM");
  std::strcpy(entry.szDeviceName, "Test Modem");
  ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Office", &entry, sizeof(entry), nullptr, 0));

  size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.state.begin(), row.state.end()));
    qz::ras::testing::SetNumber(kNumber, {.states = {row.state}, .step_ms = 0});
    RASDIALPARAMSA params{};
    params.dwSize = sizeof(params);
    std::strcpy(params.szEntryName, "Office");
    HRASCONN line = nullptr;
    ASSERT_EQ(0u, RasDialA(nullptr, nullptr, &params, 1, reinterpret_cast<LPVOID>(&RasDialFunction), &line));
    qz::ras::testing::WaitForOwnWalks();

    const auto items = Items();
    ASSERT_EQ(seen + 1, items.size());
    const auto& item = items[seen++];
    EXPECT_EQ(row.code, item.code);
    EXPECT_EQ(6, item.category);
    EXPECT_EQ(row.hr, item.hr);
    EXPECT_EQ(row.params, item.params);
    ASSERT_EQ(1u, item.contexts.size());
    EXPECT_EQ(CLSID_QZRASConnection, item.contexts[0].clsid);
    EXPECT_EQ(IID_NULL, item.contexts[0].iid);
    EXPECT_EQ(u"RasDialFunction", item.contexts[0].function);
    EXPECT_EQ(row.signal, StateEventSet());
    qz::ras::testing::HangUpOwnLines();
  }
}

TEST_F(RasDialFunctionTest, AnotherMessageLogsAndSignalsNothing) {
  RasDialFunction(reinterpret_cast<HRASCONN>(uintptr_t{1}), 0x0400, RASCS_Connected, 0, 0);
  RasDialFunction(nullptr, 0, RASCS_OpenPort, 676, 0);
  EXPECT_TRUE(Items().empty());
  EXPECT_FALSE(StateEventSet());
}

}  // namespace
}  // namespace qzconntest
