// The text actor: its layout tables with a font of fixed-size glyphs (vertical placement and justification,
// the split of a growth between two edges, equal limits, line heights, baselines), its costume and attribute
// rules, its lifecycle, and its placement of real DejaVu Sans text against PIL's measures of the same font.
#include "halvora/testing/basictesting.h"
#include "com/bstr.h"
#include "actorframework/qzattributeholders.h"
#include "testing/itemreader.h"
#include "halvora/testing/surfacedoubles.h"

#include <functional>
#include <tuple>

using namespace qz::testing;
using qz::testing::TakeThreadItem;

namespace {

constexpr FILETIME kNow{};

// A text actor made in a scene with instance id 0 (no costume), given its font, colour and text by attributes.
struct FakeText {
  // Leaves the actor created but not built, so a test can still change attributes before it calls
  // Build. Each instance has its own renderer, so its recorded calls start empty and belong to
  // this text alone.
  FakeText(IQZScene* scene, RECT rect, const std::u16string& text, bool single, tagQZTextAlign vert,
           tagQZTextAlign horz = TA_HorzAlignLeft_e, DWORD sizeOptions = 0) {
    EXPECT_EQ(S_OK, qz::testing::FakeRenderer::CreateObject(&renderer));
    EXPECT_EQ(S_OK, qz::testing::FakeFont::CreateObject(&font, renderer.Get()));
    EXPECT_EQ(S_OK, qz::testing::FakeColor::CreateObject(&color, 0xFFFFFFFF));
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZAText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                     actor.ReleaseAndGetVoidAddress()));
    // The costume id is 0, so nothing comes from a costume and the fields set below decide the
    // layout.
    EXPECT_EQ(S_OK, actor->Create(scene, nullptr, 0, CS_ParentRelative_e, &rect, 0, nullptr));
    text_ = actor.As<IQZAText>();
    // This string goes out of scope when the constructor returns, while Build lays the text out
    // later, so the actor has to keep its own copy of the content.
    qz::Bstr content(text);
    tagQZATextStruct s{};
    // Selects only the fields filled in below. The line height, for one, is not selected and keeps
    // its default of 100%, which is 20 pixels with the fake font.
    s.dwValidFields = 0x1 | 0x2 | 0x4 | 0x8 | 0x80 | 0x100;
    s.bstrContent = content.Get();
    s.pIQZPFont = font.Get();
    s.pIQZPCText = color.Get();
    s.fSingleLine = single ? 1 : 0;
    s.taVertAlignment = vert;
    s.taHorzAlignment = horz;
    EXPECT_EQ(S_OK, text_->SetAttributes(&s));
    // With 0 the options are left untouched. They have to be set before Build, because Build is
    // where the actor asks the scene for a resize.
    if (sizeOptions) {
      EXPECT_EQ(S_OK, actor.As<IQZActorResize>()->SetSizeOptions(sizeOptions));
    }
  }
  // Runs before the members are released, so the actor is destroyed while its font, colour and
  // renderer are still held.
  ~FakeText() { actor->Destroy(); }

  // Members are released in reverse order: the two actor interfaces go first, the renderer the
  // font was made with goes last.
  qz::ComPtr<qz::testing::FakeRenderer> renderer;
  qz::ComPtr<qz::testing::FakeFont> font;
  qz::ComPtr<qz::testing::FakeColor> color;
  qz::ComPtr<IQZActor> actor;
  qz::ComPtr<IQZAText> text_;
};

// One hex digit for each edge that may move. The values combine with OR, so kLeftRight equals
// kLeftOnly | kRightOnly.
constexpr DWORD kLeftRight = 0x1100, kRightOnly = 0x1000, kLeftOnly = 0x0100, kTopBottom = 0x0011;

