// The stage device on the headless display, used as the rendering host and the stage manager use it: global
// surfaces from the device key, overlapping local surfaces drawn, moved and given back, each drawing checked
// on the presented frame against the stage model; and the display lost and won back in every way the
// device must recover from.
#include "cardscenario.h"

#include <functional>

namespace dx7scenario {
namespace {

using qz::ddraw::DisplayMode;
using qz::ddraw::Operation;

class StageScenario : public CardTest {
 protected:
  // A drawing call: it succeeds, shows exactly one new frame, and that frame is the model after the same
  // drawing.
  void Drawing(const std::string& what, StageModel& model, const std::function<HRESULT()>& call,
               const std::function<void()>& modelStep) {
    SCOPED_TRACE(what);
    const uint64_t before = Display().FlipCount();
    const HRESULT hr = call();
    ASSERT_EQ(S_OK, hr) << DescribeThreadError(hr);
    modelStep();
    EXPECT_EQ(before + 1, Display().FlipCount()) << "one frame per drawing";
    EXPECT_TRUE(model.Shows(Display().LastFrame()));
  }
};

TEST_F(StageScenario, EveryDrawingShowsTheSurfacesAsTheyStack) {
  DeviceConfig config;
  config.globals = {{"global", 20, 20, 600, 440, 0xFF335577}, {"ticker", 0, 400, 640, 80, 0xFF884422}};
  WriteDeviceKey(config);
  StageModel model(config);
  int globalId = -1;
  for (const GlobalSurface& g : config.globals) {
    const int id = model.AddGlobal(g);
    if (g.name == "global") globalId = id;
  }

  Card card;
  const HRESULT started = card.Start();
  ASSERT_EQ(S_OK, started) << DescribeThreadError(started);
  EXPECT_EQ((DisplayMode{640, 480, 32}), Display().CurrentMode());
  EXPECT_TRUE(model.Shows(Display().LastFrame())) << "after start-up";

  Image source = Image::Pattern(240, 180, 11);
  source.originX = 100;
  source.originY = 50;
  qz::ComPtr<IQZGraphic> memory = MemorySurface(source);
  ASSERT_TRUE(memory);

  // Sizing and placing a surface shows nothing.
  uint64_t flips = Display().FlipCount();
  const int ia = model.Place(100, 100, 200, 150);
  qz::ComPtr<IQZGraphic> a = card.NewSurface(100, 100, 200, 150);
  ASSERT_TRUE(a);
  const int ib = model.Place(200, 180, 200, 150);
  qz::ComPtr<IQZGraphic> b = card.NewSurface(200, 180, 200, 150);  // as large as A, handed out later: behind
  ASSERT_TRUE(b);
  const int ic = model.Place(150, 130, 80, 60);
  qz::ComPtr<IQZGraphic> c = card.NewSurface(150, 130, 80, 60);  // smaller: in front of A
  ASSERT_TRUE(c);
  EXPECT_EQ(flips, Display().FlipCount()) << "Create and SetOrigin show no frame";

  Drawing("B, half transparent", model, [&] { return b->Clear(200, 180, 200, 150, 0x8000C000); },
          [&] { model.Clear(ib, 200, 180, 200, 150, 0x8000C000); });
  Drawing("A in front of B, behind C", model, [&] { return a->Clear(100, 100, 200, 150, 0xFFC00000); },
          [&] { model.Clear(ia, 100, 100, 200, 150, 0xFFC00000); });
  Drawing("C copies from the memory surface", model, [&] { return c->CopyBits(150, 130, 80, 60, memory, 110, 60); },
          [&] { model.CopyBits(ic, 150, 130, 80, 60, source, 110, 60); });
  Drawing("A copies into its visible part", model,
          [&] { return a->CopyBits(100, 100, 200, 150, memory, 120, 70); },
          [&] { model.CopyBits(ia, 100, 100, 200, 150, source, 120, 70); });
  Drawing("a request larger than the surface", model, [&] { return c->Clear(0, 0, 640, 480, 0xFF10E0E0); },
          [&] { model.Clear(ic, 0, 0, 640, 480, 0xFF10E0E0); });

  // The stage's global surface is the one named "global", behind every smaller surface.
  qz::ComPtr<IQZGraphic> frameBuffer;
  ASSERT_EQ(S_OK, card.Video()->GetFrameBuffer(IID_IQZGraphic, reinterpret_cast<void**>(&frameBuffer)));
  LONG x = 0, y = 0;
  ASSERT_EQ(S_OK, frameBuffer->GetOrigin(&x, &y));
  EXPECT_EQ(20, x);
  EXPECT_EQ(20, y);
  Drawing("the frame buffer around the others", model,
          [&] { return frameBuffer->Clear(0, 0, 640, 480, 0xFF777700); },
          [&] { model.Clear(globalId, 0, 0, 640, 480, 0xFF777700); });

  // B moves half off the target, over the ticker, and out from behind A.
  flips = Display().FlipCount();
  ASSERT_EQ(S_OK, b->SetOrigin(540, 400));
  model.SetOrigin(ib, 540, 400);
  EXPECT_EQ(flips, Display().FlipCount());
  Drawing("B, cut to the target", model, [&] { return b->Clear(540, 400, 200, 150, 0xFFFFFFFF); },
          [&] { model.Clear(ib, 540, 400, 200, 150, 0xFFFFFFFF); });
  Drawing("A after B moved", model, [&] { return a->Clear(100, 100, 200, 150, 0xFF00FF00); },
          [&] { model.Clear(ia, 100, 100, 200, 150, 0xFF00FF00); });
  Drawing("B copies, cut to the target", model, [&] { return b->CopyBits(540, 400, 200, 150, memory, 100, 50); },
          [&] { model.CopyBits(ib, 540, 400, 200, 150, source, 100, 50); });

  // C goes back: A paints where C was.
  ASSERT_EQ(S_OK, card.Release(c));
  model.Release(ic);
  c = nullptr;
  Drawing("A after C was given back", model, [&] { return a->Clear(100, 100, 200, 150, 0x40FF00FF); },
          [&] { model.Clear(ia, 100, 100, 200, 150, 0x40FF00FF); });

  // A surface wholly off the target paints nothing, and the drawing is still shown.
  ASSERT_EQ(S_OK, a->SetOrigin(700, 500));
  model.SetOrigin(ia, 700, 500);
  Drawing("A off the target", model, [&] { return a->Clear(700, 500, 200, 150, 0xFF123456); },
          [&] { model.Clear(ia, 700, 500, 200, 150, 0xFF123456); });
  Drawing("the frame buffer where A was", model,
          [&] { return frameBuffer->Clear(0, 0, 640, 480, 0xFF446688); },
          [&] { model.Clear(globalId, 0, 0, 640, 480, 0xFF446688); });

  // The device's own surface is the whole target and paints over every surface.
  Image corner = Image::Pattern(64, 48, 77);
  qz::ComPtr<IQZGraphic> cornerSurface = MemorySurface(corner);
  ASSERT_TRUE(cornerSurface);
  Drawing("PutFrameBuffer", model, [&] { return card.Video()->PutFrameBuffer(cornerSurface); },
          [&] { model.CopyBits(StageModel::kOwn, 0, 0, 64, 48, corner, 0, 0); });
  Drawing("the device's own surface", model, [&] { return card.Own()->Clear(600, 0, 40, 440, 0xFF00FFFF); },
          [&] { model.Clear(StageModel::kOwn, 600, 0, 40, 440, 0xFF00FFFF); });
}

// How the display is lost and won back.
struct Recovery {
  const char* name;
  bool switchAway;   // another program takes the display (else only the surfaces are lost)
  bool failRestore;  // the lost primary cannot be restored and must be made anew
};

TEST_F(StageScenario, TheDeviceRecoversTheDisplayAndShowsTheTargetOnce) {
  // A target smaller than the mode, copied unscaled: the rest of the display shows the fill colour, which
  // only the device's own filling of a restored or rebuilt chain puts there.
  DeviceConfig config;
  config.targetWidth = 320;
  config.targetHeight = 240;
  config.transferFixed = 1;
  config.fillColor = 0x00102030;
  WriteDeviceKey(config);
  StageModel model(config);

  Card card;
  const HRESULT started = card.Start();
  ASSERT_EQ(S_OK, started) << DescribeThreadError(started);
  const int id = model.Add();
  model.Create(id, 320, 240);
  qz::ComPtr<IQZGraphic> surface = card.NewSurface(0, 0, 320, 240);
  ASSERT_TRUE(surface);
  Drawing("first drawing", model, [&] { return surface->Clear(0, 0, 320, 240, 0xFFAA5500); },
          [&] { model.Clear(id, 0, 0, 320, 240, 0xFFAA5500); });

  const Recovery cases[] = {
      {"another program takes the display", true, false},
      {"surfaces lost, display kept", false, false},
      {"surfaces lost, restoring fails", false, true},
      {"another program takes the display, restoring fails", true, true},
  };
  DWORD color = 0xFF0055AA;
  for (const Recovery& r : cases) {
    SCOPED_TRACE(r.name);
    const size_t logged = LoggedCount();
    if (r.switchAway) {
      Display().SwitchAway();
      EXPECT_NE((DisplayMode{640, 480, 32}), Display().CurrentMode());
    } else {
      Display().LoseSurfaces();
    }

    // While the display is lost, drawing reaches the target but nothing is shown.
    const uint64_t lostAt = Display().FlipCount();
    const HRESULT hr = surface->Clear(40, 30, 160, 120, color);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << DescribeThreadError(hr);
    model.Clear(id, 40, 30, 160, 120, color);
    EXPECT_EQ(lostAt, Display().FlipCount()) << "a drawing on the lost display";
    color += 0x00203010;

    if (r.failRestore) Display().FailNext(Operation::kRestore, DDERR_GENERIC);
    if (r.switchAway) {
      Display().SwitchBack();
    } else {
      EXPECT_TRUE(PostMessageW(card.Window(), WM_ACTIVATE, WA_ACTIVE, 0));
    }
    qz::testing::PumpMessages();

    EXPECT_EQ((DisplayMode{640, 480, 32}), Display().CurrentMode());
    EXPECT_EQ(card.Window(), Display().Owner());
    EXPECT_EQ(lostAt + 1, Display().FlipCount()) << "activation shows the stage once";
    EXPECT_TRUE(model.Shows(Display().LastFrame())) << "the frame shown on activation";
    EXPECT_EQ("", LoggedSince(logged)) << "activation logged errors";

    // And the display works on: the next drawing is shown too.
    Drawing("after recovery", model, [&] { return surface->Clear(200, 100, 100, 100, color); },
            [&] { model.Clear(id, 200, 100, 100, 100, color); });
    color += 0x00102030;
  }
}

}  // namespace
}  // namespace dx7scenario
