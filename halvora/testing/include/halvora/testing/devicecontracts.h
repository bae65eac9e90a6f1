// What the device actors rely on from the devices and the act, as typed test suites: the doubles of
// testdevices.h, testvideowindow.h and teststagemanager.h run them now, and the real devices run them too. A
// suite is instantiated with a traits type that makes the object under test:
//
//   struct DoubleDecoder { static qz::ComPtr<IQZMpegDecoder2> Make(); static std::u16string MissingFile(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Double, MpegDecoderContract, ::testing::Types<DoubleDecoder>);
//
// Traits:
//   MpegDecoderContract       Make() -> IQZMpegDecoder2; MissingFile() -> a path that does not exist
//   VideoWindowContract       Make() -> IUnknown of the window
//   InsertionDeviceContract   Make() -> IQZLocalInsertionDevice2
//   InteractiveTriggerContract Make() -> IQZInteractiveTrigger (connected or not)
//   ActorNotificationContract Make() -> IQZAutonomousActorNotification of an act
//   DeviceSourceContract      Make() -> IQZStageManager; AddSource(manager, track, index) configures a source
//                             whose device is a video window
// Header-only.
#pragma once

#include "com/connpoint.h"
#include "com/object.h"
#include "idl/halvora.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::testing {

template <class T>
class MpegDecoderContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(MpegDecoderContract);

TYPED_TEST_P(MpegDecoderContract, LoadsReportsFramesThroughItsConnectionPointAndIgnoresNotifyStop) {
  qz::ComPtr<IQZMpegDecoder2> decoder = TypeParam::Make();
  ASSERT_TRUE(decoder);
  LONG frames[1] = {1};
  const std::u16string missing = TypeParam::MissingFile();
  EXPECT_TRUE(FAILED(decoder->Load(missing.c_str(), 0, 2, 0, static_cast<LONG>(0xFFFFFFFF), frames, 1)));
  FILETIME t{};
  EXPECT_EQ(S_OK, decoder->NotifyStop(t));
  qz::ComPtr<IConnectionPointContainer> container = decoder.template As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  qz::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IQZEventMPEGFrameNotification, point.ReleaseAndGetAddressOf()));
  EXPECT_EQ(S_OK, decoder->Stop());
}

REGISTER_TYPED_TEST_SUITE_P(MpegDecoderContract, LoadsReportsFramesThroughItsConnectionPointAndIgnoresNotifyStop);

template <class T>
class VideoWindowContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(VideoWindowContract);

TYPED_TEST_P(VideoWindowContract, PlacesCropsSelectsAndShowsWithoutAZOrderOfItsOwn) {
  qz::ComPtr<IUnknown> window = TypeParam::Make();
  ASSERT_TRUE(window);
  auto sizepos = window.template As<IQZSizePos>();
  auto crop = window.template As<IQZCrop>();
  auto effects = window.template As<IQZVideoEffects>();
  auto show = window.template As<IQZShowHide>();
  auto video = window.template As<IQZVideoSelector>();
  auto audio = window.template As<IQZAudioSelector2>();
  ASSERT_TRUE(sizepos && crop && effects && show && video && audio);
  EXPECT_FALSE(window.template As<IQZZOrder>());  // a z-order comes from up the window's chain
  EXPECT_EQ(S_OK, sizepos->SetSizePos(100, 50, 300, 150));
  EXPECT_EQ(S_OK, crop->SetCrop(0, 0, 720, 484));
  EXPECT_EQ(S_OK, effects->SetEffects(nullptr, 30, 100, 50, 300, 150));
  EXPECT_EQ(E_NOTIMPL, effects->GetSupportedEffects(nullptr));
  EXPECT_EQ(E_POINTER, audio->SelectAudioSource(nullptr));
  FILETIME t{};
  EXPECT_EQ(E_POINTER, audio->DelayedSelectAudioSource(nullptr, t));
  EXPECT_TRUE(SUCCEEDED(video->SelectVideoSource(u"mpeg")));
  EXPECT_TRUE(SUCCEEDED(audio->DelayedSelectAudioSource(u"mpeg", t)));
  EXPECT_TRUE(SUCCEEDED(show->Show()));
}

REGISTER_TYPED_TEST_SUITE_P(VideoWindowContract, PlacesCropsSelectsAndShowsWithoutAZOrderOfItsOwn);

template <class T>
class InsertionDeviceContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(InsertionDeviceContract);