// Slack is the box height less the height of all lines. Centre moves the text by half of it
// rounded down (27 - 20 = 7 gives 3), bottom by all of it. For three lines in 100 the slack is 40:
// FL divides it by 4 for gaps of 10, HL by 3 for gaps of 13 with 13 / 2 = 6 above the first line,
// ZL by 2 for gaps of 20.
TEST(TextLayout, VerticalPlacementAndJustificationFollowTheSlack) {
  Stage stage;
  qz::ComPtr<ScriptedScene> scene;
  ASSERT_EQ(S_OK, ScriptedScene::CreateObject(&scene, static_cast<IQZAct*>(stage.act.Get())));
  auto surface = NewSurface(600, 400);
  const std::u16string three = u"aaaa bbbb cccc";  // 40 px words in a 50 px box: three lines of 20
  struct Case {
    const char16_t* text;
    bool single;
    LONG height;
    tagQZTextAlign align;
    LONG firstY;  // the first line's top below the padding top
    LONG step;    // from one line's top to the next
    size_t lines;
  } cases[] = {
      {u"abc", true, 27, TA_VertAlignTop_e, 0, 0, 1},
      {u"abc", true, 27, TA_VertAlignCenter_e, 3, 0, 1},     // slack 7
      {u"abc", true, 27, TA_VertAlignBottom_e, 7, 0, 1},
      {u"abc", true, 20, TA_VertAlignCenter_e, 0, 0, 1},     // exactly as high as the text: no offset
      {u"abc", false, 40, TA_VertJustifyZL_e, 0, 0, 1},      // one line: nothing to spread
      {three.c_str(), false, 100, TA_VertJustifyFL_e, 10, 30, 3},  // slack 40: gap 10 everywhere
      {three.c_str(), false, 100, TA_VertJustifyHL_e, 6, 33, 3},   // gap 13, half gaps at the ends
      {three.c_str(), false, 100, TA_VertJustifyZL_e, 0, 40, 3},   // gap 20 between lines only
      {three.c_str(), false, 100, TA_VertAlignTop_e, 0, 20, 3},
  };
  for (const Case& c : cases) {
    // The box starts at act (10, 20) and is 50 wide. A word of 40 fits, but two words and their
    // space do not, which forces one word per line.
    FakeText t(scene.Get(), RECT{10, 20, 60, 20 + c.height}, c.text, c.single, c.align);
    ASSERT_EQ(S_OK, t.actor->Build(surface.Get(), kNow)) << qz::ToUtf8(c.text) << " " << c.align;
    ASSERT_EQ(S_OK, t.actor->Render(surface.Get(), kNow));
    // The renderer gets one call per line. The count is asserted first because the checks below
    // index into the calls.
    ASSERT_EQ(c.lines, t.renderer->calls.size()) << qz::ToUtf8(c.text) << " " << c.align;
    // 50 is the act's top on the stage and 20 the box's top in the act; the left edge is 100 + 10
    // in the same way.
    EXPECT_EQ(50 + 20 + c.firstY, t.renderer->calls[0].at.y) << qz::ToUtf8(c.text) << " " << c.align;
    EXPECT_EQ(110, t.renderer->calls[0].at.x);
    for (size_t i = 1; i < c.lines; ++i)
      EXPECT_EQ(c.step, t.renderer->calls[i].at.y - t.renderer->calls[i - 1].at.y) << c.align;
    // No size options were given, so text higher or lower than its box must not ask for a resize.
    // The list is not cleared between cases, so one stray request fails all the cases after it.
    EXPECT_TRUE(scene->resizes.empty());
  }
}

// The box spans 100 to 200 on the stage and "abc" is 30 wide, so the line starts at 100, 135 or
// 170.
TEST(TextLayout, HorizontalAlignmentReachesTheSurface) {
  Stage stage;
  qz::ComPtr<ScriptedScene> scene;
  ASSERT_EQ(S_OK, ScriptedScene::CreateObject(&scene, static_cast<IQZAct*>(stage.act.Get())));
  auto surface = NewSurface(600, 400);
  const std::pair<tagQZTextAlign, LONG> cases[] = {
      {TA_HorzAlignLeft_e, 100}, {TA_HorzAlignCenter_e, (100 - 30 + 200) / 2}, {TA_HorzAlignRight_e, 200 - 30}};
  for (auto [align, x] : cases) {
    FakeText t(scene.Get(), RECT{0, 0, 100, 20}, u"abc", true, TA_VertAlignTop_e, align);
    ASSERT_EQ(S_OK, t.actor->Build(surface.Get(), kNow));
    ASSERT_EQ(S_OK, t.actor->Render(surface.Get(), kNow));
    ASSERT_EQ(1u, t.renderer->calls.size());
    EXPECT_EQ(x, t.renderer->calls[0].at.x) << align;
  }
}

