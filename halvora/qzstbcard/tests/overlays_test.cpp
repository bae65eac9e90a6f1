// The card's overlays on the board's output: frames composed by the kit and read back, against a model of the
// layers (the primary, then the shown overlays back to front, premultiplied "over" with blend, opaque without);
// the z-order collection's stacking; the global surfaces made from the registry; showing and hiding.
#include "stbcardtest.h"

#include "coqzstbgraphic.h"

#include "halvora/pixels.h"
#include "stbcodes.h"

using namespace stbtest;
using qz::stbkit::Snapshot;

namespace {

constexpr DWORD kPrimaryColor = 0xFF203040;

std::array<LONG, 4> Edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
std::array<LONG, 4> Edges(LONG l, LONG t, LONG r, LONG b) { return {l, t, r, b}; }

// One overlay of the model: its rectangle on the frame, its stored colour and whether it blends.
struct Layer {
  LONG x, y, w, h;
  DWORD stored;
  bool blend;
};

// The frame the layers make (pixels 0x00RRGGBB as the display keeps them).
std::vector<DWORD> Model(const std::vector<Layer>& layers) {
  std::vector<DWORD> frame(720 * 480, kPrimaryColor);
  for (const Layer& l : layers) {
    for (LONG y = std::max<LONG>(l.y, 0); y < std::min<LONG>(l.y + l.h, 480); ++y)
      for (LONG x = std::max<LONG>(l.x, 0); x < std::min<LONG>(l.x + l.w, 720); ++x) {
        DWORD& px = frame[static_cast<size_t>(y) * 720 + x];
        px = l.blend ? Over(l.stored, px) : (l.stored | 0xFF000000u);
      }
  }
  for (DWORD& px : frame) px &= 0x00FFFFFF;
  return frame;
}

// The first few pixels where the board's output differs from the model.
std::string Differences(const std::vector<DWORD>& model) {
  const qz::ddraw::Frame frame = qz::stbkit::ComposeFrame(0);
  if (frame.width != 720 || frame.height != 480) return "frame of " + std::to_string(frame.width) + " x " +
                                                          std::to_string(frame.height);
  std::string out;
  int shown = 0;
  for (DWORD y = 0; y < 480; ++y)
    for (DWORD x = 0; x < 720; ++x) {
      const DWORD got = frame.At(x, y) & 0x00FFFFFF, want = model[static_cast<size_t>(y) * 720 + x];
      if (got != want && shown++ < 5) {
        char line[96];
        std::snprintf(line, sizeof(line), "(%u, %u): %06x, model %06x\n", x, y, got, want);
        out += line;
      }
    }
  return out;
}

class OverlayTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    ASSERT_EQ(S_OK, BringUp());
    ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 720, 480, kPrimaryColor));
  }

  // A new overlay of the card, created, placed, cleared to `color` and given its z.
  qz::ComPtr<IQZGraphic> Overlay(LONG x, LONG y, LONG w, LONG h, DWORD color, LONG z) {
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    if (!g) return g;
    EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    EXPECT_EQ(S_OK, g->Clear(0, 0, w, h, color));
    EXPECT_EQ(S_OK, g.As<IQZSizePos>()->SetSizePos(static_cast<SHORT>(x), static_cast<SHORT>(y),
                                                   static_cast<SHORT>(x + w), static_cast<SHORT>(y + h)));
    EXPECT_EQ(S_OK, g.As<IQZZOrder>()->SetZOrder(z));
    made_.push_back(g);
    return g;
  }
  void TearDown() override {
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
    CardTest::TearDown();
  }

  static uint64_t Id(IQZGraphic* g) {
    qz::ComPtr<IDirectDrawSurface> surface;
    EXPECT_EQ(S_OK, qz::ComPtr<IQZGraphic>(g).As<IQZSurfaceInfo>()->GetSurface(IID_IDirectDrawSurface,
                                                                                  surface.ReleaseAndGetVoidAddress()));
    return qz::stbkit::SurfaceId(surface.Get());
  }
  // Waits until the monitor thread has stacked the board's overlays back to front as given.
  static bool StackedAs(std::vector<uint64_t> ids) {
    return qz::testing::WaitUntil([&] {
      std::vector<uint64_t> now;
      for (const auto& o : Snapshot(0).overlays) now.push_back(o.id);
      return now == ids;
    });
  }

  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

