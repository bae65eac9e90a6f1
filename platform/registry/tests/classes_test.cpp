// Class registration and activation through the registry: a library that this test program never links is
// registered by its own DllRegisterServer (in a child process), then created by CLSID and ProgID in this
// process, found only through HKCR; ProgID, CLSID and extension look-ups; refused and missing libraries.
#include "base/utf.h"
#include "com/activation.h"
#include "com/exports.h"
#include "com/guid.h"
#include "com/rot.h"
#include "com/taskmem.h"
#include "registry/classes.h"
#include "registry/headend.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "regtest_server.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kServer = QZREG_TESTSERVER_PATH;

// Runs the library's DllRegisterServer or DllUnregisterServer in a child process, so this process never
// loads it before activation does.
HRESULT RunInChild(const char* entry) {
  pid_t child = fork();
  if (child == 0) {
    void* lib = dlopen(kServer, RTLD_NOW | RTLD_LOCAL);
    auto fn = lib ? reinterpret_cast<qz::DllRegisterServerFn>(dlsym(lib, entry)) : nullptr;
    _exit(fn && fn() == S_OK ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return E_FAIL;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : E_FAIL;
}

bool Loaded() {
  void* lib = dlopen(kServer, RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

std::u16string DefaultOf(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
  std::u16string s;
  LONG rc = qz::RegReadString(k, name, &s);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? s : u"<no value>";
}

const std::u16string kClsidKey = u"CLSID\\{5A7EC201-0000-4000-8000-0000000000B2}";

TEST(ClassRegistration, WritesTheClassKeysAndActivationLoadsTheLibraryFromThem) {
  ASSERT_FALSE(Loaded());
  ASSERT_EQ(S_OK, RunInChild("DllRegisterServer"));
  std::string resolved = std::filesystem::canonical(kServer).string();

  struct Expect {
    std::u16string key;
    const char16_t* value;
    std::u16string text;
  };
  const Expect expected[] = {
      {kClsidKey, nullptr, u"RegTestThing Class"},
      {kClsidKey + u"\\InprocServer32", nullptr, qz::ToUtf16(resolved)},
      {kClsidKey + u"\\InprocServer32", u"ThreadingModel", u"Both"},
      {kClsidKey + u"\\ProgID", nullptr, u"QZRegTest.Thing.1"},
      {kClsidKey + u"\\VersionIndependentProgID", nullptr, u"QZRegTest.Thing"},
      {kClsidKey + u"\\Implemented Categories\\{5A7EF201-0000-4000-8000-0000000000B2}", nullptr, u"<no value>"},
      {u"QZRegTest.Thing.1", nullptr, u"RegTestThing Class"},
      {u"QZRegTest.Thing.1\\CLSID", nullptr, u"{5A7EC201-0000-4000-8000-0000000000B2}"},
      {u"QZRegTest.Thing.1\\CurVer", nullptr, u"<no key>"},
      {u"QZRegTest.Thing", nullptr, u"RegTestThing Class"},
      {u"QZRegTest.Thing\\CLSID", nullptr, u"{5A7EC201-0000-4000-8000-0000000000B2}"},
      {u"QZRegTest.Thing\\CurVer", nullptr, u"QZRegTest.Thing.1"},
      {u"Component Categories\\{5A7EF201-0000-4000-8000-0000000000B2}", u"409", u"Registry Test Objects"},
  };
  for (const Expect& e : expected) EXPECT_EQ(qz::ToUtf8(e.text), qz::ToUtf8(DefaultOf(e.key, e.value))) << qz::ToUtf8(e.key);

  CLSID clsid{};
  for (const char16_t* progid : {u"QZRegTest.Thing", u"qzregtest.thing.1"}) {
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &clsid));
    EXPECT_EQ(CLSID_RegTestThing, clsid);
  }
  LPOLESTR progid = nullptr;
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_RegTestThing, &progid));
  EXPECT_EQ(u"QZRegTest.Thing.1", std::u16string(progid));
  CoTaskMemFree(progid);

  // Not loaded yet: CoCreateInstance finds the library through InprocServer32 alone.
  ASSERT_FALSE(Loaded());
  qz::ComPtr<IRegTestThing> thing;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_RegTestThing, &thing));
  LONG answer = 0;
  EXPECT_EQ(S_OK, thing->Answer(&answer));
  EXPECT_EQ(42, answer);
  EXPECT_TRUE(Loaded());
}

TEST(ClassRegistration, UnregistrationRemovesTheClassButNotCategoriesOrOthersProgIds) {
  ASSERT_EQ(S_OK, RunInChild("DllRegisterServer"));
  // Another class has taken over the versioned ProgID since: it must survive.
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, u"QZRegTest.Thing.1\\CLSID", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(k, nullptr, u"{00000000-1111-2222-3333-444444444444}"));
  RegCloseKey(k);

  ASSERT_EQ(S_OK, RunInChild("DllUnregisterServer"));
  EXPECT_EQ(u"<no key>", DefaultOf(kClsidKey));
  EXPECT_EQ(u"<no key>", DefaultOf(u"QZRegTest.Thing"));
  EXPECT_EQ(u"{00000000-1111-2222-3333-444444444444}", DefaultOf(u"QZRegTest.Thing.1\\CLSID"));
  EXPECT_EQ(u"Registry Test Objects", DefaultOf(u"Component Categories\\{5A7EF201-0000-4000-8000-0000000000B2}", u"409"));
  EXPECT_EQ(S_OK, RunInChild("DllUnregisterServer"));  // unregistering again is not an error

  qz::ComPtr<IRegTestThing> thing;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, qz::CreateInstance(CLSID_RegTestThing, &thing));
  LPOLESTR progid = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(CLSID_RegTestThing, &progid));
}