// The missing size is shared out by the limits, given as left, right, top, bottom. With 30 missing
// and limits -20 and 60, left gets 30 * 20 / 80 = 7.5, rounded to 8, and right the remaining 22,
// so the shares always add up to the growth. A single allowed edge takes the whole growth up to
// its limit: 30 missing with a limit of 10 gives 10.
TEST(TextLayout, AGrowthIsSplitBetweenTheEdgesTheSizeOptionsAllow) {
  Stage stage;
  qz::ComPtr<ScriptedScene> scene;
  ASSERT_EQ(S_OK, ScriptedScene::CreateObject(&scene, static_cast<IQZAct*>(stage.act.Get())));
  auto surface = NewSurface(600, 400);
  using Resizes = std::vector<std::pair<char, LONG>>;
  // The expected pairs are in the order the scene receives them, left before right and top before
  // bottom. When the text already fits, the last case expects no request for the left and right
  // edges but a request of 0 for both top and bottom.
  struct Case {
    std::u16string text;
    bool single;
    RECT rect;
    DWORD options;
    LONG limits[4];
    Resizes expected;
  } cases[] = {
      // 100 px of text in 70: 30 more, split in the limits' proportion (-20 : 60), the left share rounded.
      {u"abcdefghij", true, {0, 0, 70, 20}, kLeftRight, {-20, 60, 0, 0}, {{'L', -8}, {'R', 22}}},
      {u"abcdefghij", true, {0, 0, 70, 20}, kRightOnly, {0, 10, 0, 0}, {{'R', 10}}},   // only what the limit allows
      {u"abcdefghij", true, {0, 0, 70, 20}, kLeftOnly, {-50, 0, 0, 0}, {{'L', -30}}},
      {u"abcdefghij", true, {0, 0, 70, 20}, kLeftRight, {5, 5, 0, 0}, {}},            // no range: nothing moves
      // Products beyond 32 bits: 1000 more with limits of a million either way.
      {std::u16string(110, u'a'), true, {0, 0, 100, 20}, kLeftRight, {-1000000, 1000000, 0, 0}, {{'L', -500}, {'R', 500}}},
      // Three lines (60) in 40: the height grows, split -10 : 30.
      {u"aaaa bbbb cccc", false, {0, 0, 50, 40}, kTopBottom, {0, 0, -10, 30}, {{'T', -5}, {'B', 15}}},
      {u"abc", true, {0, 0, 70, 20}, kLeftRight | kTopBottom, {-20, 60, -10, 30}, {{'T', 0}, {'B', 0}}},  // fits
  };
  for (const Case& c : cases) {
    // One scene serves all cases, so the requests of the case before must go, and the new limits
    // must be in place before Build reads them.
    scene->resizes.clear();
    std::copy(std::begin(c.limits), std::end(c.limits), scene->limits);
    FakeText t(scene.Get(), c.rect, c.text, c.single, TA_VertAlignTop_e, TA_HorzAlignLeft_e, c.options);
    ASSERT_EQ(S_OK, t.actor->Build(surface.Get(), kNow)) << qz::ToUtf8(c.text);
    EXPECT_EQ(c.expected, scene->resizes) << qz::ToUtf8(c.text) << " options " << c.options;
  }
}