TEST_F(OverlayTest, FramesAreThePrimaryAndTheShownOverlaysBackToFront) {
  // z 0 opaque, z 10 half transparent, z -1 (compared unsigned: in front of both) a quarter.
  qz::ComPtr<IQZGraphic> opaque = Overlay(100, 100, 200, 100, 0xFF00C000, 0);
  ASSERT_EQ(S_OK, opaque.As<IQZZOrder>()->SetBlend(0));
  qz::ComPtr<IQZGraphic> half = Overlay(150, 120, 200, 100, 0x80FF0000, 10);
  qz::ComPtr<IQZGraphic> front = Overlay(180, 140, 50, 50, 0x400000FF, -1);
  for (auto& g : made_) ASSERT_EQ(S_OK, g.As<IQZShowHide>()->Show());
  ASSERT_TRUE(StackedAs({Id(opaque.Get()), Id(half.Get()), Id(front.Get())}));

  const DWORD halfStored = qz::pixels::PremultiplyColorAlpha(0x80FF0000);
  const DWORD frontStored = qz::pixels::PremultiplyColorAlpha(0x400000FF);
  Layer a{100, 100, 200, 100, 0xFF00C000, false};
  Layer b{150, 120, 200, 100, halfStored, true};
  Layer c{180, 140, 50, 50, frontStored, true};
  EXPECT_EQ("", Differences(Model({a, b, c})));

  // Restacked: the front overlay between the two others.
  ASSERT_EQ(S_OK, front.As<IQZZOrder>()->SetZOrder(5));
  ASSERT_TRUE(StackedAs({Id(opaque.Get()), Id(front.Get()), Id(half.Get())}));
  EXPECT_EQ("", Differences(Model({a, c, b})));

  // Hidden: the half-transparent one leaves the output.
  ASSERT_EQ(S_OK, half.As<IQZShowHide>()->Hide());
  EXPECT_EQ("", Differences(Model({a, c})));

  // Moved and cut: the opaque one shows its top-left 120 x 30 at (0, 450), reaching the frame's last row.
  ASSERT_EQ(S_OK, opaque.As<IQZSizePos>()->SetSizePos(0, 450, 120, 480));
  a = {0, 450, 120, 30, 0xFF00C000, false};
  EXPECT_EQ("", Differences(Model({a, c})));

  // Blend off shows the quarter-transparent colour opaque at the next update.
  ASSERT_EQ(S_OK, front.As<IQZZOrder>()->SetBlend(0));
  ASSERT_EQ(S_OK, front.As<IQZSizePos>()->SetSizePos(180, 140, 230, 190));
  c.blend = false;
  EXPECT_EQ("", Differences(Model({a, c})));

  SHORT x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ASSERT_EQ(S_OK, opaque.As<IQZSizePos>()->GetSizePos(&x1, &y1, &x2, &y2));
  EXPECT_EQ((std::array<SHORT, 4>{0, 450, 120, 480}), (std::array<SHORT, 4>{x1, y1, x2, y2}));
}

TEST_F(OverlayTest, OverlayUpdatesCarryInclusiveRectanglesAndTheFlags) {
  qz::ComPtr<IQZGraphic> g = Overlay(10, 20, 100, 50, 0xFFFFFFFF, 1);
  ASSERT_EQ(S_OK, g.As<IQZShowHide>()->Show());
  qz::stbkit::OverlaySnapshot o = Snapshot(0).overlays.at(0);
  EXPECT_EQ(Edges(0, 0, 99, 49), Edges(o.source));
  EXPECT_EQ(Edges(10, 20, 109, 69), Edges(o.destination));
  EXPECT_EQ(DDOVER_SHOW | DDOVER_ALPHASRC, o.flags);
  // A size past the surface is cut to it.
  ASSERT_EQ(S_OK, g.As<IQZSizePos>()->SetSizePos(5, 5, 2000, 2000));
  o = Snapshot(0).overlays.at(0);
  EXPECT_EQ(Edges(0, 0, 99, 49), Edges(o.source));
  EXPECT_EQ(Edges(5, 5, 104, 54), Edges(o.destination));
  // A hidden overlay stays hidden where it is moved.
  ASSERT_EQ(S_OK, g.As<IQZShowHide>()->Hide());
  ASSERT_EQ(S_OK, g.As<IQZSizePos>()->SetSizePos(7, 7, 17, 17));
  o = Snapshot(0).overlays.at(0);
  EXPECT_FALSE(o.shown);
  EXPECT_EQ(DDOVER_HIDE | DDOVER_ALPHASRC, o.flags);
}