TEST(ClassRegistration, TheClassesApplicationAndFileExtensionsComeAndGoWithIt) {
  static constexpr const char16_t* kExtensions[] = {u".qzr", u".qzs"};
  static constexpr qz::ClassInfo info{.clsid = CLSID_RegTestThing,
                                      .progid = u"QZRegTest.Thing.1",
                                      .version_independent_progid = u"QZRegTest.Thing",
                                      .app_id = QZ_GUID("5A7EA201-0000-4000-8000-0000000000B2"),
                                      .app_name = u"RegTestThing",
                                      .file_extensions = kExtensions};
  ASSERT_EQ(S_OK, qz::RegisterClassKeys(info, u"/any/lib.so"));
  EXPECT_EQ(u"{5A7EA201-0000-4000-8000-0000000000B2}", DefaultOf(kClsidKey, u"AppID"));
  EXPECT_EQ(u"RegTestThing", DefaultOf(u"AppID\\{5A7EA201-0000-4000-8000-0000000000B2}"));
  for (const char16_t* ext : kExtensions) EXPECT_EQ(u"QZRegTest.Thing.1", DefaultOf(ext)) << qz::ToUtf8(ext);
  CLSID clsid{};
  EXPECT_EQ(S_OK, qz::ClassFromExtension(u".QZS", &clsid));
  EXPECT_EQ(CLSID_RegTestThing, clsid);

  // Another class has taken .qzs over since: unregistration leaves it to that class.
  qz::testing::LoadRegistry(R"(
    [HKEY_CLASSES_ROOT\.qzs]
    @="Other.Thing.1"
  )");
  ASSERT_EQ(S_OK, qz::UnregisterClassKeys(info, u"/any/lib.so"));
  EXPECT_EQ(u"<no key>", DefaultOf(kClsidKey));
  EXPECT_EQ(u"<no key>", DefaultOf(u"AppID\\{5A7EA201-0000-4000-8000-0000000000B2}"));
  EXPECT_EQ(u"<no key>", DefaultOf(u".qzr"));
  EXPECT_EQ(u"Other.Thing.1", DefaultOf(u".qzs"));

  // An extension must be one key name starting with its dot.
  for (const char16_t* bad : {u"qzr", u".", u".a\\b"}) {
    const char16_t* one[] = {bad};
    qz::ClassInfo wrong = info;
    wrong.file_extensions = one;
    EXPECT_EQ(E_INVALIDARG, qz::RegisterClassKeys(wrong, u"/any/lib.so")) << qz::ToUtf8(bad);
  }
}

TEST(ClassRegistration, LibrariesOutsideTheAllowedDirectoriesAreNeverLoaded) {
  // The same library, copied into the sandbox and registered from there.
  std::string copy = qz::testing::SandboxDir() + "/elsewhere/qzregistry_testserver.so";
  std::filesystem::create_directories(qz::testing::SandboxDir() + "/elsewhere");
  std::filesystem::copy_file(kServer, copy);
  static constexpr qz::ClassInfo info{.clsid = CLSID_RegTestThing, .description = u"RegTestThing Class"};
  ASSERT_EQ(S_OK, qz::RegisterClassKeys(info, qz::ToUtf16(copy)));

  qz::ComPtr<IRegTestThing> thing;
  EXPECT_EQ(E_ACCESSDENIED, qz::CreateInstance(CLSID_RegTestThing, &thing));
  EXPECT_FALSE(Loaded());
  std::string path;
  EXPECT_EQ(E_ACCESSDENIED, qz::InprocServerOf(CLSID_RegTestThing, &path));
  // A symbolic link inside an allowed directory does not make the file allowed.
  std::string link = std::filesystem::path(kServer).parent_path().string() + "/qzregistry_link_" +
                     std::to_string(getpid()) + ".so";
  std::filesystem::create_symlink(copy, link);
  EXPECT_FALSE(qz::IsAllowedLibrary(link, nullptr));
  std::filesystem::remove(link);

  // Named in QZ_LIBRARY_PATH, the directory becomes allowed.
  setenv("QZ_LIBRARY_PATH", (qz::testing::SandboxDir() + "/elsewhere").c_str(), 1);
  EXPECT_EQ(S_OK, qz::InprocServerOf(CLSID_RegTestThing, &path));
  EXPECT_EQ(std::filesystem::canonical(copy).string(), path);
  unsetenv("QZ_LIBRARY_PATH");

  ASSERT_EQ(S_OK, qz::RegisterClassKeys(info, u"/nonexistent/lib.so"));
  EXPECT_EQ(CO_E_DLLNOTFOUND, qz::CreateInstance(CLSID_RegTestThing, &thing));
}