// The step between lines is the scalar as a percentage of the 20 pixel line plus the offset: 150%
// gives 30, 150% + 4 gives 34, and 0% + 25 gives 25, so a scalar of 0 leaves the offset alone to
// set the height.
TEST(TextLayout, LineHeightAndBaselinePositions) {
  Stage stage;
  qz::ComPtr<ScriptedScene> scene;
  ASSERT_EQ(S_OK, ScriptedScene::CreateObject(&scene, static_cast<IQZAct*>(stage.act.Get())));
  auto surface = NewSurface(600, 400);
  for (auto [scalar, offset, step] : {std::tuple{150, 0, 30}, std::tuple{150, 4, 34}, std::tuple{0, 25, 25}}) {
    FakeText t(scene.Get(), RECT{0, 0, 50, 100}, u"aaaa bbbb", false, TA_VertAlignTop_e);
    tagQZATextStruct s{};
    // Only the two line height fields are selected; font, text and alignment stay as the
    // constructor set them.
    s.dwValidFields = 0x10 | 0x20;
    s.lLineHeightScalar = scalar;
    s.lLineHeightOffset = offset;
    ASSERT_EQ(S_OK, t.text_->SetAttributes(&s));
    ASSERT_EQ(S_OK, t.actor->Build(surface.Get(), kNow));
    ASSERT_EQ(S_OK, t.actor->Render(surface.Get(), kNow));
    ASSERT_EQ(2u, t.renderer->calls.size());
    EXPECT_EQ(step, t.renderer->calls[1].at.y - t.renderer->calls[0].at.y) << scalar << "% + " << offset;
  }

  // A single line centred with a slack of 2 has its baseline 1 + 16 below the padding top.
  FakeText single(scene.Get(), RECT{10, 100, 110, 122}, u"abc", true, TA_VertAlignCenter_e);
  // Same box and text, but not marked as single line. Only the single-line actor answers with a
  // baseline, even though this text also fills just one line.
  FakeText wrapped(scene.Get(), RECT{10, 100, 110, 122}, u"abc", false, TA_VertAlignCenter_e);
  ASSERT_EQ(S_OK, single.actor->Build(surface.Get(), kNow));
  ASSERT_EQ(S_OK, wrapped.actor->Build(surface.Get(), kNow));
  POINT p{};
  ASSERT_EQ(S_OK, single.actor->GetBoundsPosition(RT_Padding_e, CS_ActRelative_e, 0x20, &p));
  EXPECT_EQ(117, p.y);
  ASSERT_EQ(S_OK, wrapped.actor->GetBoundsPosition(RT_Padding_e, CS_ActRelative_e, 0x20, &p));
  EXPECT_EQ(122, p.y);  // the bottom, as the base gives it
  // Placing the single line by its baseline puts its top the baseline's distance above the point.
  ASSERT_EQ(S_OK, single.actor->SetBoundsPosition(RT_Bounding_e, CS_ActRelative_e, 0x21, POINT{200, 300}));
  // The point's x becomes the middle of the box, 200 - 50 = 150, and its y the baseline, 300 - 17
  // = 283. The size stays 100 by 22.
  EXPECT_EQ((RECT{150, 283, 250, 305}), ActRect(single.actor.Get()));
}

// ---- costume, attributes and lifecycle with the library's property objects ----------------------------------

struct TextRecord : QZATextStructHolder {
  // Reads the attributes of an actor at one moment; later changes to the actor need a new record.
  // The property objects are the exception, as the record holds pointers to the actor's own.
  explicit TextRecord(IQZActor* a) {
    // Requests the fields of bits 0 to 16, and must be set before GetAttributes is called.
    dwValidFields = 0x1FFFF;
    qz::ComPtr<IQZAText> t;
    EXPECT_EQ(S_OK, a->QueryInterface(IID_IQZAText, t.ReleaseAndGetVoidAddress()));
    if (t) {
      EXPECT_EQ(S_OK, t->GetAttributes(this));
    }
  }
  // A null content reads as an empty string, so tests can compare without a null check.
  std::u16string Text() const { return bstrContent ? std::u16string(bstrContent) : std::u16string(); }
};

class TextActorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartFontEngine(); }
  // Gives each actor a costume node of its own, the first being 101. Afterwards node still names
  // the latest actor's costume, which the lifecycle test uses to create the same actor again.
  qz::ComPtr<IQZActor> Text(std::map<std::u16string, std::u16string> costume, RECT rect = {0, 0, 300, 40}) {
    stage.Costume(++node, std::move(costume));
    return stage.Make(CLSID_QZAText, node, rect);
  }
  Stage stage;
  LONG node = 100;
};

