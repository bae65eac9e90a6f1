// The registry and platform commands on their own: option rows (the last row that names an option wins),
// the key split, the registry operations inside the allowed root and their guards, and the persisted form.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "registry/headend.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/itemreader.h"
#include "transvyn/testing/optionrows.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <dlfcn.h>

#include <optional>

namespace {

using Rows = std::vector<std::pair<std::u16string, std::u16string>>;
constexpr DWORD kKeyNotAllowed = 0xC00030B1;  // the refusal "Registry key not allowed"
constexpr char16_t kBase[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Cmd2";

class SiteCommands2 : public ::testing::Test {
 protected:
  void SetUp() override {
    void* library = dlopen((qz::testing::BinDir() + "/../lib/QZCmd2.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto do_register = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_EQ(S_OK, do_register());
    qz::ScopedRegKey cmdrx;
    ASSERT_EQ(ERROR_SUCCESS,
              cmdrx.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteMultiString(cmdrx.Get(), u"RegistryCommandRoots",
                                                     {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"}));
  }
  qz::ComPtr<IQZRegistryCmd> Registry() {
    qz::ComPtr<IQZRegistryCmd> command;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZRegistryCmd, &command, CLSCTX_INPROC_SERVER));
    return command;
  }
  // Runs one command of these rows: it succeeds, or (code not 0) fails with an item of that code.
  void RunStep(const Rows& rows, DWORD code) {
    auto command = Registry();
    ASSERT_EQ(S_OK, SetData(command.Get(), rows));
    const HRESULT hr = command->Run();
    if (code) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(qz::testing::TakeThreadItem().code, code);
    } else {
      EXPECT_EQ(hr, S_OK);
    }
  }
  HRESULT SetData(IUnknown* command, const Rows& rows) {
    qz::ComPtr<qz::testing::OptionRows> table;
    EXPECT_EQ(S_OK, qz::testing::OptionRows::CreateObject(&table));
    table->rows = rows;
    qz::ComPtr<IQZTelePrompterAccess> access;
    EXPECT_EQ(S_OK, command->QueryInterface(IID_IQZTelePrompterAccess, reinterpret_cast<void**>(&access)));
    return access->SetData(table.Get());
  }
  static std::u16string Param(const qz::testing::ItemRecord& item, std::u16string_view name) {
    for (const auto& [n, v] : item.params) {
      if (n == name) return v;
    }
    return u"<none>";
  }
};

TEST_F(SiteCommands2, RegistryOptionRows) {
  const std::u16string key = std::u16string(kBase) + u"\\Rows";
  struct Case {
    Rows rows;
    HRESULT result;
    DWORD code;
    std::u16string param_name, param_value;
  } cases[] = {
      {{{u"registrycommand", u"rc_deletevalue"}, {u"KEY", key}, {u"value", u"V"}}, S_OK, 0, u"", u""},
      {{{u"RegistryCommand", u"RC_DeleteValue"}, {u"Key", key}}, E_FAIL, 0xC000306A, u"Param Name(s)", u"Value"},
      {{{u"RegistryCommand", u"RC_SetStringValue"}, {u"Key", key}, {u"Value", u"V"}, {u"StringData", u"s"},
        {u"AllowCreateValue", u"TRUE"}, {u"AllowChangeType", u"FALSE"}},
       E_FAIL, 0xC000306A, u"Param Name(s)", u"AllowCreateKey"},
      {{{u"RegistryCommand", u"RC_CreateKey"}, {u"AllowCreateKey", u"yes"}}, E_FAIL, 0xC0003069, u"Value", u"yes"},
      {{{u"Key", key}}, E_FAIL, 0xC0003048, u"Param Name(s)", u"RegistryCommand"},
      {{{u"RegistryCommand", u"RC_Bogus"}}, E_FAIL, 0xC0003066, u"Command Type", u"RC_Bogus"},
  };
  for (const Case& c : cases) {
    auto command = Registry();
    EXPECT_EQ(SetData(command.Get(), c.rows), c.result);
    if (c.code) {
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(item.code, c.code);
      EXPECT_EQ(Param(item, c.param_name), c.param_value);
    }
  }
  // The last of two Key rows is used, and the rows reset what the properties set before.
  auto command = Registry();
  ASSERT_EQ(S_OK, command->put_DWORDData(9));
  EXPECT_EQ(S_OK, SetData(command.Get(), {{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", u"first"}, {u"Key", key}}));
  qz::Bstr stored;
  EXPECT_EQ(S_OK, command->get_Key(stored.GetAddress()));
  EXPECT_EQ(stored.ToU16(), key);
  LONG data = 0;
  EXPECT_EQ(S_OK, command->get_DWORDData(&data));
  EXPECT_EQ(data, 0);
  EXPECT_EQ(E_INVALIDARG, command->put_RegistryCommand(RC_MAX));
  EXPECT_EQ(E_INVALIDARG, command->put_RegistryCommand(RC_MIN));
  EXPECT_EQ(E_INVALIDARG, command->put_AllowCreateKey(1));
}

TEST_F(SiteCommands2, RegistryOperationsInsideTheRoot) {
  const std::u16string key = std::u16string(kBase) + u"\\Ops";
  struct Step {
    Rows rows;
    DWORD code;  // 0: Run succeeds
  } steps[] = {
      {{{u"RegistryCommand", u"RC_SetDWORDValue"}, {u"Key", key}, {u"Value", u"N"}, {u"DWORDData", u"-1"},
        {u"AllowCreateKey", u"FALSE"}, {u"AllowChangeType", u"TRUE"}},
       0xC000306B},
      {{{u"RegistryCommand", u"RC_SetDWORDValue"}, {u"Key", key}, {u"Value", u"N"}, {u"DWORDData", u"-1"},
        {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"TRUE"}},
       0},
      {{{u"RegistryCommand", u"RC_SetDWORDValue"}, {u"Key", key}, {u"Value", u"M"}, {u"DWORDData", u"42abc"},
        {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"TRUE"}},
       0},
      // Out of range: clamped as _wtol clamps.
      {{{u"RegistryCommand", u"RC_SetDWORDValue"}, {u"Key", key}, {u"Value", u"Big"}, {u"DWORDData", u"3000000000"},
        {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"TRUE"}},
       0},
      {{{u"RegistryCommand", u"RC_SetDWORDValue"}, {u"Key", key}, {u"Value", u"Small"}, {u"DWORDData", u"-3000000000"},
        {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"TRUE"}},
       0},
      {{{u"RegistryCommand", u"RC_SetStringValue"}, {u"Key", key}, {u"Value", u"S"}, {u"StringData", u"x"},
        {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"TRUE"}, {u"AllowCreateValue", u"FALSE"}},
       0xC0003072},
      {{{u"RegistryCommand", u"RC_SetStringValue"}, {u"Key", key}, {u"Value", u"N"}, {u"StringData", u"x"},
        {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"FALSE"}},
       0xC000306C},
      {{{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", key + u"\\A\\B\\C"}}, 0},
      {{{u"RegistryCommand", u"RC_DeleteKey"}, {u"Key", key + u"\\A"}}, 0xC0001032},
      {{{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", u"hkey_local_machine\\SOFTWARE\\Ventry Networks\\x"}},
       0xC0003067},
      {{{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", u"HKEY_LOCAL_MACHINE"}}, 0xC00030B1},
  };
  for (const Step& step : steps) RunStep(step.rows, step.code);
  // The keys are the command's too: the site's readers do not find them, the operators' view does.
  qz::ScopedRegKey made;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, made.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Cmd2\\Ops"));
  ASSERT_EQ(ERROR_SUCCESS, made.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Cmd2\\Ops", KEY_READ));
  // Stored as the command's values: the site's components read neither (registry/headend.h).
  for (const auto& [name, data] : {std::pair{u"N", std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}},
                                   std::pair{u"M", std::vector<BYTE>{42, 0, 0, 0}},
                                   std::pair{u"Big", std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0x7F}},
                                   std::pair{u"Small", std::vector<BYTE>{0, 0, 0, 0x80}}}) {
    qz::RegStoredValue stored;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegQueryStoredValue(made.Get(), name, &stored));
    EXPECT_EQ(stored.data, data);
    EXPECT_EQ(stored.origin, qz::RegOrigin::kCommandSet);
    DWORD read = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(made.Get(), name, &read));
  }
  qz::ScopedRegKey deep;
  EXPECT_EQ(ERROR_SUCCESS, deep.OpenStored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Cmd2\\Ops\\A\\B\\C",
                                           KEY_READ));

  // All eight persisted fields survive a save and load; a fresh command refuses to run.
  auto sent = Registry();
  ASSERT_EQ(S_OK, SetData(sent.Get(), steps[1].rows));
  qz::ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  qz::ComPtr<IPersistStream> persist;
  ASSERT_EQ(S_OK, sent->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
  ASSERT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qz::ComPtr<IQZRegistryCmd> loaded;
  ASSERT_EQ(S_OK, OleLoadFromStream(stream.Get(), IID_IQZRegistryCmd, reinterpret_cast<void**>(&loaded)));
  LONG data = 0;
  EXPECT_EQ(S_OK, loaded->get_DWORDData(&data));
  EXPECT_EQ(data, -1);
  VARIANT_BOOL change = VARIANT_FALSE;
  EXPECT_EQ(S_OK, loaded->get_AllowChangeType(&change));
  EXPECT_EQ(change, VARIANT_TRUE);
  EXPECT_TRUE(FAILED(Registry()->Run()));
  EXPECT_EQ(qz::testing::TakeThreadItem().code, 0xC0003066u);
}

// A registry command takes the roots as they stand when it runs, not as they were when a change was last heard
// of: right after the roots were taken away, narrowed, named again or emptied, or their key went and came back,
// the next command is refused or runs as the setting now says.
TEST_F(SiteCommands2, TheRootsAreTheSettingAsItStandsWhenTheCommandRuns) {
  constexpr DWORD kRootsMissing = 0xC00030B2;
  constexpr char16_t kCmdRx[] = u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx";
  const std::u16string ventry = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks";
  const Rows create = {{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", std::u16string(kBase) + u"\\Roots"}};
  RunStep(create, 0);  // the roots of the set-up, now kept
  const struct Step {
    const char* what;
    bool key_gone;                                     // the CmdRx key is deleted, roots and all
    std::optional<std::vector<std::u16string>> roots;  // else written; none: the value is removed
    DWORD code;                                        // 0: Run succeeds
  } steps[] = {
      {"taken away", false, std::nullopt, kRootsMissing},
      {"named again", false, std::vector{ventry}, 0},
      {"narrowed to another key", false, std::vector{ventry + u"\\Transvyn"}, kKeyNotAllowed},
      {"widened again", false, std::vector{ventry + u"\\Transvyn", ventry}, 0},
      {"an empty entry only", false, std::vector<std::u16string>{u""}, kRootsMissing},
      {"named once more", false, std::vector{ventry}, 0},
      {"their key deleted", true, std::nullopt, kRootsMissing},
      {"their key made again, with them", false, std::vector{ventry}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.key_gone) {
      ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCmdRx));
    } else {
      qz::ScopedRegKey cmdrx;
      ASSERT_EQ(ERROR_SUCCESS, cmdrx.Create(HKEY_LOCAL_MACHINE, kCmdRx, KEY_ALL_ACCESS));
      if (step.roots) {
        ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteMultiString(cmdrx.Get(), u"RegistryCommandRoots", *step.roots));
      } else {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(cmdrx.Get(), u"RegistryCommandRoots"));
      }
    }
    RunStep(create, step.code);
  }
}

// A key the command makes stays its own: the site's enumeration of the version collector's key lists the
// site's sinks only, the command deletes no key of the site's, and no name holding a control character is made.
TEST_F(SiteCommands2, KeysTheCommandMakesStayItsOwn) {
  const std::u16string versions = u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Datasinks\\Versions";
  const std::u16string full = u"HKEY_LOCAL_MACHINE\\" + versions;
  {
    qz::ScopedRegKey site;
    ASSERT_EQ(ERROR_SUCCESS, site.Create(HKEY_LOCAL_MACHINE, (versions + u"\\Halvora").c_str(), KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(site.Get(), u"PATHNAME", u"/opt/ventry/halvora"));
    ASSERT_EQ(ERROR_SUCCESS, site.Create(HKEY_LOCAL_MACHINE, (versions + u"\\SiteEmpty").c_str(), KEY_ALL_ACCESS));
  }
  const Rows set_value = {{u"RegistryCommand", u"RC_SetStringValue"}, {u"Key", full + u"\\Zz"}, {u"StringData", u"x"},
                          {u"AllowCreateKey", u"TRUE"}, {u"AllowChangeType", u"TRUE"}};
  auto with_value = [&](const char16_t* value) {
    Rows rows = set_value;
    rows.push_back({u"Value", value});
    return rows;
  };
  const struct Step {
    Rows rows;
    DWORD code;  // 0: Run succeeds
  } steps[] = {
      {{{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", full + u"\\Zz"}}, 0},
      {{{u"RegistryCommand", u"RC_DeleteKey"}, {u"Key", full + u"\\SiteEmpty"}}, kKeyNotAllowed},
      {{{u"RegistryCommand", u"RC_DeleteKey"}, {u"Key", full + u"\\Halvora"}}, kKeyNotAllowed},
      {{{u"RegistryCommand", u"RC_CreateKey"},
        {u"Key", full + u"\\zz]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx]\n\"ExecAllow\"=hex(7):2f,00"}},
       kKeyNotAllowed},
      {{{u"RegistryCommand", u"RC_CreateKey"}, {u"Key", full + u"\\Tab\there"}}, kKeyNotAllowed},
      {with_value(u"a\r\nb"), kKeyNotAllowed},
      {with_value(u"bell\x07"), kKeyNotAllowed},
  };
  for (const Step& step : steps) RunStep(step.rows, step.code);
  auto site_subkeys = [&] {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE, versions.c_str()));
    std::vector<std::u16string> names;
    char16_t name[QZ_REG_MAX_KEY_NAME + 1];
    for (DWORD i = 0;; ++i) {
      DWORD chars = QZ_REG_MAX_KEY_NAME + 1;
      if (RegEnumKeyExW(key.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, chars);
    }
    return names;
  };
  EXPECT_EQ(site_subkeys(), (std::vector<std::u16string>{u"Halvora", u"SiteEmpty"}));
  qz::ScopedRegKey zz;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, zz.OpenForRead(HKEY_LOCAL_MACHINE, (versions + u"\\Zz").c_str()));
  std::vector<qz::RegStoredKey> stored;
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.OpenStored(HKEY_LOCAL_MACHINE, versions.c_str(), KEY_READ));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegListStoredKeys(key.Get(), &stored));
  }
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].name, u"Zz");
  EXPECT_TRUE(stored[2].byCommand);

  // Its own key it deletes.
  auto command = Registry();
  ASSERT_EQ(S_OK, SetData(command.Get(), {{u"RegistryCommand", u"RC_DeleteKey"}, {u"Key", full + u"\\zz"}}));
  EXPECT_EQ(S_OK, command->Run());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, zz.OpenStored(HKEY_LOCAL_MACHINE, (versions + u"\\Zz").c_str(), KEY_READ));
}

TEST_F(SiteCommands2, PlatformOptionRows) {
  struct Case {
    Rows rows;
    bool preset;
    HRESULT result;
    std::u16string command;
  } cases[] = {
      {{{u"relayname", u"Automation"}, {u"COMMANDSTRING", u"A.b 1"}, {u"CommandString", u"A.c 2"}}, false, S_OK,
       u"A.c 2"},
      {{{u"RelayName", u"Automation"}}, false, E_FAIL, u""},
      {{{u"RelayName", u"Automation"}}, true, S_OK, u"preset"},
      {{{u"RelayName", u""}, {u"CommandString", u"x"}}, false, E_INVALIDARG, u"x"},
  };
  for (const Case& c : cases) {
    qz::ComPtr<IQZPlatformCmd> command;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZPlatformCmd, &command, CLSCTX_INPROC_SERVER));
    qz::Bstr empty;
    EXPECT_EQ(S_OK, command->get_RelayName(empty.GetAddress()));
    EXPECT_EQ(empty.Get(), nullptr);
    if (c.preset) {
      ASSERT_EQ(S_OK, command->put_CommandString(qz::Bstr(u"preset")));
    }
    EXPECT_EQ(SetData(command.Get(), c.rows), c.result);
    qz::Bstr text;
    EXPECT_EQ(S_OK, command->get_CommandString(text.GetAddress()));
    if (c.result != E_INVALIDARG) {
      EXPECT_EQ(text.ToU16(), c.command);
    }
  }
  qz::ComPtr<IUnknown> outer;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZRegistryCmd, &outer, CLSCTX_INPROC_SERVER));
  IUnknown* aggregate = nullptr;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_QZPlatformCmd, outer.Get(), CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void**>(&aggregate)));
  EXPECT_EQ(aggregate, nullptr);
}

}  // namespace
