// The site's command classes on their own: options from option rows (the first row that names an option
// wins), the property ranges, descriptions and the exec command's process handle.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "kernel/process.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "transvyn/testing/optionrows.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <dirent.h>
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <fstream>

namespace {

using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

class SiteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    void* library = dlopen((qz::testing::BinDir() + "/../lib/QZCmd1.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto do_register = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_EQ(S_OK, do_register());
  }
  template <class T>
  qz::ComPtr<T> Make(const CLSID& clsid) {
    qz::ComPtr<T> object;
    EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &object, CLSCTX_INPROC_SERVER));
    return object;
  }
  HRESULT SetData(IUnknown* command, const Rows& rows) {
    qz::ComPtr<qz::testing::OptionRows> table;
    EXPECT_EQ(S_OK, qz::testing::OptionRows::CreateObject(&table));
    table->rows = rows;
    qz::ComPtr<IQZTelePrompterAccess> access;
    EXPECT_EQ(S_OK, command->QueryInterface(IID_IQZTelePrompterAccess, reinterpret_cast<void**>(&access)));
    return access->SetData(table.Get());
  }
  // The codes and parameters of the items logged since `from`.
  std::vector<std::pair<DWORD, std::u16string>> Logged(size_t from = 0) {
    std::vector<std::pair<DWORD, std::u16string>> out;
    const auto items = logger_.Items();
    for (size_t i = from; i < items.size(); ++i) {
      FILETIME time{};
      LONG category = 0, code = 0;
      HRESULT hr = S_OK;
      items[i]->GetInfo(&time, &category, &code, &hr);
      qz::Bstr name, value;
      items[i]->GetParam(0, name.GetAddress(), value.GetAddress());
      out.emplace_back(static_cast<DWORD>(code), value.ToU16());
    }
    return out;
  }
  qz::testing::ScopedFakeLogger logger_;
};

TEST_F(SiteCommands, RebootDelayFromOptionRows) {
  struct Case {
    Rows rows;
    HRESULT result;
    LONG delay;
    DWORD logged;  // the code of the one item logged, or 0
  } cases[] = {
      {{{u"delay", u"30s"}}, S_OK, 30, 0},
      {{{u"Other", u"1"}, {u"DELAY", u"  +12"}, {u"Delay", u"99"}}, S_OK, 12, 0},
      {{{u"Delay", u"-5"}}, E_INVALIDARG, 7, 0},
      {{{u"Delay", u"minutes"}}, S_OK, 0, 0},
      {{}, S_FALSE, 0, 0x4000303A},
  };
  for (const Case& c : cases) {
    auto reboot = Make<IQZRebootCmd>(CLSID_QZRebootCmd);
    ASSERT_EQ(S_OK, reboot->put_Delay(7));
    const size_t before = logger_.Items().size();
    EXPECT_EQ(SetData(reboot.Get(), c.rows), c.result);
    LONG delay = -1;
    EXPECT_EQ(S_OK, reboot->get_Delay(&delay));
    EXPECT_EQ(delay, c.delay);
    const auto logged = Logged(before);
    if (c.logged) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].first, c.logged);
      EXPECT_EQ(logged[0].second, u"Delay -- Defaulted to 0");
    } else {
      EXPECT_TRUE(logged.empty());
    }
  }
  auto reboot = Make<IQZRebootCmd>(CLSID_QZRebootCmd);
  EXPECT_EQ(E_INVALIDARG, reboot->put_Delay(-1));
  EXPECT_EQ(E_INVALIDARG, reboot->get_Delay(nullptr));
}

