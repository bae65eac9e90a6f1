// The card window and the card's life: its messages (close, cursor parking, activation with recovery of
// the display), its icons, Destroy, and the release of a card that surfaces outlive.
#include "cardtest.h"

#include "com/guid.h"
#include "com/marshal.h"

#include <thread>

namespace {

using cardtest::CardTest;
using cardtest::kRed;
using cardtest::Rgb;

class WindowTest : public CardTest {
 protected:
  // An 800 x 600 mode showing a 320 x 240 target one to one: the rest of the display shows what the chain
  // was filled with.
  void SetUp() override {
    CardTest::SetUp();
    StartWith(800, 600, 320, 240);
    window_ = Screen().Owner();
    ASSERT_NE(nullptr, window_);
  }
  HWND window_ = nullptr;
};

TEST_F(WindowTest, CloseOnlyMinimisesTheWindow) {
  EXPECT_EQ(0, SendMessageW(window_, WM_CLOSE, 0, 0));
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_TRUE(IsIconic(window_));
}

TEST_F(WindowTest, TheCursorIsHiddenAndHeldJustBeyondTheMode) {
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  ClipCursor(nullptr);
  ASSERT_NE(nullptr, GetCursor());
  EXPECT_EQ(0, SendMessageW(window_, WM_USER, 0, 0));
  EXPECT_EQ(nullptr, GetCursor());
  POINT pt{};
  ASSERT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(800, pt.x);
  EXPECT_EQ(600, pt.y);
  RECT clip{};
  ASSERT_TRUE(GetClipCursor(&clip));
  EXPECT_EQ(800, clip.left);
  EXPECT_EQ(600, clip.top);
  EXPECT_EQ(801, clip.right);
  EXPECT_EQ(601, clip.bottom);
}

TEST_F(WindowTest, TheWindowCarriesTheLibrarysIcon) {
  const struct {
    WPARAM which;
    int size;
  } icons[] = {{ICON_BIG, 32}, {ICON_SMALL, 16}};
  for (const auto& i : icons) {
    auto icon = reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, i.which, 0));
    ASSERT_NE(nullptr, icon);
    int cx = 0, cy = 0;
    ASSERT_TRUE(GetIconSize(icon, &cx, &cy));
    EXPECT_EQ(i.size, cx);
    EXPECT_EQ(i.size, cy);
  }
}

// The user switches away (another program takes the display) and back: activation sets the mode again,
// restores the chain, fills it with the initial colour and shows the target once.
TEST_F(WindowTest, ActivationAfterSwitchingAwayRepairsTheDisplayAndShowsTheStage) {
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 320, 240, kRed));
  Screen().SwitchAway();
  qz::testing::PumpMessages();
  EXPECT_NE((qz::ddraw::DisplayMode{800, 600, 32}), Screen().CurrentMode());
  const uint64_t before = Flips();
  EXPECT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 1, 1, kRed));  // drawing goes on, nothing is shown
  EXPECT_EQ(before, Flips());

  Screen().SwitchBack();
  qz::testing::PumpMessages();
  EXPECT_EQ((qz::ddraw::DisplayMode{800, 600, 32}), Screen().CurrentMode());
  EXPECT_EQ(before + 1, Flips());
  const qz::ddraw::Frame frame = Screen().LastFrame();
  EXPECT_EQ(Rgb(kRed), Rgb(frame.At(100, 100)));
  EXPECT_EQ(Rgb(cardtest::kFill), Rgb(frame.At(700, 500)));
  EXPECT_EQ(nullptr, GetCursor());
}

// A chain that cannot be restored is built anew.
TEST_F(WindowTest, AChainThatCannotBeRestoredIsRebuilt) {
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 320, 240, kRed));
  Screen().SwitchAway();
  Screen().FailNext(qz::ddraw::Operation::kRestore, DDERR_GENERIC);
  Screen().SwitchBack();
  const uint64_t before = Flips();
  qz::testing::PumpMessages();
  EXPECT_EQ(before + 1, Flips());
  EXPECT_EQ(Rgb(kRed), Rgb(Screen().LastFrame().At(100, 100)));
  EXPECT_EQ(Rgb(cardtest::kFill), Rgb(Screen().LastFrame().At(700, 500)));
  EXPECT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 10, 10, kRed));
  EXPECT_EQ(before + 2, Flips());
}