TEST_F(OverlayTest, RefusedUpdateLeavesTheVisibilityForTheNextShow) {
  qz::ComPtr<IQZGraphic> g = Overlay(0, 0, 64, 64, 0xFF102030, 1);
  qz::stbkit::FailNext(0, qz::stbkit::Operation::kUpdateOverlay, DDERR_SURFACELOST);
  EXPECT_EQ(DDERR_SURFACELOST, g.As<IQZShowHide>()->Show());
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"UpdateOverlay"));
  tagQZVisibility visibility = QZV_Visible_e;
  ASSERT_EQ(S_OK, g.As<IQZShowHide2>()->GetVisibility(&visibility));
  EXPECT_EQ(QZV_Hidden_e, visibility);
  ASSERT_EQ(S_OK, g.As<IQZShowHide>()->Show());
  EXPECT_TRUE(Snapshot(0).overlays.at(0).shown);
  ASSERT_EQ(S_OK, g.As<IQZShowHide2>()->GetVisibility(&visibility));
  EXPECT_EQ(QZV_Visible_e, visibility);
}

TEST_F(OverlayTest, CollectionStacksByUnsignedZAndKeyOrder) {
  qz::ComPtr<IQZZOrderCollection> collection = Card<IQZZOrderCollection>();
  qz::ComPtr<IQZGraphic> big = Overlay(0, 0, 8, 8, 0xFF000001, 10000);
  qz::ComPtr<IQZGraphic> negative = Overlay(0, 0, 8, 8, 0xFF000002, -1);
  qz::ComPtr<IQZGraphic> back = Overlay(0, 0, 8, 8, 0xFF000003, 0);
  ASSERT_TRUE(StackedAs({Id(back.Get()), Id(big.Get()), Id(negative.Get())}));

  // Equal z: the key that sorts later is in front.
  ASSERT_EQ(S_OK, big.As<IQZZOrder>()->SetZOrder(0));
  IQZGraphic* first = std::min(back.Get(), big.Get());
  IQZGraphic* second = std::max(back.Get(), big.Get());
  ASSERT_TRUE(StackedAs({Id(first), Id(second), Id(negative.Get())}));

  // An overlay given a z before it has a kit surface is skipped, the others still stacked.
  qz::ComPtr<IQZGraphic> uncreated;
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&uncreated));
  ASSERT_EQ(S_OK, uncreated.As<IQZZOrder>()->SetZOrder(3));
  ASSERT_EQ(S_OK, negative.As<IQZZOrder>()->SetZOrder(-2));
  ASSERT_TRUE(StackedAs({Id(first), Id(second), Id(negative.Get())}));
  LONG z = 0;
  ASSERT_EQ(S_OK, uncreated.As<IQZZOrder>()->GetZOrder(&z));
  EXPECT_EQ(3, z);
  EXPECT_EQ(S_OK, collection->DelZOrder(uncreated.Get()));
  EXPECT_EQ(S_OK, collection->GetZOrder(uncreated.Get(), &z));
  EXPECT_EQ(-1, z);
  EXPECT_EQ(S_FALSE, collection->DelZOrder(uncreated.Get()));
  // A null surface is refused by all three.
  EXPECT_EQ(E_POINTER, collection->SetZOrder(nullptr, 1));
  EXPECT_EQ(u"pSurface", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, collection->GetZOrder(nullptr, &z));
  EXPECT_EQ(-1, z);
  EXPECT_EQ(E_POINTER, collection->DelZOrder(nullptr));
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(uncreated.Get()));
}