TEST_F(TextActorTest, CostumeWordsBecomeTheTextAttributes) {
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    std::function<void(const TextRecord&)> check;
  };
  const Case cases[] = {
      {{{u"line-height", u"150%"}}, [](auto& r) { EXPECT_EQ(150, r.lLineHeightScalar); EXPECT_EQ(0, r.lLineHeightOffset); }},
      {{{u"line-height", u"12"}}, [](auto& r) { EXPECT_EQ(0, r.lLineHeightScalar); EXPECT_EQ(12, r.lLineHeightOffset); }},
      {{}, [](auto& r) { EXPECT_EQ(100, r.lLineHeightScalar); EXPECT_EQ(0, r.lLineHeightOffset); }},
      {{{u"text-decoration", u"outline extrude-blend"}}, [](auto& r) { EXPECT_EQ(0x21u, r.dwEffects); }},
      {{{u"text-decoration", u"outline none raised3D"}}, [](auto& r) { EXPECT_EQ(0u, r.dwEffects); }},
      {{{u"text-decoration", u"underline"}}, [](auto& r) { EXPECT_EQ(0u, r.dwEffects); }},
      {{{u"text-transform", u"capitalize"}, {u"text-content", u"news"}},
       [](auto& r) { EXPECT_EQ(0, r.lTextTransform); EXPECT_EQ(u"news", r.Text()); }},
      {{{u"text-transform", u"UPPERCASE"}, {u"text-content", u"gr\u00fc\u00dfe \u0101b"}},
       [](auto& r) { EXPECT_EQ(2, r.lTextTransform); EXPECT_EQ(u"GR\u00fc\u00dfE \u0101B", r.Text()); }},
      {{{u"text-transform", u"lowercase"}, {u"text-content", u"ABC-Def"}}, [](auto& r) { EXPECT_EQ(u"abc-def", r.Text()); }},
      {{{u"text-transform", u"title"}}, [](auto& r) { EXPECT_EQ(0, r.lTextTransform); }},
      {{{u"text-singleline", u"Yes"}}, [](auto& r) { EXPECT_EQ(1, r.fSingleLine); }},
      {{{u"text-singleline", u"on"}}, [](auto& r) { EXPECT_EQ(0, r.fSingleLine); }},
      {{{u"extrusion-offset", u"4"}}, [](auto& r) { EXPECT_EQ(0, r.ptExtrusionOffset.x); EXPECT_EQ(0, r.ptExtrusionOffset.y); }},
      {{{u"extrusion-offset", u"4 5"}}, [](auto& r) { EXPECT_EQ(4, r.ptExtrusionOffset.x); EXPECT_EQ(5, r.ptExtrusionOffset.y); }},
      {{{u"text-align", u"center"}, {u"text-vertalign", u"justifyHL"}},
       [](auto& r) { EXPECT_EQ(TA_HorzAlignCenter_e, r.taHorzAlignment); EXPECT_EQ(TA_VertJustifyHL_e, r.taVertAlignment); }},
      {{{u"text-align", u"middle"}}, [](auto& r) { EXPECT_EQ(TA_HorzAlignLeft_e, r.taHorzAlignment); }},
      {{{u"letter-spacing", u"3"}, {u"outline-depth", u"2"}, {u"text3d-innercontrast", u"40%"}},
       [](auto& r) { EXPECT_EQ(3, r.lMinCharSpacing); EXPECT_EQ(2, r.lOutlineDepth); EXPECT_EQ(40, r.l3DInnerContrast); }},
  };
  for (const Case& c : cases) {
    auto a = Text(c.costume);
    ASSERT_TRUE(a);
    TextRecord r(a.Get());
    c.check(r);
    // The font and the three colours exist even when the costume names none of them.
    EXPECT_TRUE(r.pIQZPFont && r.pIQZPCText && r.pIQZPCOutline && r.pIQZPCExtrusion);
    a->Destroy();
  }
}

