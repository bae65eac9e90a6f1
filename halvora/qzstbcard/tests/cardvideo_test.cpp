// The card brought up with its real MPEG decoder and video windows: the windows' corner markers show in the
// board's frames at the window's corners, and go with Hide.
#include "coqzstbcard.h"
#include "mpegtest.h"

#include "testing/registry.h"

using namespace mpegtest;

namespace {

class CardVideoTest : public MpegTest {
 protected:
  void SetUp() override {
    MpegTest::SetUp();
    qz::stb::ForgetKitTableForTests();
  }
  void TearDown() override {
    if (card_device_) {
      DecoderClockDriver driver(clock_);
      card_device_->DisConnect();
      card_device_->Destroy();
      card_device_ = nullptr;
    }
    MpegTest::TearDown();
  }
  qz::ComPtr<IQZDevice> card_device_;
};

TEST_F(CardVideoTest, CornerMarkersShowAtTheWindowsCornersAndGoWithHide) {
  WriteKey("ScalableVideo", "\"MPEG Window\"=dword:1\n\"Sizeable Window\"=dword:1\n\"Corners\"=dword:1\n"
                            "\"SizePos\"=\"100 50 420 290\"\n\"Crop\"=\"0 0 720 484\"\n");
  WriteKey("NonScalableVideo", "\"MPEG Window\"=dword:0\n\"Sizeable Window\"=dword:0\n");
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   card_device_.ReleaseAndGetVoidAddress()));
  {
    DecoderClockDriver driver(clock_, std::chrono::milliseconds(50));
    std::u16string key = cardKey_;
    ASSERT_EQ(S_OK, card_device_->Initialize(key.data(), nullptr));
    ASSERT_EQ(S_OK, card_device_->Connect());
  }
  qz::ComPtr<IQZDiagnostics> registry = card_device_.As<IQZDiagnostics>();
  ASSERT_TRUE(registry);
  qz::ComPtr<IQZShowHide> window;
  ASSERT_EQ(S_OK, registry->GetObject(u"ScalableVideo", IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
  {
    DecoderClockDriver driver(clock_);
    ASSERT_EQ(S_OK, window->Show());
  }
  // The half-transparent markers over the black video: 0xFF7F0000 red, 0xFF007F00 green.
  auto red = [](DWORD px) { return ((px >> 16) & 0xFF) > 0x60 && ((px >> 8) & 0xFF) < 0x20 && (px & 0xFF) < 0x20; };
  auto green = [](DWORD px) { return ((px >> 8) & 0xFF) > 0x60 && ((px >> 16) & 0xFF) < 0x20 && (px & 0xFF) < 0x20; };
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return red(qz::stbkit::ComposeFrame(0).At(105, 55)); }));
  qz::ddraw::Frame f = qz::stbkit::ComposeFrame(0);
  EXPECT_TRUE(green(f.At(415, 55)));       // top right: (x2 - 20, y1)
  EXPECT_FALSE(red(f.At(95, 45)));         // outside the window
  {
    DecoderClockDriver driver(clock_);
    ASSERT_EQ(S_OK, window->Hide());
  }
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !red(qz::stbkit::ComposeFrame(0).At(105, 55)); }));
}

}  // namespace
