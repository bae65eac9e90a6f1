// The Quillon2 program: what registration writes and removes, its command line, and the class's late binding.
#include "base/statefiles.h"
#include "base/utf.h"
#include "coimagery.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "testing/classserver.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using qz::testing::ClassesValue;
using qz::testing::HasClassesKey;

// Checks Quillon2 from outside, by running the program and reading the registry it leaves, and
// from inside, by calling CoImagery through its member table. The registration test goes through a
// full cycle: register, register again over changed settings, unregister. The account test
// registers first because activation finds the server through those entries, then holds an object
// while a second client tries to get in. The last test creates its object directly in the test
// process, so it needs no registration.
const std::u16string kClsidKey = u"CLSID\\{EEEFEB20-03E8-11D3-A02D-00805FCD4E5E}";
const std::u16string kAppId = u"{EEEFEB14-03E8-11D3-A02D-00805FCD4E5E}";

// Reads one value of the settings key. The two marker texts keep a missing key apart from a
// missing value, which lets the unregistration check prove that the key itself is gone.
std::u16string Setting(const char16_t* name) {
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Quillon") != ERROR_SUCCESS)
    return u"<no key>";
  std::u16string value;
  return qz::RegReadString(key.Get(), name, &value) == ERROR_SUCCESS ? value : u"<no value>";
}

// The loop registers twice with nothing removed in between, so its second pass also covers
// registering over existing entries. With the upper-case switch further down, the test shows that
// a hyphen or a slash introduces a switch and that its letter case doesn't matter.
TEST(Quillon2Program, RegistrationWritesTheLocalServerAndUnregistrationRemovesIt) {
  for (const char* command : {"-RegServer", "/regserver"}) {
    SCOPED_TRACE(command);
    const auto reg = qz::testing::RunProgram("Quillon2", {command});
    ASSERT_EQ(0, reg.status) << reg.output;
    // The registered command is quoted so that a directory with spaces in its name still reads as
    // one program path.
    const std::u16string program = u"\"" + qz::ToUtf16(qz::testing::BinDir()) + u"/Quillon2\"";
    struct Row {
      std::u16string key;
      const char16_t* name;
      std::u16string expected;
    } rows[] = {
        {kClsidKey, nullptr, u"Imagery Class"},
        {kClsidKey + u"\\LocalServer32", nullptr, program},
        {kClsidKey + u"\\InprocServer32", nullptr, u"<no key>"},  // served out of process only
        {kClsidKey, u"AppID", kAppId},
        {kClsidKey + u"\\ProgID", nullptr, u"Imagery.Imagery.1"},
        {kClsidKey + u"\\VersionIndependentProgID", nullptr, u"Imagery.Imagery"},
        {kClsidKey + u"\\TypeLib", nullptr, u"{EEEFEB13-03E8-11D3-A02D-00805FCD4E5E}"},
        {u"Imagery.Imagery\\CurVer", nullptr, u"Imagery.Imagery.1"},
        {u"Imagery.Imagery.1\\CLSID", nullptr, u"{EEEFEB20-03E8-11D3-A02D-00805FCD4E5E}"},
        {u"AppID\\" + kAppId, nullptr, u"quillon"},
        {u"AppID\\quillon.EXE", u"AppID", kAppId},
    };
    // Both sides are turned into UTF-8 so that a mismatch prints as readable text. A row with a
    // null name looks at the key's default value.
    for (const Row& r : rows) EXPECT_EQ(qz::ToUtf8(r.expected), qz::ToUtf8(ClassesValue(r.key, r.name))) << qz::ToUtf8(r.key);
    EXPECT_TRUE(HasClassesKey(kClsidKey + u"\\Programmable"));
    EXPECT_EQ(u"AnsiNPW=No;Secure=1;", Setting(u"add_dsn"));
  }

  // A site's own settings survive a new registration.
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Quillon]
    "add_dsn"="Database=site;"
  )");
  ASSERT_EQ(0, qz::testing::RunProgram("Quillon2", {"-RegServer"}).status);
  // The loaded text differs from the registered default, so a registration that wrote its default
  // again would show here.
  EXPECT_EQ(u"Database=site;", Setting(u"add_dsn"));

  ASSERT_EQ(0, qz::testing::RunProgram("Quillon2", {"-UNREGSERVER"}).status);
  for (const std::u16string& key : {kClsidKey, std::u16string(u"Imagery.Imagery"), std::u16string(u"Imagery.Imagery.1"),
                                    u"AppID\\" + kAppId, std::u16string(u"AppID\\quillon.EXE")})
    EXPECT_FALSE(HasClassesKey(key)) << qz::ToUtf8(key);
  // Unregistration takes the settings key along, even with a site's own value in it.
  EXPECT_EQ(u"<no key>", Setting(u"add_dsn"));
}

