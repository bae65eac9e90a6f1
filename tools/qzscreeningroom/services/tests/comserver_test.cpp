// The workbench's COM side: "RegServer" and "UnregServer" as the last switch, in any letter case, write and
// remove the local-server registration and end the start-up; otherwise the callback classes are published
// for local-server activation until the server stops. Also the "DEV" switch's rendering key.
#include "qzscreeningroom/comserver.h"

#include "com/activation.h"
#include "base/utf.h"
#include "com/guid.h"
#include "qzscreeningroom/commandline.h"
#include "qzscreeningroom/proxies.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

using qz::screeningroom::ComStart;
using qz::screeningroom::ScreeningRoomComServer;
using qz::testing::ClassesValue;
using qz::testing::HasClassesKey;

namespace {

const std::u16string kAppId = u"{FC19518A-4050-11D3-A5F8-00A0C986C47A}";

// The progid is held without a version. The checks append .1 for the versioned name, so
// QZScreeningRoom.CoIRDProxy also stands for QZScreeningRoom.CoIRDProxy.1.
struct ClassRow {
  const char16_t* clsid;
  const char16_t* progid;
  const char16_t* description;
};
// Both the registering and the unregistering checks walk this table, so a class added here is
// tested in both directions.
const ClassRow kClasses[] = {
    {u"{FC19518C-4050-11D3-A5F8-00A0C986C47A}", u"QZScreeningRoom.CoIRDProxy", u"CoIRDProxy Class"},
    {u"{FC195190-4050-11D3-A5F8-00A0C986C47A}", u"QZScreeningRoom.CoSTBCardProxy", u"CoSTBCardProxy Class"},
    {u"{81D54D77-4C02-11D3-A604-00A0C986C47A}", u"QZScreeningRoom.CoServiceManagerProxy", u"CoServiceManagerProxy Class"},
};

}  // namespace

TEST(ScreeningRoomComServer, RegServerAndUnregServerAsTheLastSwitch) {
  // LocalServer32 holds a command line rather than a bare path, so the path is expected in quotes;
  // without them a directory name with a space would split it.
  const std::u16string program = u"\"" + qz::ThisModule().FilePath() + u"\"";
  // The test does not unregister between the passes, so the second and third spelling register
  // over keys that are already there, and that must succeed too.
  for (const char* reg : {"-RegServer", "/regserver", "-REGSERVER"}) {
    SCOPED_TRACE(reg);
    ScreeningRoomComServer server;
    // Starts as a failure, so the S_OK below shows that Start wrote the result.
    HRESULT hr = E_UNEXPECTED;
    ASSERT_EQ(ComStart::kRegistered, server.Start({"-DEV", "Software\\Ventry Networks\\Test", reg}, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(u"QZScreeningRoom", ClassesValue(u"AppID\\" + kAppId));
    EXPECT_EQ(kAppId, ClassesValue(u"AppID\\QZScreeningRoom.EXE", u"AppID"));
    for (const ClassRow& row : kClasses) {
      SCOPED_TRACE(qz::ToUtf8(row.progid));
      const std::u16string key = std::u16string(u"CLSID\\") + row.clsid;
      EXPECT_EQ(row.description, ClassesValue(key));
      EXPECT_EQ(program, ClassesValue(key + u"\\LocalServer32"));
      // An InprocServer32 key would offer COM a library to load into the caller's process, while
      // these classes live in the workbench's own process.
      EXPECT_FALSE(HasClassesKey(key + u"\\InprocServer32"));
      EXPECT_EQ(kAppId, ClassesValue(key, u"AppID"));
      // The three classes share one type library, which is why its id stands here and not in the
      // table.
      EXPECT_EQ(u"{FC195189-4050-11D3-A5F8-00A0C986C47A}", ClassesValue(key + u"\\TypeLib"));
      EXPECT_EQ(std::u16string(row.progid) + u".1", ClassesValue(key + u"\\ProgID"));
      EXPECT_EQ(row.progid, ClassesValue(key + u"\\VersionIndependentProgID"));
      // Two links are checked: the versioned name leads straight to the class id, and the bare
      // name leads through CurVer to the versioned one.
      EXPECT_EQ(row.clsid, ClassesValue(std::u16string(row.progid) + u".1\\CLSID"));
      EXPECT_EQ(std::u16string(row.progid) + u".1", ClassesValue(std::u16string(row.progid) + u"\\CurVer"));
    }
    // Nothing was published: the program exits after registering.
    qz::ComPtr<IUnknown> published;
    // The server object is still alive here, so a missing class object shows that Start published
    // nothing, not that a destructor withdrew it.
    EXPECT_EQ(CO_E_OBJNOTREG, qz::GetRegisteredClassObject(CLSID_CoIRDProxy, CLSCTX_LOCAL_SERVER, &published));
  }

  // A new object does the unregistering, so the removal cannot lean on anything the registering
  // objects remembered.
  ScreeningRoomComServer server;
  ASSERT_EQ(ComStart::kUnregistered, server.Start({"/UnRegServer"}));
  EXPECT_TRUE(HasClassesKey(u"AppID"));  // the parent stays
  EXPECT_FALSE(HasClassesKey(u"AppID\\" + kAppId));
  EXPECT_FALSE(HasClassesKey(u"AppID\\QZScreeningRoom.EXE"));
  for (const ClassRow& row : kClasses) {
    EXPECT_FALSE(HasClassesKey(std::u16string(u"CLSID\\") + row.clsid));
    EXPECT_FALSE(HasClassesKey(row.progid));
  }
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(ComStart::kUnregistered, ScreeningRoomComServer().Start({"-UnregServer"}));
}

TEST(ScreeningRoomComServer, PublishesTheProxiesWhileItRuns) {
  {
    // Declared before the interface pointers, so it is destroyed after them: the proxies are
    // released first, then the server stops.
    ScreeningRoomComServer server;
    // A switch that does not stand last does not register.
    ASSERT_EQ(ComStart::kRun, server.Start({"-RegServer", "-DEV"}));
    EXPECT_FALSE(HasClassesKey(u"AppID\\" + kAppId));
    // The dialogs' activation, with a context that includes the local server, gets this process's objects.
    qz::ComPtr<IQZIRDCommand> receiver;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoIRDProxy, nullptr, CLSCTX_LOCAL_SERVER, qz::IidOf<IQZIRDCommand>(),
                                     receiver.ReleaseAndGetVoidAddress()));
    qz::ComPtr<ICoIRDProxy> own;
    // The activation asked for the callback interface; this shows that the same object also offers
    // the class's own interface.
    EXPECT_EQ(S_OK, receiver->QueryInterface(own.ReleaseAndGetAddressOf()));
    // For the other two classes IUnknown is enough, since the point is that their class ids can be
    // activated at all.
    for (const CLSID& clsid : {CLSID_CoSTBCardProxy, CLSID_CoServiceManagerProxy}) {
      qz::ComPtr<IUnknown> object;
      EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                       object.ReleaseAndGetVoidAddress()));
    }
  }
  qz::ComPtr<IUnknown> published;
  // The block above has ended and the server with it; the class that could be activated there must
  // no longer be found.
  EXPECT_EQ(CO_E_OBJNOTREG, qz::GetRegisteredClassObject(CLSID_CoIRDProxy, CLSCTX_LOCAL_SERVER, &published));
}

