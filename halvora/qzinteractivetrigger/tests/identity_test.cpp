// The device as the engine host makes it: registered as a device class of the family, and one identity that
// also answers the aggregated serial port's and diagnostics registry's interfaces.
#include "com/connpoint.h"
#include "com/guid.h"
#include "com/marshal.h"
#include "testing/libraries.h"
#include "testing/registry.h"
#include "triggerrig.h"

namespace triggertest {
namespace {

TEST(TriggerIdentity, RegisteredAsADeviceClassWithBothProgIds) {
  // Registration goes first because every lookup below reads what it wrote. The last EXPECT_EQ on
  // a ProgID follows CurVer, which leads from the name without a version to the numbered one.
  qz::testing::RegisterLibrary("QZInteractiveTrigger");
  const std::u16string clsid = u"CLSID\\" + qz::GuidToString(CLSID_QZInteractiveTrigger);
  EXPECT_EQ(u"Free", qz::testing::ClassesValue(clsid + u"\\InprocServer32", u"ThreadingModel"));
  EXPECT_EQ(u"Halvora.QZInteractiveTrigger.1", qz::testing::ClassesValue(clsid + u"\\ProgID"));
  EXPECT_EQ(u"Halvora.QZInteractiveTrigger.1", qz::testing::ClassesValue(u"Halvora.QZInteractiveTrigger\\CurVer"));
  EXPECT_TRUE(qz::testing::HasClassesKey(clsid + u"\\Implemented Categories\\" +
                                         qz::GuidToString(CATID_HalvoraDeviceObjects)));
}

TEST(TriggerIdentity, OneIdentityWithThePortsAndTheRegistrysInterfaces) {
  TriggerRig rig;
  // The interface queries need a connected device but no inserter answer, so Connect(false)
  // returns once the enquiry has arrived.
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  qz::ComPtr<IUnknown> identity = rig.device.As<IUnknown>();
  // COM requires every interface of one object to give the same IUnknown pointer. The serial
  // port's and the diagnostics interfaces must therefore lead back to the trigger's own identity,
  // not to that of an inner object.
  for (const IID* iid : {&IID_IQZDevice, &IID_IQZSerialPortEvent, &IID_IQZSerialPort, &IID_IQZSerialPort2,
                         &IID_IConnectionPointContainer, &IID_IQZDiagnostics, &IID_IMarshal}) {
    qz::ComPtr<IUnknown> p;
    ASSERT_EQ(S_OK, rig.device->QueryInterface(*iid, p.ReleaseAndGetVoidAddress())) << qz::GuidToUtf8(*iid);
    EXPECT_EQ(identity.Get(), p.As<IUnknown>().Get()) << qz::GuidToUtf8(*iid);
  }
  qz::ComPtr<ISupportErrorInfo> errors = rig.device.As<ISupportErrorInfo>();
  ASSERT_TRUE(errors);
  EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(IID_IQZInteractiveTrigger));
  // S_FALSE is the documented "no" of this method, so only the trigger's own interface is reported
  // as setting error information.
  EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(IID_IQZDevice));
}

}  // namespace
}  // namespace triggertest