TEST_F(SiteCommands, TextOptionsOfExecStopAndClock) {
  auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
  EXPECT_EQ(S_OK, SetData(exec.Get(), {{u"x", u"y"}, {u"commandline", u"C:\\x.bat"}, {u"CommandLine", u"other"}}));
  qz::Bstr line;
  EXPECT_EQ(S_OK, exec->get_CommandLine(line.GetAddress()));
  EXPECT_EQ(line, u"C:\\x.bat");
  EXPECT_EQ(E_FAIL, SetData(exec.Get(), {{u"Command", u"z"}}));
  EXPECT_EQ(qz::testing::TakeThreadItem().code, 0xC0003048u);

  auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd);
  EXPECT_EQ(S_OK, SetData(stop.Get(), {{u"COMMANDNAME", u"QZFileReceiver_a_1"}, {u"CommandName", u"b"}}));
  qz::Bstr name;
  EXPECT_EQ(S_OK, stop->get_CommandName(name.GetAddress()));
  EXPECT_EQ(name, u"QZFileReceiver_a_1");
  const size_t before = logger_.Items().size();
  EXPECT_EQ(S_FALSE, SetData(stop.Get(), {}));
  ASSERT_EQ(Logged(before).size(), 1u);
  EXPECT_EQ(Logged(before)[0].first, 0x4000303Au);
  qz::ComPtr<IQZCommand> none;
  EXPECT_EQ(S_OK, stop->get_CommandObject(&none));
  EXPECT_EQ(none, nullptr);

  auto clock = Make<IQZClockUpdateCmd>(CLSID_QZClockUpdateCmd);
  FILETIME before_time{}, after_time{};
  clock->GetNewTime(&before_time);
  EXPECT_EQ(S_FALSE, SetData(clock.Get(), {{u"NotTime", u"1"}}));
  clock->GetNewTime(&after_time);
  EXPECT_EQ(before_time.dwLowDateTime, after_time.dwLowDateTime);
  EXPECT_EQ(S_OK, SetData(clock.Get(), {{u"time", u"38000.5"}, {u"Time", u"1"}}));
  DATE date = 0;
  EXPECT_EQ(S_OK, clock->get_Time(&date));
  EXPECT_NEAR(date, 38000.5, 1.0 / 86400);
  // Before 1601 there is no such clock time.
  EXPECT_EQ(E_INVALIDARG, SetData(clock.Get(), {{u"Time", u"-200000"}}));

  auto phone_home = Make<IQZCommand>(CLSID_QZPhoneHomeCmd);
  EXPECT_EQ(E_NOTIMPL, SetData(phone_home.Get(), {{u"a", u"b"}}));
}

TEST_F(SiteCommands, TimeZoneRangesOptionsAndDescription) {
  auto tz = Make<IQZTimeZoneCmd>(CLSID_QZTimeZoneCmd);
  struct Put {
    HRESULT (IQZTimeZoneCmd::*put)(LONG);
    LONG value;
    HRESULT result;
  } puts[] = {
      {&IQZTimeZoneCmd::put_OverallBias, 800, S_OK},      {&IQZTimeZoneCmd::put_OverallBias, -800, S_OK},
      {&IQZTimeZoneCmd::put_OverallBias, 801, E_INVALIDARG}, {&IQZTimeZoneCmd::put_OverallBias, -801, E_INVALIDARG},
      {&IQZTimeZoneCmd::put_StandardOrdinal, 0, E_INVALIDARG}, {&IQZTimeZoneCmd::put_StandardOrdinal, 5, S_OK},
      {&IQZTimeZoneCmd::put_StandardDay, 7, E_INVALIDARG}, {&IQZTimeZoneCmd::put_StandardMonth, 0, S_OK},
      {&IQZTimeZoneCmd::put_StandardMonth, 12, S_OK},      {&IQZTimeZoneCmd::put_StandardMonth, 13, E_INVALIDARG},
      {&IQZTimeZoneCmd::put_DaylightBias, 121, E_INVALIDARG},
  };
  for (const Put& p : puts) {
    EXPECT_EQ((tz.Get()->*p.put)(p.value), p.result) << p.value;
  }
  LONG bias = 0;
  EXPECT_EQ(S_OK, tz->get_OverallBias(&bias));
  EXPECT_EQ(bias, -800);
  EXPECT_EQ(S_OK, tz->put_StandardNameOfZone(qz::Bstr(std::u16string(31, u'n'))));
  EXPECT_EQ(E_INVALIDARG, tz->put_StandardNameOfZone(qz::Bstr(std::u16string(32, u'n'))));
  qz::Bstr name;
  EXPECT_EQ(S_OK, tz->get_StandardNameOfZone(name.GetAddress()));
  EXPECT_EQ(name.ToU16(), std::u16string(31, u'n'));
  EXPECT_EQ(S_OK, tz->put_StandardTime(1.5));
  DATE time = 0;
  EXPECT_EQ(S_OK, tz->get_StandardTime(&time));
  EXPECT_NEAR(time - std::floor(time), 0.5, 1e-9);

  auto fresh = Make<IQZTimeZoneCmd>(CLSID_QZTimeZoneCmd);
  const size_t before = logger_.Items().size();
  EXPECT_EQ(E_FAIL, SetData(fresh.Get(), {{u"overallbias", u"-60"}}));
  const auto logged = Logged(before);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, 0x8000303Bu);
  EXPECT_EQ(logged[0].second,
            u"StandardNameOfZone; StandardBias; StandardOrdinal; StandardDay; StandardMonth; StandardTime; "
            u"DaylightNameOfZone; DaylightBias; DaylightOrdinal; DaylightDay; DaylightMonth; DaylightTime");
  EXPECT_EQ(S_OK, fresh->get_OverallBias(&bias));
  EXPECT_EQ(bias, -60);
  EXPECT_EQ(E_INVALIDARG, SetData(fresh.Get(), {{u"StandardOrdinal", u"9"}}));

  qz::ComPtr<IQZObjectDescription> description;
  ASSERT_EQ(S_OK, fresh->QueryInterface(IID_IQZObjectDescription, reinterpret_cast<void**>(&description)));
  qz::Bstr text;
  EXPECT_EQ(S_OK, description->GetDescription(text.GetAddress()));
  EXPECT_TRUE(text.View().starts_with(u"QZTimeZoneCmd[")) << qz::ToUtf8(text.View());
  EXPECT_TRUE(text.View().ends_with(u"]:Bias: -60"));
  qz::ComPtr<IUnknown> aggregate;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_QZTimeZoneCmd, tz.Get(), CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void**>(&aggregate)));
}

