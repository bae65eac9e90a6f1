// qzregsvr as an operator runs it: registering and unregistering a component library, and refusing
// libraries outside the allowed directories.
#include "base/utf.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "regtest_server.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The tests run the tool through RunProgram, judge its exit status and output, and then query the
// registry themselves to see what it really changed. The first test ends with the class
// unregistered, which is also the state the second one expects.
qz::testing::ProgramResult Qzregsvr(std::vector<std::string> args) { return qz::testing::RunProgram("qzregsvr", args); }

// Anything but S_OK reads as not registered, including a lookup that fails for another reason.
bool Registered() {
  std::string path;
  return qz::InprocServerOf(CLSID_RegTestThing, &path) == S_OK;
}

TEST(Qzregsvr, RegistersAndUnregistersALibrary) {
  auto r = Qzregsvr({QZREG_TESTSERVER_PATH});
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("DllRegisterServer")) << r.output;
  EXPECT_TRUE(Registered());
  CLSID clsid{};
  // The ProgID is looked up separately from the class's server path, so both are checked.
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"QZRegTest.Thing", &clsid));

  r = Qzregsvr({"/u", "/s", QZREG_TESTSERVER_PATH});
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ("", r.output);
  EXPECT_FALSE(Registered());
}

TEST(Qzregsvr, RefusesWhatIsNotAnAllowedComponentLibrary) {
  std::string copy = qz::testing::SandboxDir() + "/copy.so";
  // The copy has the same contents as the accepted library, so only its location can cause the
  // refusal. copy_file throws if the target already exists.
  std::filesystem::copy_file(QZREG_TESTSERVER_PATH, copy);
  auto r = Qzregsvr({copy});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("outside the allowed library directories")) << r.output;
  EXPECT_FALSE(Registered());

  r = Qzregsvr({qz::testing::SandboxDir() + "/missing.so"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("no such library")) << r.output;

  // A library of the allowed directory without the registration entry points.
  std::string registry = std::filesystem::path(QZREG_TESTSERVER_PATH).parent_path().string() + "/libqzregistry.so";
  r = Qzregsvr({registry});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("not a component library")) << r.output;
  // Without LIBRARY the status is 2, distinct from the 1 of a refused library.
  EXPECT_EQ(2, Qzregsvr({}).status);
}

}  // namespace
