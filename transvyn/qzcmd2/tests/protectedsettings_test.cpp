// The protected settings against registry commands as they arrive from outside (their persisted bytes): every
// entry of the list, in every spelling the registry takes for the same name and with a zero character that a
// registry call would cut off, is refused for every operation with its record, and the whole registry reads
// back the same after each attempt. The commands' roots are opened to both hives, so what refuses is the list.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "qzcmd2/protectedsettings.h"
#include "transvyn/qzbytes.h"
#include "registry/regfile.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/itemreader.h"
#include "testing/sandbox.h"
#include "transvyn/testing/registrytext.h"

#include <dlfcn.h>

namespace {

using qz::testing::FirstDifference;
using qz::testing::WholeRegistry;

constexpr DWORD kNotAllowed = 0xC00030B1;
constexpr char16_t kVentry[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks";

// A registry command's bytes as the channel carries them: class, object header, then the persisted fields.
std::vector<uint8_t> CommandBytes(RegistryCommandType command, std::u16string_view key, std::u16string_view value) {
  qz::beam::ByteWriter out;
  out.U32(CLSID_QZRegistryCmd.Data1);
  out.U16(CLSID_QZRegistryCmd.Data2);
  out.U16(CLSID_QZRegistryCmd.Data3);
  out.Raw(CLSID_QZRegistryCmd.Data4, 8);
  const uint8_t header[] = {0x55, 0xAA, 0x01, 0x00};
  out.Raw(header, 4);
  out.I32(command);
  out.Text(key);
  out.Text(value);
  out.I32(0x0BADF00D);
  out.Text(u"attacker");
  const uint8_t flags[] = {1, 1, 1};
  out.Raw(flags, 3);
  return out.Take();
}

// A concrete name for one name of a pattern.
std::u16string Concrete(std::u16string_view name) {
  if (name == u"**") return u"Halvora\\Services\\Spot";
  if (name == u"*") return u"Spot";
  if (name.size() > 1 && name.front() == u'*') return u"My" + std::u16string(name.substr(1));
  if (name.size() > 1 && name.back() == u'*') return std::u16string(name.substr(0, name.size() - 1)) + u"1";
  return std::u16string(name);
}

std::u16string ConcreteKey(std::u16string_view pattern) {
  if (pattern == u"**") return std::u16string(kVentry) + u"\\Halvora\\Spot";
  std::u16string out;
  const std::u16string text(pattern);
  for (std::u16string_view name : qz::cmd2::PatternNames({text.c_str(), nullptr, qz::cmd2::kPath, nullptr})) {
    out += (out.empty() ? u"" : u"\\") + Concrete(name);
  }
  return out.find(u'\\') == std::u16string::npos ? out + u"\\CLSID" : out;  // a hive: a key in it
}

// Spellings the store takes for the same names: another case, long s and dotless i for s and i.
std::u16string Disguised(std::u16string text, bool upper) {
  for (char16_t& c : text) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (!upper && (c == u's' || c == u'S')) c = u'ſ';
    if (!upper && (c == u'i' || c == u'I')) c = u'ı';
  }
  return text;
}

struct Place {
  std::u16string key, value;
  bool whole_key;
};

class ProtectedSettings : public ::testing::Test {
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
                                                     {u"HKEY_LOCAL_MACHINE", u"HKEY_CLASSES_ROOT"}));
  }

  // Loads the command from its bytes, as the receiver does, and runs it.
  HRESULT Run(const std::vector<uint8_t>& bytes, DWORD* code) {
    qz::ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    EXPECT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qz::ComPtr<IQZCommand> command;
    HRESULT hr = OleLoadFromStream(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&command));
    if (SUCCEEDED(hr)) hr = command->Run();
    *code = FAILED(hr) ? qz::testing::TakeThreadItem().code : 0;
    return hr;
  }

  static void Seed(const Place& place) {
    HKEY root = nullptr;
    std::u16string sub;
    ASSERT_TRUE(qz::ParseKeyPath(place.key, &root, &sub));
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(root, sub.c_str(), KEY_ALL_ACCESS)) << qz::ToUtf8(place.key);
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), place.value.c_str(), u"seeded"));
  }
};

