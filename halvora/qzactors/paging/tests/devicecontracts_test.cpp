// The device doubles keep the contracts the device actors rely on (halvora/testing/devicecontracts.h), as the real
// devices will.
#include "halvora/testing/devicecontracts.h"
#include "halvora/testing/testdevices.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/testvideowindow.h"

namespace {

// Creates a T and hands it out as interface I. A failed creation is recorded as a test failure and
// gives a null pointer, so callers that go on to use the object have to check it.
template <class T, class I>
qz::ComPtr<I> MakeAs() {
  qz::ComPtr<T> made;
  EXPECT_EQ(S_OK, T::CreateObject(&made));
  return made ? made.template As<I>() : qz::ComPtr<I>();
}

// Like the structs below, a type parameter for a contract suite: it has no state, and the suite
// reaches the double through the static Make.
struct DoubleDecoder {
  static qz::ComPtr<IQZMpegDecoder2> Make() {
    qz::ComPtr<qz::testing::TestMpegDecoder> d;
    EXPECT_EQ(S_OK, qz::testing::TestMpegDecoder::CreateObject(&d));
    // The double is told the same path that MissingFile returns, so both sides agree on which file
    // does not exist.
    d->SetMissing(MissingFile());
    return d.As<IQZMpegDecoder2>();
  }
  static std::u16string MissingFile() { return u"/nowhere/missing.mpg"; }
};
struct DoubleWindow {
  static qz::ComPtr<IUnknown> Make() { return MakeAs<qz::testing::TestVideoWindow, IUnknown>(); }
};
struct DoubleInsertion {
  static qz::ComPtr<IQZLocalInsertionDevice2> Make() {
    return MakeAs<qz::testing::TestInsertionDevice, IQZLocalInsertionDevice2>();
  }
};
struct DoubleTrigger {
  static qz::ComPtr<IQZInteractiveTrigger> Make() {
    return MakeAs<qz::testing::TestTriggerDevice, IQZInteractiveTrigger>();
  }
};
// Disconnects the device before the suite sees it, so the trigger contract is also run against a
// device without a connection.
struct DisconnectedDoubleTrigger {
  static qz::ComPtr<IQZInteractiveTrigger> Make() {
    qz::ComPtr<IQZInteractiveTrigger> t = MakeAs<qz::testing::TestTriggerDevice, IQZInteractiveTrigger>();
    if (t) t->DisConnect();
    return t;
  }
};
struct DoubleAct {
  static qz::ComPtr<IQZAutonomousActorNotification> Make() {
    return MakeAs<qz::testing::TestActorNotification, IQZAutonomousActorNotification>();
  }
};
struct DoubleStageManager : qz::testing::DoubleStageManagerMaker {
  static void AddSource(IQZStageManager* manager, LONG track, LONG index) {
    qz::ComPtr<qz::testing::TestVideoWindow> window;
    ASSERT_EQ(S_OK, qz::testing::TestVideoWindow::CreateObject(&window));
    tagQZDeviceSourceInfo info{};
    info.lTrack = track;
    info.lIndex = index;
    // The local window pointer lets go of its reference when this function returns.
    info.pIUnknown = window->GetUnknown();
    // The downcast holds only for a manager that really is a TestStageManager.
    static_cast<qz::testing::TestStageManager*>(manager)->AddDeviceSource(info);
  }
};

}  // namespace

namespace qz::testing {
// Inside qz::testing a plain "testing" would find this namespace, so GoogleTest's Types needs the
// leading "::".
INSTANTIATE_TYPED_TEST_SUITE_P(Double, MpegDecoderContract, ::testing::Types<DoubleDecoder>);
INSTANTIATE_TYPED_TEST_SUITE_P(Double, VideoWindowContract, ::testing::Types<DoubleWindow>);
INSTANTIATE_TYPED_TEST_SUITE_P(Double, InsertionDeviceContract, ::testing::Types<DoubleInsertion>);
using Triggers = ::testing::Types<DoubleTrigger, DisconnectedDoubleTrigger>;
// The list goes in under an alias because the comma between its two types would otherwise split
// the macro's arguments.
INSTANTIATE_TYPED_TEST_SUITE_P(Double, InteractiveTriggerContract, Triggers);
INSTANTIATE_TYPED_TEST_SUITE_P(Double, ActorNotificationContract, ::testing::Types<DoubleAct>);
INSTANTIATE_TYPED_TEST_SUITE_P(Double, DeviceSourceContract, ::testing::Types<DoubleStageManager>);
}  // namespace qz::testing