TEST(ClassLookups, ProgIdAndExtensionErrorsAndCurVerFallback) {
  CLSID clsid{};
  EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(nullptr, &clsid));
  EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(u"X", nullptr));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"Not.Registered", &clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"", &clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"CLSID\\{5A7EC201-0000-4000-8000-0000000000B2}", &clsid));

  // A CurVer that leads nowhere (here, in a cycle) falls back to the ProgID's own CLSID.
  qz::testing::LoadRegistry(R"(
    [HKEY_CLASSES_ROOT\Loop.A\CurVer]
    @="Loop.B"
    [HKEY_CLASSES_ROOT\Loop.A\CLSID]
    @="{5A7EC201-0000-4000-8000-0000000000B2}"
    [HKEY_CLASSES_ROOT\Loop.B\CurVer]
    @="Loop.A"
    [HKEY_CLASSES_ROOT\Bad.Clsid\CLSID]
    @="5A7EC201-0000-4000-8000"
    [HKEY_CLASSES_ROOT\.qzt]
    @="Loop.A"
    [HKEY_CLASSES_ROOT\.bad]
    @="Bad.Clsid"
  )");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Loop.A", &clsid));
  EXPECT_EQ(CLSID_RegTestThing, clsid);
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Loop.B", &clsid));
  EXPECT_EQ(CLSID_RegTestThing, clsid);
  // CLSIDFromString takes a ProgID as well as the braced form.
  clsid = CLSID_NULL;
  EXPECT_EQ(S_OK, CLSIDFromString(u"Loop.A", &clsid));
  EXPECT_EQ(CLSID_RegTestThing, clsid);
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"Not.Registered", &clsid));
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"Bad.Clsid", &clsid));

  EXPECT_EQ(S_OK, qz::ClassFromExtension(u".QZT", &clsid));
  EXPECT_EQ(CLSID_RegTestThing, clsid);
  clsid = CLSID_NULL;
  std::string file = qz::testing::SandboxDir() + "/frame.qzt";
  std::ofstream(file) << "x";
  EXPECT_EQ(S_OK, GetClassFile(qz::ToUtf16(file).c_str(), &clsid));  // the runtime asks the registry
  EXPECT_EQ(CLSID_RegTestThing, clsid);
  for (const char16_t* ext : {u".bad", u".none", u"qzt", u".", u".a\\b"})
    EXPECT_EQ(MK_E_INVALIDEXTENSION, qz::ClassFromExtension(ext, &clsid)) << qz::ToUtf8(ext);
}

// A class's ProgID is kept between look-ups only while nothing is written to the store: each kind of change,
// by this process or another, a registry command's or the site's, shows at the very next look-up.
TEST(ClassLookups, EveryChangeToAProgIdShowsAtTheNextLookUp) {
  static constexpr CLSID kClass = {0x5A7EC2FF, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2}};
  const std::u16string path = u"CLSID\\{5A7EC2FF-0000-4000-8000-0000000000B2}\\ProgID";
  // What the look-up says (empty: no ProgID), twice, so the second answers from what the first kept.
  const auto expect = [&](const std::u16string& want, const char* after) {
    for (int i = 0; i < 2; ++i) {
      LPOLESTR progid = nullptr;
      EXPECT_EQ(want.empty() ? REGDB_E_CLASSNOTREG : S_OK, ProgIDFromCLSID(kClass, &progid)) << after;
      EXPECT_EQ(qz::ToUtf8(want), progid ? qz::ToUtf8(progid) : "") << after;
      CoTaskMemFree(progid);
    }
  };
  expect(u"", "no class");
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS));
  expect(u"", "a key without a value");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), nullptr, u"QZRegTest.Kept.1"));
  expect(u"QZRegTest.Kept.1", "the ProgID written");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), nullptr, u"QZRegTest.Kept.2"));
  expect(u"QZRegTest.Kept.2", "the ProgID changed");
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), nullptr));
  expect(u"", "the ProgID deleted");
  const std::vector<BYTE> command = qz::StringBytes(u"QZRegTest.Command");
  ASSERT_EQ(ERROR_SUCCESS,
            qz::RegSetValueByCommand(key.Get(), nullptr, REG_SZ, command.data(), static_cast<DWORD>(command.size())));
  expect(u"", "a ProgID set by a registry command");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), nullptr, u"QZRegTest.Kept.3"));
  expect(u"QZRegTest.Kept.3", "the ProgID set again by the site");
  pid_t child = fork();
  if (child == 0) {
    qz::ScopedRegKey own;
    _exit(own.Create(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                  qz::RegWriteString(own.Get(), nullptr, u"QZRegTest.Other.1") == ERROR_SUCCESS
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect(u"QZRegTest.Other.1", "a ProgID written by another process");
  key.Close();
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{5A7EC2FF-0000-4000-8000-0000000000B2}"));
  expect(u"", "the class deleted");
}

}  // namespace