TEST_F(WindowTest, OnlyAnActivationRepairsTheDisplay) {
  Screen().LoseSurfaces();
  const uint64_t before = Flips();
  for (WPARAM state : {WA_INACTIVE, WA_CLICKACTIVE}) EXPECT_EQ(0, SendMessageW(window_, WM_ACTIVATE, state, 0));
  EXPECT_EQ(S_FALSE, Card<IQZDX7GraphicNotify>()->ContentChanged(nullptr));
  EXPECT_EQ(0, SendMessageW(window_, WM_ACTIVATE, WA_ACTIVE, 0));
  EXPECT_EQ(before + 1, Flips());
  EXPECT_EQ(S_OK, Card<IQZDX7GraphicNotify>()->ContentChanged(nullptr));
}

TEST_F(WindowTest, DestroyGivesTheDisplayBackAndDropsTheNamedSurfaces) {
  qz::ComPtr<IQZGraphic> local = Local(0, 0, 50, 50);
  qz::ComPtr<IQZDiagnostics> diagnostics = Card<IQZDiagnostics>();
  ASSERT_EQ(S_OK, diagnostics->AddObject(u"extra", local.Get()));

  EXPECT_EQ(S_OK, card_->Destroy());
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(nullptr, Screen().Owner());
  qz::ComPtr<IUnknown> found;
  EXPECT_TRUE(FAILED(diagnostics->GetObject(u"extra", IID_IUnknown, found.ReleaseAndGetVoidAddress())));
  EXPECT_EQ(S_FALSE, Card<IQZDX7GraphicNotify>()->ContentChanged(nullptr));
  // A surface still held answers without the display: its target went with the device.
  const uint64_t before = Flips();
  EXPECT_EQ(DDERR_SURFACELOST, local->Clear(0, 0, 50, 50, kRed));
  EXPECT_EQ(before, Flips());
  EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(local.Get()));
}

// Surfaces do not keep their card alive: the card goes with its last client, on whichever thread that is,
// taking its window and the display along; the surfaces still held answer without it.
TEST_F(WindowTest, TheCardGoesWithItsLastClientWhateverSurfacesRemain) {
  qz::ComPtr<IQZGraphic> local = Local(0, 0, 50, 50);
  qz::ComPtr<IQZGraphic> frameBuffer;
  ASSERT_EQ(S_OK, Card<IQZVideoCard>()->GetFrameBuffer(IID_IQZGraphic, frameBuffer.ReleaseAndGetVoidAddress()));
  frameBuffer = nullptr;
  std::thread([card = std::move(card_)]() mutable { card = nullptr; }).join();
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(nullptr, Screen().Owner());
  EXPECT_EQ(S_OK, local->SetOrigin(10, 10));
  EXPECT_EQ(DDERR_SURFACELOST, local->Clear(10, 10, 50, 50, kRed));
}

TEST_F(WindowTest, TheCardAnswersItsOwnInterfacesAndTheRegistrysThroughItself) {
  struct Case {
    const IID& iid;
    bool answered;
    bool errorInfo;
  };
  const Case cases[] = {
      {IID_IQZDX7GraphicNotify, true, true}, {IID_IQZDevice, true, true},      {IID_IQZGraphic, true, true},
      {IID_IQZGraphic2, true, true},         {IID_IQZGraphicRetriever, true, true}, {IID_IQZVideoCard, true, true},
      {IID_IQZDiagnostics, true, true},      {IID_IMarshal, true, false},     {IID_ISupportErrorInfo, true, false},
      {IID_IQZDestroy, false, false},        {IID_IQZGraphicClip, false, false},
  };
  qz::ComPtr<ISupportErrorInfo> support = Card<ISupportErrorInfo>();
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::GuidToUtf8(c.iid));
    qz::ComPtr<IUnknown> answer;
    EXPECT_EQ(c.answered, SUCCEEDED(card_->QueryInterface(c.iid, answer.ReleaseAndGetVoidAddress())));
    if (answer) {
      EXPECT_TRUE(qz::IsSameObject(answer.Get(), card_.Get()));
    }
    EXPECT_EQ(c.errorInfo ? S_OK : S_FALSE, support->InterfaceSupportsErrorInfo(c.iid));
  }
}

}  // namespace