// A key is taken when at least one name follows the vendor key and no name is empty. Letter case
// in the prefix does not matter and the text comes back as typed, as the row ending in Site2
// shows. The prefix must end at a backslash, so NetworksX is refused, and a trailing or doubled
// backslash is refused as well.
TEST(ScreeningRoomCommandLine, DevNamesAKeyBelowTheVentryKeyOrTheDefaultStays) {
  // Refused input gives this key instead of an error, so a row that expects it may mean either no
  // switch or a key that was turned down.
  const std::string kDefault = "Software\\Ventry Networks\\Halvora";
  const struct {
    std::vector<std::string> args;
    std::string key;
  } rows[] = {
      {{}, kDefault},
      {{"-DEV", "Software\\Ventry Networks\\HalvoraTest"}, "Software\\Ventry Networks\\HalvoraTest"},
      {{"/DEV", "SOFTWARE\\ventry networks\\Halvora\\Site2"}, "SOFTWARE\\ventry networks\\Halvora\\Site2"},
      {{"-DEV"}, kDefault},                                      // "TRUE"
      {{"-DEV", "-RegServer"}, kDefault},                        // the next word is a switch
      {{"-dev", "Software\\Ventry Networks\\Other"}, kDefault},  // the switch is matched in upper case
      {{"-DEV", "Software\\Ventry Networks\\"}, kDefault},
      {{"-DEV", "Software\\Ventry Networks"}, kDefault},
      {{"-DEV", "Software\\Ventry NetworksX\\Halvora"}, kDefault},
      {{"-DEV", "SYSTEM\\CurrentControlSet\\Services"}, kDefault},
      {{"-DEV", "Software\\Other\\Halvora"}, kDefault},
      {{"-DEV", "Software\\Ventry Networks\\\\Halvora"}, kDefault},
      {{"-DEV", "Software\\Ventry Networks\\Halvora\\"}, kDefault},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(row.key, qz::screeningroom::RenderingKeyFromArguments(row.args));
  }
}