// Good and bad fields go in together: the spacing and the transform are accepted, the alignment
// value 3 and the null font refused. The call fails as a whole, yet the accepted fields are
// stored, and the bits left in dwValidFields tell the caller which ones.
TEST_F(TextActorTest, SetAttributesStoresWhatItCanAndNamesWhatItRefused) {
  auto a = Text({{u"text-content", u"evening"}});
  qz::ComPtr<IQZAText> t = a.As<IQZAText>();
  tagQZATextStruct s{};
  s.dwValidFields = 0x100 | 0x40 | 0x10000 | 0x2;
  s.taHorzAlignment = static_cast<tagQZTextAlign>(3);
  s.lMinCharSpacing = 7;
  s.lTextTransform = 2;
  s.pIQZPFont = nullptr;
  EXPECT_EQ(E_INVALIDARG, t->SetAttributes(&s));
  // The error item belongs to the thread, so it is taken straight after the failing call, before
  // another call can replace it.
  EXPECT_EQ(u"psAttrib", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(0x40u | 0x10000u, s.dwValidFields);  // the refused bits are cleared
  TextRecord r(a.Get());
  EXPECT_EQ(7, r.lMinCharSpacing);
  EXPECT_EQ(u"evening", r.Text());  // no transform after a refusal
  EXPECT_TRUE(r.pIQZPFont);         // the null font was not taken

  tagQZATextStruct keep{};
  keep.dwValidFields = 0x1;  // a null content is ignored
  EXPECT_EQ(S_OK, t->SetAttributes(&keep));
  // The transform stored by the refused call takes effect here, because the next successful
  // SetAttributes applies it, even one that brings no new content.
  EXPECT_EQ(u"EVENING", TextRecord(a.Get()).Text());
  a->Destroy();
}

// The refusals share the code 0xC0040400, so the PARAM text of the error item is what tells them
// apart. After each refused step the test goes on with the same actor, which has to remain usable.
TEST_F(TextActorTest, LifecycleRefusalsChangeNothingAndDestroyStartsAfresh) {
  auto a = Text({{u"text-content", u"late news"}, {u"font-size", u"20"}});
  RECT rc{0, 0, 300, 40};
  EXPECT_EQ(0xC0040400, a->Create(stage.scene.Get(), nullptr, node, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Created_e, Status(a.Get()));
  EXPECT_EQ(u"late news", TextRecord(a.Get()).Text());

  // Clone shares the property objects: a colour changed through one is seen by the other.
  qz::ComPtr<IQZActor> clone;
  ASSERT_EQ(S_OK, a.As<IQZCloneableObject>()->Clone(IID_IQZActor, clone.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(AS_Created_e, Status(clone.Get()));
  TextRecord mine(a.Get()), theirs(clone.Get());
  EXPECT_EQ(mine.pIQZPCText, theirs.pIQZPCText);
  ASSERT_EQ(S_OK, mine.pIQZPCText->SetRGBA32(0xFF102030));
  DWORD seen = 0;
  theirs.pIQZPCText->GetRGBA32(&seen);
  EXPECT_EQ(0xFF102030u, seen);

  auto surface = NewSurface(600, 400);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  // Build accepts only the created state, so a second Build is refused just like one before
  // Create.
  EXPECT_EQ(0xC0040400, a->Build(surface.Get(), kNow));
  EXPECT_EQ(u"m_dwStatus - Object not created", TakeThreadItem().Param(u"PARAM"));
  tagQZATextStruct s{};
  s.dwValidFields = 0x40;
  EXPECT_EQ(0xC0040400, a.As<IQZAText>()->SetAttributes(&s));
  EXPECT_EQ(u"m_dwStatus - Object already Built", TakeThreadItem().Param(u"PARAM"));
  // Content is the one thing changed here after Build: UpdateContent succeeds where SetAttributes
  // was refused just before.
  EXPECT_EQ(S_OK, a.As<IQZAText>()->UpdateContent(const_cast<LPWSTR>(u"updated")));
  EXPECT_EQ(S_OK, a->Render(surface.Get(), kNow));

  EXPECT_EQ(S_OK, a->Destroy());
  EXPECT_EQ(AS_None_e, Status(a.Get()));
  // Uses the same costume node, so the actor reads its text from the costume again and "updated"
  // is gone. This must come before the next call of Text, which moves node on.
  EXPECT_EQ(S_OK, a->Create(stage.scene.Get(), nullptr, node, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"late news", TextRecord(a.Get()).Text());
  clone->Destroy();
  a->Destroy();

  // An empty text cannot be built.
  auto empty = Text({});
  EXPECT_EQ(0xC0040400, empty->Build(surface.Get(), kNow));
  auto item = TakeThreadItem();
  EXPECT_EQ(u"m_wsText", item.Param(u"PARAM"));
  empty->Destroy();
}

TEST_F(TextActorTest, RegistrationDescribesTheTextActor) {
  auto a = Text({});
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, a.As<IQZStoryBoardRegister>()->GetObjectInfo(&info));
  // The wide literal is wrapped in a string so that the characters are compared and not two
  // pointers.
  EXPECT_EQ(std::u16string(u"2.0"), info.bstrVersion);
  EXPECT_EQ(std::u16string(u"QZAText"), info.bstrClassName);
  EXPECT_EQ(OT_Actor_e, info.eObjectType);
  // The strings in the info belong to the caller, which has to free each of them.
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
  qz::ComPtr<IQZEnumAttributes> e;
  ASSERT_EQ(S_OK, a.As<IQZStoryBoardRegister>()->EnumAttributes(e.ReleaseAndGetAddressOf()));
  std::vector<std::u16string> names;
  tagQZAttributeDescription d{};
  ULONG got = 0;
  while (e->Next(1, &d, &got) == S_OK && got == 1) {
    // The name is copied before FreeElems releases the strings of the description.
    names.emplace_back(d.bstrName);
    e->FreeElems(1, &d);
  }
  // Guards the fixed indexes below. The order counts: the text's own attributes take places 0 to 8
  // and the general ones follow from 9.
  ASSERT_GE(names.size(), 15u);
  EXPECT_EQ(u"text-content", names[0]);
  EXPECT_EQ(u"extrusion-offset", names[8]);
  EXPECT_EQ(u"fail-mode", names[9]);
  EXPECT_EQ(u"resize-bottom", names[13]);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"outline-color"));
  // S_FALSE means that failures of this interface leave no error item to read.
  EXPECT_EQ(S_FALSE, a.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZFailMode));
  EXPECT_EQ(S_OK, a.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZAText));
  a->Destroy();
}