TEST(Quillon2Program, HelpAndVersion) {
  const auto help = qz::testing::RunProgram("Quillon2", {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.output.find("Usage: Quillon2"));
  const auto version = qz::testing::RunProgram("Quillon2", {"--version"});
  EXPECT_EQ(0, version.status);
  // Position 0 means the version output must start with the program's name, while the help text
  // may have its usage line anywhere.
  EXPECT_EQ(0u, version.output.find("Quillon2 "));
}

// Only accounts of the site reach the server: a client running as another account is refused by the
// transport while the server runs for a caller of the site.
TEST(Quillon2Program, AnAccountOutsideTheSiteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account 'nobody'";
  ASSERT_EQ(0, qz::testing::RunProgram("Quillon2", {"-RegServer"}).status);
  // This reference lasts until the test ends and keeps the server in use. The process lookup and
  // the endpoint change below both need it running, and the second client then meets a live
  // server.
  qz::ComPtr<IImagery> held;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Imagery, nullptr, CLSCTX_LOCAL_SERVER, IID_IImagery,
                                   held.ReleaseAndGetVoidAddress()));
  const pid_t server = qz::testing::ClassServerPid(CLSID_Imagery);
  // Stops the test before a process id that isn't positive reaches the helper below.
  ASSERT_GT(server, 0);
  qz::testing::OpenServerEndpointToOthers(server);  // only the account check stands in the other account's way

  // Seven arguments satisfy the client's own count check, so it goes on to activation. The server
  // name and query are mere fillers, as the refusal comes before they are used.
  const auto [status, text] =
      qz::testing::RunAsAccount(nobody, qz::testing::BinDir() + "/quillon_client",
                                {"extract", "PostgreSQL Unicode", "/nowhere", "u", "p", "select 1", "0"});
  // The client exits with 2 when its result isn't S_OK; a wrong argument count would give 1 and
  // print no "hr=" line.
  EXPECT_EQ(2, status);
  EXPECT_EQ("hr=0x80070005\n", text);  // E_ACCESSDENIED
}

// Late binding by name: the two members with their dispatch ids, six arguments each.
TEST(Imagery, LateBindingByMemberTable) {
  qz::ComPtr<IDispatchMembers> imagery;
  ASSERT_EQ(S_OK, CoImagery::CreateInstance(nullptr, IID_IDispatchMembers, imagery.ReleaseAndGetVoidAddress()));
  struct Row {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  } rows[] = {
      {u"ExtractDataToFile", S_OK, 1},
      {u"putfileintodb", S_OK, 2},
      {u"Delete", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  // The id starts at 0, so the unknown name passes only if GetIDsOfNames itself stores
  // DISPID_UNKNOWN, which is -1. The lower-case row shows that names match without regard to case.
  for (const Row& r : rows) {
    DISPID id = 0;
    EXPECT_EQ(r.hr, imagery->GetIDsOfNames(r.name, &id));
    EXPECT_EQ(r.id, id);
  }
  VARIANT args[6];
  // A VARIANT on the stack starts with arbitrary contents; VariantInit makes each one VT_EMPTY, as
  // the four arguments not set below remain.
  for (VARIANT& a : args) VariantInit(&a);
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, imagery->Invoke(1, args, 5, nullptr));
  // The count is right here, so the id alone is at fault: 3 is the first one past the two members.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, imagery->Invoke(3, args, 6, nullptr));
  // A call by name runs the method: here a driver name over 254 characters, refused before anything else.
  qz::Bstr long_driver(std::u16string(255, u'x'));
  // Arguments stand in the method's own order, driver first and log id last, unlike the reversed
  // array of the standard IDispatch::Invoke. The VARIANT only borrows the string, which
  // long_driver still owns, so no VariantClear follows.
  args[0].vt = VT_BSTR;
  args[0].bstrVal = long_driver.Get();
  args[5].vt = VT_I4;
  args[5].lVal = 0;
  VARIANT result;
  // The method's HRESULT comes back twice, as Invoke's return value and as a VT_I4 in the result.
  // E_INVALIDARG is 0x80070057, so lVal holds -2147024809.
  EXPECT_EQ(E_INVALIDARG, imagery->Invoke(1, args, 6, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(E_INVALIDARG, result.lVal);
}

}  // namespace