// A time-zone record as a head end sends it, field by field: the header, then Bias, the standard name and
// rule, StandardBias, the daylight name and rule, DaylightBias. A rule is (month, weekday, occurrence).
std::vector<uint8_t> TimeZoneForm(LONG bias, std::array<WORD, 3> standard, std::array<WORD, 3> daylight) {
  std::vector<uint8_t> bytes = {0x55, 0xAA, 0x01, 0x00};
  auto u16 = [&](WORD v) { bytes.push_back(static_cast<uint8_t>(v)); bytes.push_back(static_cast<uint8_t>(v >> 8)); };
  auto i32 = [&](LONG v) { u16(static_cast<WORD>(v)); u16(static_cast<WORD>(static_cast<uint32_t>(v) >> 16)); };
  auto name = [&](std::u16string_view text) {
    for (size_t i = 0; i < 32; ++i) u16(i < text.size() ? text[i] : 0);
  };
  auto rule = [&](const std::array<WORD, 3>& r) {
    for (WORD w : {WORD{0}, r[0], r[1], r[2], WORD{2}, WORD{0}, WORD{0}, WORD{0}}) u16(w);
  };
  i32(bias);
  name(u"Standard");
  rule(standard);
  i32(0);
  name(u"Daylight");
  rule(daylight);
  i32(daylight[0] == 0 ? 0 : -60);
  return bytes;
}

TEST_F(SiteCommands, TimeZoneLoadTakesAZoneWithoutDaylightSaving) {
  struct Case {
    const char* what;
    std::array<WORD, 3> standard, daylight;
    HRESULT expected;
  } cases[] = {
      {"no daylight saving: month 0, occurrence 0", {0, 0, 0}, {0, 0, 0}, S_OK},
      {"yearly changes", {10, 0, 5}, {4, 0, 1}, S_OK},
      {"occurrence 0 in a month", {10, 0, 0}, {4, 0, 1}, E_INVALIDARG},
      {"daylight occurrence 0 in a month", {0, 0, 0}, {3, 0, 0}, E_INVALIDARG},
      {"occurrence 6 without a month", {0, 0, 6}, {0, 0, 0}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> form = TimeZoneForm(-330, c.standard, c.daylight);
    ASSERT_EQ(176u, form.size());
    qz::ComPtr<IStream> in;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &in));
    ASSERT_EQ(S_OK, in->Write(form.data(), static_cast<ULONG>(form.size()), nullptr));
    ASSERT_EQ(S_OK, in->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    auto tz = Make<IPersistStream>(CLSID_QZTimeZoneCmd);
    EXPECT_EQ(c.expected, tz->Load(in.Get()));
    if (c.expected != S_OK) continue;
    // What was taken is kept as sent.
    qz::ComPtr<IStream> out;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &out));
    ASSERT_EQ(S_OK, tz->Save(out.Get(), TRUE));
    STATSTG stat{};
    ASSERT_EQ(S_OK, out->Stat(&stat, STATFLAG_NONAME));
    std::vector<uint8_t> saved(static_cast<size_t>(stat.cbSize.QuadPart));
    ASSERT_EQ(S_OK, out->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, out->Read(saved.data(), static_cast<ULONG>(saved.size()), nullptr));
    EXPECT_EQ(form, saved);
  }
}