// ---- real text against PIL ---------------------------------------------------------------------------------------

struct PilText {
  // The ink edges are relative to the pen on the baseline, with right and bottom one past the last
  // pixel, hence the - 1 where they are used. The order matches the columns of the measuring
  // script's output.
  LONG ascent = 0, descent = 0, advance = 0, left = 0, top = 0, right = 0, bottom = 0;
};

// Returns one entry per text, in the order given. A text without a valid line in the output keeps
// an entry of zeros.
std::vector<PilText> MeasureWithPil(LONG size, const std::vector<std::string>& texts) {
  const std::string out = qz::testing::SandboxDir() + "/pil_text.txt";
  std::vector<std::string> args = {Script("reference.py"), "text", FontFile(), std::to_string(size), out};
  args.insert(args.end(), texts.begin(), texts.end());
  EXPECT_TRUE(RunPython(args)) << "reference.py text failed";
  std::vector<PilText> result(texts.size());
  for (auto& [key, v] : ReadNumbers(out)) {
    // A line holds the text's index and seven measures. The size is tested first so that v[0] can
    // be read, and the index before it is used to address the result.
    if (key != "text" || v.size() != 8 || v[0] < 0 || size_t(v[0]) >= result.size()) continue;
    result[size_t(v[0])] = PilText{v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  }
  return result;
}

TEST_F(TextActorTest, RealTextLandsWherePilPlacesTheSameFontByTheLayoutRules) {
  auto surface = NewSurface(600, 420);
  const RECT box{20, 20, 320, 140};            // act relative; the act is at (100, 50)
  const RECT P{120, 70, 420, 190};              // the padding rectangle on the stage (no box layers)
  const DWORD colour = 0xFFFFC800;
  // Entry 0 is the single line; entries 1 to 3 are the lines of the justified text.
  const auto pil = MeasureWithPil(24, {"Evening News", "Alpha", "Beta", "Gamma"});
  // The renderer keeps an effect margin of 1 pixel on every side of a line (no effects asked for): a line is
  // the font's ascent and descent plus 2 high, its text 2 wider, and its pen 1 right of and 1 below the corner.
  constexpr LONG kMargin = 1;
  const LONG h = pil[0].ascent + pil[0].descent + 2 * kMargin;
  // The expected box includes its last row and column. An ASSERT in here leaves only the lambda,
  // so the caller still destroys its actor and goes on with the next combination.
  auto check = [&](IQZActor* a, Box expected, const std::string& what) {
    // The surface is shared by all combinations, and ink left by the one before would widen the
    // measured box.
    ASSERT_EQ(S_OK, surface->Clear(0, 0, 600, 420, 0));
    ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow)) << what;
    ASSERT_EQ(S_OK, a->Render(surface.Get(), kNow)) << what;
    const Pixels px = Read(surface.Get());
    // Faint pixels at the glyph edges, below alpha 96, do not count as ink, since two rasterisers
    // may differ there; the tolerance of 1 covers the rest.
    const Box ink = BoxOf(px, RECT{0, 0, 600, 420}, [](DWORD v) { return (v >> 24) >= 96; });
    ASSERT_FALSE(ink.Empty()) << what;
    EXPECT_NEAR(expected.left, ink.left, 1) << what;
    EXPECT_NEAR(expected.right, ink.right, 1) << what;
    EXPECT_NEAR(expected.top, ink.top, 1) << what;
    EXPECT_NEAR(expected.bottom, ink.bottom, 1) << what;
    // The glyphs' cores (nearly full coverage) carry the costume colour, premultiplied by their coverage.
    int cores = 0;
    for (DWORD v : px.bits) {
      const DWORD a = v >> 24;
      if (a < 0xF0) continue;
      ++cores;
      for (int shift : {16, 8, 0}) {
        // Adding 127 before the division rounds to the nearest value. Green 200 at alpha 240 gives
        // (48000 + 127) / 255 = 188.
        const LONG want = LONG(((colour >> shift) & 0xFF) * a + 127) / 255;
        ASSERT_NEAR(want, LONG((v >> shift) & 0xFF), 1) << what << " pixel " << std::hex << v;
      }
    }
    // Without enough core pixels the colour loop above would pass having checked nothing.
    EXPECT_GT(cores, 50) << what;
  };
  const std::pair<const char16_t*, int> horz[] = {{u"left", 0}, {u"center", 1}, {u"right", 2}};
  const std::pair<const char16_t*, int> vert[] = {{u"top", 0}, {u"middle", 1}, {u"bottom", 2}};
  const PilText& t = pil[0];
  for (auto [hw, hi] : horz) {
    for (auto [vw, vi] : vert) {
      auto a = Text({{u"text-content", u"Evening News"}, {u"font-family", u"DejaVu Sans"}, {u"font-size", u"24"},
                     {u"color", u"255 200 0"}, {u"text-singleline", u"true"}, {u"text-align", hw},
                     {u"text-vertalign", vw}},
                    box);
      const LONG W = P.right - P.left, H = P.bottom - P.top;
      const LONG w = t.advance + 2 * kMargin;
      // The line is placed with its margins and the pen then stands one pixel further in. A
      // centred w of 170, for instance, gives (120 - 170 + 420) / 2 = 185 and a pen at 186.
      const LONG x0 = (hi == 0 ? P.left : hi == 1 ? (P.left - w + P.right) / 2 : P.right - w) + kMargin;
      const LONG y0 = P.top + (vi == 0 ? 0 : vi == 1 ? (H - h) / 2 : H - h);
      const LONG base = y0 + kMargin + t.ascent;
      (void)W;
      check(a.Get(), Box{x0 + t.left, base + t.top, x0 + t.right - 1, base + t.bottom - 1},
            qz::ToUtf8(hw) + "/" + qz::ToUtf8(vw));
      a->Destroy();
    }
  }
  // Three lines spread by the three justifications.
  const std::pair<const char16_t*, int> just[] = {{u"justifyFL", 0}, {u"justifyHL", 1}, {u"justifyZL", 2}};
  for (auto [jw, ji] : just) {
    // Without text-singleline the \r\n pairs break the lines, and without text-align they start at
    // the left.
    auto a = Text({{u"text-content", u"Alpha\r\nBeta\r\nGamma"}, {u"font-family", u"DejaVu Sans"},
                   {u"font-size", u"24"}, {u"color", u"255 200 0"}, {u"text-vertalign", jw}},
                  box);
    const LONG slack = (P.bottom - P.top) - 3 * h;
    // The same rules as in the table with the fake font. A line height of 30, for instance, leaves
    // a slack of 30: FL has gaps of 7 starting 7 down, HL gaps of 10 starting 5 down, ZL gaps of
    // 15 starting at the top.
    const LONG gap = ji == 0 ? slack / 4 : ji == 1 ? slack / 3 : slack / 2;
    const LONG y0 = P.top + (ji == 0 ? gap : ji == 1 ? gap / 2 : 0);
    // Grows to the union of the three lines' ink, because the check measures all ink on the
    // surface as one box.
    Box expected;
    for (int i = 0; i < 3; ++i) {
      const PilText& line = pil[size_t(i + 1)];
      const LONG base = y0 + i * (h + gap) + kMargin + line.ascent;
      expected.left = std::min(expected.left, P.left + kMargin + line.left);
      expected.right = std::max(expected.right, P.left + kMargin + line.right - 1);
      expected.top = std::min(expected.top, base + line.top);
      expected.bottom = std::max(expected.bottom, base + line.bottom - 1);
    }
    check(a.Get(), expected, qz::ToUtf8(jw));
    a->Destroy();
  }
}

}  // namespace