TEST_F(OverlayTest, FrameBufferCopyLandsInThePrimary) {
  std::vector<DWORD> pixels(100 * 50, 0xFF112233);
  qz::ComPtr<IQZGraphic> memory;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZPNGFile, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                   memory.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, memory->Create(100, 50, pixels.data()));
  ASSERT_EQ(S_OK, Card<IQZVideoCard>()->PutFrameBuffer(memory.Get()));
  std::vector<Layer> none;
  std::vector<DWORD> model = Model(none);
  for (LONG y = 0; y < 50; ++y)
    for (LONG x = 0; x < 100; ++x) model[static_cast<size_t>(y) * 720 + x] = 0x112233;
  EXPECT_EQ("", Differences(model));
  // Without a global surface the frame buffer is the card itself.
  qz::ComPtr<IQZGraphic> frameBuffer;
  ASSERT_EQ(S_OK, Card<IQZVideoCard>()->GetFrameBuffer(IID_IQZGraphic, frameBuffer.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(Card<IQZGraphic>().Get(), frameBuffer.Get());
}

TEST_F(CardTest, GlobalSurfacesAreMadeFromTheirKeys) {
  WriteSubKey("Surfaces\\Global", Dword("Show", 1) + Dword("ZOrder", 4) + Dword("Left", 16) + Dword("Top", 8) +
                                      Dword("Width", 64) + Dword("Height", 32) + Dword("Color", 0xFF405060) +
                                      Dword("Buffers", 2));
  WriteSubKey("Surfaces\\Crawl", "");
  ASSERT_EQ(S_OK, BringUp());

  qz::ComPtr<IQZGraphic> global;
  ASSERT_EQ(S_OK, Card<IQZVideoCard>()->GetFrameBuffer(IID_IQZGraphic, global.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZGraphic> registered;
  std::u16string name = u"Global";
  ASSERT_EQ(S_OK, Card<IQZDiagnostics>()->GetObject(name.data(), IID_IQZGraphic, registered.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(global.Get(), registered.Get());
  LONG bufs = 0, z = 0;
  ASSERT_EQ(S_OK, global.As<IQZGraphic3>()->GetBufCount(&bufs));
  EXPECT_EQ(2, bufs);
  ASSERT_EQ(S_OK, global.As<IQZZOrder>()->GetZOrder(&z));
  EXPECT_EQ(4, z);

  // The defaults for a key without values: a hidden 10 x 10 surface at (0, 0), z 1, blend on.
  qz::ComPtr<IQZGraphic> crawl;
  name = u"Crawl";
  ASSERT_EQ(S_OK, Card<IQZDiagnostics>()->GetObject(name.data(), IID_IQZGraphic, crawl.ReleaseAndGetVoidAddress()));
  LONG w = 0, h = 0;
  ASSERT_EQ(S_OK, crawl->GetSize(&w, &h));
  EXPECT_EQ(10, w);
  EXPECT_EQ(10, h);
  LONG blend = 0;
  ASSERT_EQ(S_OK, crawl.As<IQZZOrder>()->GetBlend(&blend));
  EXPECT_EQ(1, blend);
  EXPECT_EQ(2u, LoggedCode(qz::stb::kMsgSurfaceInfo).size());
  EXPECT_TRUE(LoggedStep(u"Buffers value not found."));

  // Shown at its place, its colour on the output.
  const qz::ddraw::Frame frame = qz::stbkit::ComposeFrame(0);
  EXPECT_EQ(0x405060u, frame.At(16, 8) & 0xFFFFFF);
  EXPECT_EQ(0x405060u, frame.At(79, 39) & 0xFFFFFF);
  EXPECT_EQ(0u, frame.At(80, 40) & 0xFFFFFF);
  global = registered = crawl = nullptr;
}

}  // namespace

namespace {

// The kit's flicker filter as the overlay runs it: a filter that fails or never finishes is stopped and
// reported, so the caller's restart accounting sees it.
TEST_F(OverlayTest, FlickerFilterReportsEveryFailure) {
  struct Case {
    const char* name;
    qz::stbkit::FlickerFilterOutcome outcome;
    HRESULT result;
    const char16_t* step;
  } cases[] = {
      {"done at the third poll", {S_OK, S_OK, 3, S_OK}, S_OK, nullptr},
      {"refused start", {E_FAIL, S_OK, 1, S_OK}, E_FAIL, u"StartFlickerFilter"},
      {"failing poll", {S_OK, E_ACCESSDENIED, 1, S_OK}, E_ACCESSDENIED, u"QueryFlickerFilterDone"},
      {"never done", {S_OK, S_OK, -1, S_OK}, E_FAIL, u"FlickerFilter Timeout"},
      {"never done, refused stop", {S_OK, S_OK, -1, E_UNEXPECTED}, E_UNEXPECTED, u"StopFlickerFilter"},
  };
  qz::ComPtr<IQZGraphic> g = Overlay(0, 0, 64, 64, 0xFF000000, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::stbkit::SetFlickerFilterOutcome(0, c.outcome);
    HRESULT hr = S_OK;
    {
      ClockDriver driver(clock_, 2, std::chrono::milliseconds(10));
      hr = qz::stb::FlickerFilterForTests(g.Get(), 0, 8, 64, 16);
    }
    EXPECT_EQ(c.result, hr);
    if (c.step) {
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_TRUE(HasStep(item, c.step));
      EXPECT_EQ(qz::kMsgSystemCall, item.code);
    }
  }
  EXPECT_EQ(5u, Snapshot(0).overlays.at(0).flickerStarts);
}

}  // namespace