TYPED_TEST_P(InsertionDeviceContract, StartsStopsAndReadsItsInputs) {
  qz::ComPtr<IQZLocalInsertionDevice2> device = TypeParam::Make();
  ASSERT_TRUE(device);
  EXPECT_EQ(S_OK, device->Start());
  EXPECT_EQ(S_OK, device->Stop());
  LONG value = -7;
  EXPECT_EQ(S_OK, device->get_ExternalEnable(&value));
  EXPECT_NE(-7, value);
  value = -7;
  EXPECT_EQ(S_OK, device->get_OnAir(&value));
  EXPECT_NE(-7, value);
  EXPECT_TRUE(FAILED(device->get_OnAir(nullptr)));
}

REGISTER_TYPED_TEST_SUITE_P(InsertionDeviceContract, StartsStopsAndReadsItsInputs);

template <class T>
class InteractiveTriggerContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(InteractiveTriggerContract);

TYPED_TEST_P(InteractiveTriggerContract, SendsOneTo256BytesAndRefusesTheRest) {
  qz::ComPtr<IQZInteractiveTrigger> device = TypeParam::Make();
  ASSERT_TRUE(device);
  std::vector<BYTE> bytes(257, 'x');
  EXPECT_EQ(E_INVALIDARG, device->SendTrigger(nullptr, 3));
  EXPECT_EQ(E_INVALIDARG, device->SendTrigger(bytes.data(), 0));
  EXPECT_EQ(E_INVALIDARG, device->SendTrigger(bytes.data(), 257));
  EXPECT_EQ(S_OK, device->SendTrigger(bytes.data(), 1));
  EXPECT_EQ(S_OK, device->SendTrigger(bytes.data(), 256));
}

REGISTER_TYPED_TEST_SUITE_P(InteractiveTriggerContract, SendsOneTo256BytesAndRefusesTheRest);

template <class T>
class ActorNotificationContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(ActorNotificationContract);

TYPED_TEST_P(ActorNotificationContract, AnErrorStatusIsAnsweredWithAbortAtOnce) {
  qz::ComPtr<IQZAutonomousActorNotification> act = TypeParam::Make();
  ASSERT_TRUE(act);
  FILETIME t{};
  tagQZAANAction action = AANA_Proceed_e;
  EXPECT_EQ(S_OK, act->PreEventNotify(t, AANE_AsyncEvent_e, 2, &action));
  EXPECT_EQ(AANA_Abort_e, action);
  EXPECT_TRUE(FAILED(act->PreEventNotify(t, AANE_AsyncEvent_e, 3, nullptr)));
  EXPECT_TRUE(FAILED(act->PostEventNotify(t, AANE_AsyncEvent_e, 3, nullptr)));
}

REGISTER_TYPED_TEST_SUITE_P(ActorNotificationContract, AnErrorStatusIsAnsweredWithAbortAtOnce);

template <class T>
class DeviceSourceContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(DeviceSourceContract);

TYPED_TEST_P(DeviceSourceContract, HandlesAreGrantedForConfiguredSourcesAndGivenBackOnce) {
  qz::ComPtr<IQZStageManager> manager = TypeParam::Make();
  ASSERT_TRUE(manager);
  FILETIME t{};
  LONG handle = 99;
  EXPECT_TRUE(FAILED(manager->RequestDeviceSourceHandle(7, 0, 1, t, 1000, &handle)));  // no such source
  EXPECT_EQ(-1, handle);
  EXPECT_TRUE(FAILED(manager->RequestDeviceSourceHandle(7, 0, 1, t, 1000, nullptr)));
  EXPECT_TRUE(FAILED(manager->ReleaseDeviceSourceHandle(-1)));
  EXPECT_TRUE(FAILED(manager->ReleaseDeviceSourceHandle(12345)));
  // A configured source: its device's interfaces through the handle, then the handle given back once.
  TypeParam::AddSource(manager.Get(), 3, 1);
  handle = -1;
  ASSERT_EQ(S_OK, manager->RequestDeviceSourceHandle(3, 1, 1, t, 1000, &handle));
  EXPECT_NE(-1, handle);
  qz::ComPtr<IQZShowHide> show;
  EXPECT_EQ(S_OK, manager->RequestDeviceInterface(handle, IID_IQZShowHide, show.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(show);
  qz::ComPtr<IQZTake> none;
  EXPECT_EQ(S_FALSE, manager->RequestDeviceInterface(handle, IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_FALSE(none);
  EXPECT_EQ(S_OK, manager->ReleaseDeviceSourceHandle(handle));
  EXPECT_TRUE(FAILED(manager->ReleaseDeviceSourceHandle(handle)));
  EXPECT_TRUE(FAILED(manager->RequestDeviceInterface(handle, IID_IQZShowHide, show.ReleaseAndGetVoidAddress())));
}

REGISTER_TYPED_TEST_SUITE_P(DeviceSourceContract, HandlesAreGrantedForConfiguredSourcesAndGivenBackOnce);

}  // namespace qz::testing
