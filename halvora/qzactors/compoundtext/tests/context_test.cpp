// The formatting context: which fields SetProperties takes and refuses, the run positions that Validate and
// Spawn give for each element alignment, fonts and colours replaced (never changed) and kept on failure, and
// installing into a surface.
#include "com/classfactory.h"
#include "ctworld.h"
#include "halvora/testing/surfacedoubles.h"
#include "halvora/testing/surfacestubs.h"

using qz::testing::TakeThreadItem;

namespace {

// The libraries are loaded first so that the class can be created. On failure the caller gets a
// null pointer along with the recorded test failure.
qz::ComPtr<IQZICTContext> NewContext() {
  cttest::LoadLibraries();
  qz::ComPtr<IQZICTContext> c;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZICTContext, &c, CLSCTX_INPROC_SERVER));
  return c;
}

// Makes a context placed against its parent's run. The order matters: Spawn hands over the
// parent's positions as anchors, the alignment picks one of them, and Validate then places a run
// of this ascent and descent on it. Setting the alignment after Validate would come too late for
// that placement.
qz::ComPtr<IQZICTContext> Child(IQZICTContext* parent, tagQZCTElemAlign align, LONG ascent, LONG descent) {
  qz::ComPtr<IQZICTContext> child;
  EXPECT_EQ(S_OK, parent->Spawn(IID_IQZICTContext, child.ReleaseAndGetVoidAddress()));
  tagQZICTContextStruct p{};
  p.dwValidFields = QZCTX_ElemAlign;
  p.eElemAlign = align;
  EXPECT_EQ(S_OK, child->SetProperties(&p));
  EXPECT_EQ(S_OK, child->Validate(ascent, descent));
  return child;
}

// Top, middle, baseline and bottom of a context's run: a spawned child takes them as its anchors, and each
// element alignment reads one of them back.
std::vector<LONG> Positions(IQZICTContext* c) {
  // The alignments are tried on a spawned probe, so the context being measured keeps its own.
  qz::ComPtr<IQZICTContext> probe;
  EXPECT_EQ(S_OK, c->Spawn(IID_IQZICTContext, probe.ReleaseAndGetVoidAddress()));
  std::vector<LONG> out;
  // This order is the order of the numbers in the expected lists of the tests.
  for (tagQZCTElemAlign a : {EA_Top_e, EA_Middle_e, EA_Baseline_e, EA_Bottom_e}) {
    tagQZICTContextStruct p{};
    p.dwValidFields = QZCTX_ElemAlign;
    p.eElemAlign = a;
    EXPECT_EQ(S_OK, probe->SetProperties(&p));
    // The same record is used twice: first its alignment bit sets the field, then the coordinate
    // bit alone reads back the anchor which that alignment selects.
    p.dwValidFields = QZCTX_ElemAlignCoord;
    EXPECT_EQ(S_OK, probe->GetProperties(&p));
    out.push_back(p.lElemAlignCoord);
  }
  return out;
}

// A refused field costs only its own bit: the call reports E_INVALIDARG but still applies the
// rest, and the mask left behind lists what was applied.
TEST(Context, SetPropertiesTakesWhatIsValidAndClearsTheBitsItRefuses) {
  auto c = NewContext();
  auto font = cttest::Font(u"DejaVu Sans", 20);
  auto color = cttest::Color(0xFF112233);
  tagQZICTContextStruct p{};
  p.dwValidFields = QZCTX_Font | QZCTX_Color;
  p.pIQZPFont = font.Get();
  p.pIQZPColor = color.Get();
  ASSERT_EQ(S_OK, c->SetProperties(&p));

  p = {};
  p.dwValidFields = QZCTX_Font;  // a null font
  EXPECT_EQ(E_INVALIDARG, c->SetProperties(&p));
  EXPECT_EQ(0u, p.dwValidFields);
  EXPECT_EQ(u"psProp", TakeThreadItem().Param(u"PARAM"));

  p = {};
  // Nine bits are set, and 0x07D is left. The cleared ones are 0x002, 0x080 and 0x100; the six
  // that stay are the fields filled in below. The line rectangle of zero height is accepted.
  p.dwValidFields = 0x1FF;
  p.eElemAlign = EA_Bottom_e;
  p.eLineAlign = LA_Right_e;
  p.pIQZPFont = font.Get();
  p.pIQZPColor = color.Get();
  p.rcPage = RECT{0, 0, 400, 300};
  p.rcLine = RECT{0, 0, 400, 0};
  EXPECT_EQ(E_INVALIDARG, c->SetProperties(&p));
  EXPECT_EQ(0x07Du, p.dwValidFields) << "the read-only fields are refused, the others applied";

  tagQZICTContextStruct got{};
  got.dwValidFields = 0x07D;
  ASSERT_EQ(S_OK, c->GetProperties(&got));
  EXPECT_EQ(EA_Bottom_e, got.eElemAlign);
  EXPECT_EQ(LA_Right_e, got.eLineAlign);
  // The same objects come back, each with a reference added for the caller, hence the two releases
  // below.
  EXPECT_EQ(font.Get(), got.pIQZPFont);
  EXPECT_EQ(color.Get(), got.pIQZPColor);
  EXPECT_EQ(300, got.rcPage.bottom);
  got.pIQZPFont->Release();
  got.pIQZPColor->Release();

  auto bare = NewContext();
  tagQZICTContextStruct none{};
  none.dwValidFields = QZCTX_Font;
  // The pointer starts as a nonzero marker, so the null found afterwards must have been written by
  // GetProperties. The marker is never dereferenced.
  none.pIQZPFont = reinterpret_cast<IQZPFont*>(1);
  EXPECT_EQ(S_OK, bare->GetProperties(&none));
  EXPECT_EQ(nullptr, none.pIQZPFont) << "a context without a font gives null";
  EXPECT_EQ(E_POINTER, bare->GetProperties(nullptr));
}

