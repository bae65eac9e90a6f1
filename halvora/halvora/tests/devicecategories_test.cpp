// The digital I/O devices are registered as device classes of the family, so the service makes them from
// its Devices key (it refuses a class outside the device category).
#include "com/guid.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "testing/libraries.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeviceCategories, TheDigitalIODevicesAreHalvoraDeviceObjects) {
  struct Case {
    const char* library;
    CLSID clsid;
  };
  const Case cases[] = {
      {"QZSeaIO", CLSID_QZSeaIO},
      {"QZWinRTDIO", CLSID_QZWinRTDIO},
      {"QZDIOAudioSwitch", CLSID_QZDIOAudioSwitch},
      {"QZDIOInserter", CLSID_QZDIOInserter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    ASSERT_NO_FATAL_FAILURE(qz::testing::RegisterLibrary(c.library));
    const std::u16string categories = u"CLSID\\" + qz::GuidToString(c.clsid) + u"\\Implemented Categories\\";
    EXPECT_TRUE(qz::testing::HasClassesKey(categories + qz::GuidToString(CATID_HalvoraObjects)));
    EXPECT_TRUE(qz::testing::HasClassesKey(categories + qz::GuidToString(CATID_HalvoraDeviceObjects)));
  }
}

}  // namespace