TEST_F(ProtectedSettings, EveryEntryRefusesEveryOperationInEverySpelling) {
  std::vector<Place> places;
  for (const qz::cmd2::ProtectedSetting& setting : qz::cmd2::kProtectedSettings) {
    ASSERT_NE(setting.why, nullptr);
    places.push_back({ConcreteKey(setting.key), setting.value ? Concrete(setting.value) : u"Setting", !setting.value});
  }
  for (const Place& place : places) Seed(place);

  const std::u16string zero(1, u'\0');
  for (const Place& place : places) {
    const size_t root_end = place.key.find(u'\\');
    const std::u16string root = place.key.substr(0, root_end), below = place.key.substr(root_end);
    struct Spelling {
      const char* what;
      std::u16string key, value;
    } spellings[] = {
        {"as listed", place.key, place.value},
        {"upper case", root + Disguised(below, true), Disguised(place.value, true)},
        {"long s, dotless i", root + Disguised(below, false), Disguised(place.value, false)},
        {"zero after the key", place.key + zero, place.value},
        {"zero after the value", place.key, place.value + zero},
        {"zero then more names", place.key + zero + u"\\Innocent", place.value},
    };
    std::vector<RegistryCommandType> commands{RC_SetStringValue, RC_SetDWORDValue, RC_DeleteValue, RC_DeleteKey};
    if (place.whole_key) commands.push_back(RC_CreateKey);
    for (const Spelling& spelling : spellings) {
      for (RegistryCommandType command : commands) {
        SCOPED_TRACE(qz::ToUtf8(place.key) + " / " + qz::ToUtf8(place.value) + ": " + spelling.what + ", command " +
                     std::to_string(command));
        const std::string before = WholeRegistry();
        DWORD code = 0;
        EXPECT_TRUE(FAILED(Run(CommandBytes(command, spelling.key, spelling.value), &code)));
        EXPECT_EQ(code, kNotAllowed);
        EXPECT_EQ(FirstDifference(before, WholeRegistry()), "");
      }
    }
  }
}

TEST_F(ProtectedSettings, KeysOnTheWayAndBesideThem) {
  Seed({std::u16string(kVentry) + u"\\Transvyn\\CmdRx", u"Setting", true});
  Seed({u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ventry", u"ImagePath", true});
  Seed({std::u16string(kVentry) + u"\\Halvora\\Services\\Spot", u"CLSID", false});
  struct Row {
    const char* what;
    RegistryCommandType command;
    std::u16string key, value;
    DWORD code;  // 0: carried out
  } rows[] = {
      // A key on the way to a protected key is not deleted, whether or not the registry would refuse.
      {"parent of the channel's key", RC_DeleteKey, std::u16string(kVentry) + u"\\Transvyn", u"", kNotAllowed},
      {"parent of the services", RC_DeleteKey, u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet", u"", kNotAllowed},
      {"a key holding a class", RC_DeleteKey, std::u16string(kVentry) + u"\\Halvora\\Services\\Spot", u"",
       kNotAllowed},
      {"a path that climbs", RC_SetStringValue, std::u16string(kVentry) + u"\\Halvora\\..\\Transvyn\\CmdRx", u"X",
       kNotAllowed},
      {"an empty name", RC_SetStringValue, std::u16string(kVentry) + u"\\\\Transvyn\\CmdRx", u"X", kNotAllowed},
      {"a harmless key with a zero", RC_CreateKey,
       std::u16string(kVentry) + u"\\Halvora\\Plain" + std::u16string(1, u'\0'), u"", kNotAllowed},
      // Beside them the commands work.
      {"creating a parent that exists", RC_CreateKey, std::u16string(kVentry) + u"\\Transvyn", u"", 0},
      {"a setting beside a class", RC_SetDWORDValue, std::u16string(kVentry) + u"\\Halvora\\Services\\Spot",
       u"Interval", 0},
      {"removing it again", RC_DeleteValue, std::u16string(kVentry) + u"\\Halvora\\Services\\Spot", u"Interval", 0},
      {"a new key", RC_CreateKey, std::u16string(kVentry) + u"\\Halvora\\Services\\Spot\\Extra", u"", 0},
      {"and its deletion", RC_DeleteKey, std::u16string(kVentry) + u"\\Halvora\\Services\\Spot\\Extra", u"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = WholeRegistry();
    DWORD code = 0;
    const HRESULT hr = Run(CommandBytes(row.command, row.key, row.value), &code);
    EXPECT_EQ(code, row.code);
    if (row.code) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(FirstDifference(before, WholeRegistry()), "");
    } else {
      EXPECT_EQ(hr, S_OK);
    }
  }
  qz::ScopedRegKey channel;
  EXPECT_EQ(ERROR_SUCCESS, channel.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx"));
}

}  // namespace