// Positions grow downwards from the root's baseline at 0. With ascent 20 and descent 5 the root
// runs from -20 to 5, and its middle is -15 / 2, truncated to -7.
TEST(Context, RunsSitOnTheirParentsPointByElementAlignment) {
  auto root = NewContext();
  tagQZICTContextStruct p{};
  p.dwValidFields = QZCTX_ElemAlign;
  p.eElemAlign = EA_Baseline_e;
  ASSERT_EQ(S_OK, root->SetProperties(&p));
  ASSERT_EQ(S_OK, root->Validate(20, 5));
  p.dwValidFields = QZCTX_Ascent | QZCTX_Descent;
  ASSERT_EQ(S_OK, root->GetProperties(&p));
  EXPECT_EQ(20, p.lAscent);
  EXPECT_EQ(5, p.lDescent);

  struct Case {
    tagQZCTElemAlign align;
    LONG ascent, descent;
    // The children are 12 + 3 = 15 high. From the top: baseline -20 + 12 = -8, bottom -20 + 15 =
    // -5, middle -20 + 7 = -13. From the bottom: top 5 - 15 = -10, baseline 5 - 3 = 2, middle 5 -
    // 7 = -2. Centred on -7, the halved height 7 goes each way, giving -14 and 0, so that run
    // spans 14 rather than 15.
    std::vector<LONG> positions;  // top, middle, baseline, bottom
  } cases[] = {
      {EA_Baseline_e, 20, 5, {-20, -7, 0, 5}},   // the first run: from its own baseline
      {EA_Top_e, 12, 3, {-20, -13, -8, -5}},     // a superscript keeps the parent's top
      {EA_Bottom_e, 12, 3, {-10, -2, 2, 5}},     // a subscript keeps the parent's bottom
      {EA_Middle_e, 12, 3, {-14, -7, -3, 0}},    // centred on the parent's middle (halves truncate)
  };
  for (const Case& c : cases) {
    auto child = Child(root.Get(), c.align, c.ascent, c.descent);
    // The baseline row measures the root itself; the other rows measure the child placed on it.
    EXPECT_EQ(c.positions, Positions(c.align == EA_Baseline_e ? root.Get() : child.Get())) << c.align;
  }
  auto superscript = Child(root.Get(), EA_Top_e, 12, 3);
  p.dwValidFields = QZCTX_Ascent | QZCTX_Descent;
  // After Validate the ascent and descent are no longer the 12 and 3 passed in, but distances from
  // the root's baseline. The run's top at -20 reads as ascent 20. Its bottom at -5 lies above the
  // baseline, so the descent is negative.
  ASSERT_EQ(S_OK, superscript->GetProperties(&p));
  EXPECT_EQ(20, p.lAscent);
  EXPECT_EQ(-5, p.lDescent);
}

// Spawn shares the parent's font object, so changing it in place would alter the parent's text
// too. UpdateFont instead builds a new font from the held one plus the changed fields, and only
// the child switches to it.
TEST(Context, UpdateFontMakesANewFontFromTheHeldOneAndSpawnsShareIt) {
  auto c = NewContext();
  auto font = cttest::Font(u"DejaVu Sans", 20, 700, FS_Italic_e);
  tagQZICTContextStruct p{};
  p.dwValidFields = QZCTX_Font;
  p.pIQZPFont = font.Get();
  ASSERT_EQ(S_OK, c->SetProperties(&p));
  qz::ComPtr<IQZICTContext> child;
  ASSERT_EQ(S_OK, c->Spawn(IID_IQZICTContext, child.ReleaseAndGetVoidAddress()));

  tagQZPFontStruct change{};
  // Only the height is marked valid. Face, weight 700 and italic must therefore come from the held
  // font, as the checks below confirm.
  change.dwValidFields = QZPF_Height;
  change.lHeight = 31;
  ASSERT_EQ(S_OK, child->UpdateFont(&change));
  p.dwValidFields = QZCTX_Font;
  ASSERT_EQ(S_OK, child->GetProperties(&p));
  qz::ComPtr<IQZPFont> updated;
  updated.Attach(p.pIQZPFont);
  EXPECT_NE(font.Get(), updated.Get());
  EXPECT_EQ(31, cttest::HeightOf(updated.Get()));
  EXPECT_EQ(u"DejaVu Sans", cttest::FaceOf(updated.Get()));
  LONG weight = 0;
  tagQZFontStyle style = FS_Normal_e;
  updated->GetWeight(&weight);
  updated->GetStyle(&style);
  EXPECT_EQ(700, weight);
  EXPECT_EQ(FS_Italic_e, style);
  EXPECT_EQ(20, cttest::HeightOf(font.Get())) << "the shared font is never changed";
  qz::ComPtr<IQZFontRenderer> renderer;
  EXPECT_EQ(S_OK, updated->GetRenderer(IID_IQZFontRenderer, renderer.ReleaseAndGetVoidAddress()));

  EXPECT_EQ(E_INVALIDARG, child->UpdateFont(nullptr));
  EXPECT_EQ(E_POINTER, c->Spawn(IID_IQZICTContext, nullptr));
  // The marker shows that a refused interface also sets the out pointer to null, as COM expects,
  // so a caller cannot be left with a stale value.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, c->Spawn(IID_IQZActor, &none));
  EXPECT_EQ(nullptr, none);
}