// Children of this process that have ended and that nobody reaped.
int Zombies() {
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
        parent == getpid()) {
      ++count;
    }
  }
  closedir(proc);
  return count;
}

// A refused exec says in its record why, and which setting allows a program, without -v: the program, the
// argument count, the reason and ExecAllow's key, name and type (never the arguments).
TEST_F(SiteCommands, ARefusedExecSaysWhyAndWhichSettingAllowsIt) {
  const std::string recorder = qz::testing::BinDir() + "/cmdchannel_argv_recorder";
  struct Case {
    const char* what;
    bool allow_set;
    const char16_t* line;
    const char16_t* program;
    LONG arguments;
    const char16_t* reason;
  };
  const Case cases[] = {
      {"no ExecAllow at all", false, u"/usr/bin/touch secret-argument", u"/usr/bin/touch", 1,
       u"ExecAllow is not set: no program may run"},
      {"a path not listed", true, u"/usr/bin/touch secret-argument", u"/usr/bin/touch", 1,
       u"the program is not listed in ExecAllow"},
      {"a bare name not listed", true, u"touch a b", u"touch", 2, u"no program of that name is listed in ExecAllow"},
      {"a path that leads nowhere", true, u"/no/such/program", u"/no/such/program", 0, u"no such program"},
      {"an empty line", true, u"", u"", 0, u"the command line names no program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::testing::LoadRegistry(c.allow_set ? "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                                            "\"ExecAllow\"=" + qz::testing::MultiSz({recorder}) + "\n"
                                          : "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n");
    auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
    ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(std::u16string_view(c.line))));
    ASSERT_EQ(E_ACCESSDENIED, exec->Run());
    const qz::testing::ItemRecord refusal = qz::testing::TakeThreadItem();
    EXPECT_EQ(refusal.code, 0xC00030B0u);
    EXPECT_EQ(refusal.Param(u"Program"), c.program);
    EXPECT_EQ(refusal.Param(u"Arguments"), qz::ToUtf16(std::to_string(c.arguments)));
    EXPECT_EQ(refusal.Param(u"Reason"), c.reason);
    EXPECT_EQ(refusal.Param(u"Key"), u"HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx");
    EXPECT_EQ(refusal.Param(u"Value"), u"ExecAllow");
    EXPECT_EQ(refusal.Param(u"Type"), u"REG_MULTI_SZ");
  }
}

TEST_F(SiteCommands, ExecProcessHandleIsWaitedForAndLeavesNoZombie) {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n"
                            "\"ExecAllow\"=hex(7):" + [] {
                              std::string out;
                              char hex[8];
                              for (char16_t c : qz::ToUtf16(qz::testing::BinDir() + "/cmdchannel_argv_recorder") +
                                                    u'\0') {
                                std::snprintf(hex, sizeof hex, "%02x,%02x,", c & 0xFF, c >> 8);
                                out += hex;
                              }
                              return out + "00,00";
                            }() + "\n");
  auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd);
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), exec->WaitForProcess(0));
  ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(u"cmdchannel_argv_recorder x")));
  ASSERT_EQ(S_OK, exec->Run());
  EXPECT_EQ(S_OK, exec->WaitForProcess(-1));
  EXPECT_EQ(S_OK, exec->WaitForProcess(0));
  // A second run whose process nobody waits for: dropping the handle leaves nothing behind.
  ASSERT_EQ(S_OK, exec->Run());
  ASSERT_EQ(S_OK, exec->put_CommandLine(qz::Bstr(u"")));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), exec->WaitForProcess(0));
  EXPECT_TRUE(qz::testing::WaitUntil([] { return Zombies() == 0; }, std::chrono::seconds(10)));
}

}  // namespace