// A colour class whose SetRGBA32 fails, published over QZPColor for one test.
class RefusingColor : public qz::ComClass<RefusingColor, qz::testing::ColorStub> {
 public:
  // The object itself can be created and fails only when its value is set. That puts the failure
  // after the new colour exists but before the context may take it.
  HRESULT SetRGBA32(DWORD) override { return E_FAIL; }
};

TEST(Context, AColourThatCannotBeSetLeavesTheOldOne) {
  auto c = NewContext();
  // The context has no colour yet, so this call creates its first one.
  ASSERT_EQ(S_OK, c->UpdateColor(0xFF00FF00));
  tagQZICTContextStruct p{};
  p.dwValidFields = QZCTX_Color;
  ASSERT_EQ(S_OK, c->GetProperties(&p));
  qz::ComPtr<IQZPColor> green;
  // Holding this reference keeps the green object alive, which makes the pointer comparison at the
  // end meaningful: its address cannot be reused by another colour.
  green.Attach(p.pIQZPColor);
  DWORD rgba = 0;
  green->GetRGBA32(&rgba);
  EXPECT_EQ(0xFF00FF00u, rgba);

  qz::ComPtr<qz::ClassFactory> factory;
  ASSERT_EQ(S_OK, qz::ClassFactory::CreateObject(&factory, static_cast<qz::ObjectCreator>(&RefusingColor::CreateInstance), false));
  DWORD cookie = 0;
  // From here until the cookie is revoked, the context's new colours come from the refusing class.
  // The registration is process-wide, so it must not outlast this test.
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZPColor, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  EXPECT_EQ(E_FAIL, c->UpdateColor(0xFFFF0000));
  auto item = TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"ChangeColor", item.contexts.back().function);
  EXPECT_EQ(u"Update color", item.contexts.back().description);
  CoRevokeClassObject(cookie);
  p.dwValidFields = QZCTX_Color;
  ASSERT_EQ(S_OK, c->GetProperties(&p));
  qz::ComPtr<IQZPColor> kept;
  kept.Attach(p.pIQZPColor);
  // Comparing pointers shows that the context still holds the same object, not a new colour of
  // equal value.
  EXPECT_EQ(green.Get(), kept.Get());
}

TEST(Context, InstallSetsTheSurfacesFontAndRefusesASurfaceWithoutDrawing) {
  auto c = NewContext();
  auto font = cttest::Font(u"DejaVu Sans", 24);
  tagQZICTContextStruct p{};
  p.dwValidFields = QZCTX_Font;
  p.pIQZPFont = font.Get();
  ASSERT_EQ(S_OK, c->SetProperties(&p));
  auto surface = cttest::Surface(64, 32);
  ASSERT_EQ(S_OK, c->Install(surface.Get()));
  qz::ComPtr<IQZPFont> installed;
  ASSERT_EQ(S_OK, surface.As<IQZGraphicDraw>()->GetTextFont(IID_IQZPFont, installed.ReleaseAndGetVoidAddress()));
  // The surface is given the context's own font object, not a copy.
  EXPECT_EQ(font.Get(), installed.Get());

  EXPECT_EQ(E_INVALIDARG, c->Install(nullptr));
  qz::ComPtr<qz::testing::FakeColor> notASurface;
  ASSERT_EQ(S_OK, qz::testing::FakeColor::CreateObject(&notASurface, 0u));
  // The cast only works while Install does nothing with the object before asking it for the
  // drawing interface: QueryInterface has the same place in every COM interface, but the other
  // IQZGraphic methods do not exist here.
  EXPECT_EQ(E_NOINTERFACE, c->Install(reinterpret_cast<IQZGraphic*>(notASurface.Get())));
  auto item = TakeThreadItem();
  EXPECT_EQ(0xC0001005u, item.code);
}

}  // namespace
