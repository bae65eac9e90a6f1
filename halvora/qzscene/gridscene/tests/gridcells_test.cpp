// The grid scene's template cell operations: where arrows go on a cell, the fixed bitmap sizes, and keeping a
// cell's content inside the safe text area.
#include "gridfixture.h"

#include "halvora/testing/basictesting.h"
#include "com/bstr.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"

namespace qz::testing {
namespace {

using scenetest::kTemplateRole;
using scenetest::ScriptedActor;

// A background whose extents the test gives and which records the padding it is asked to set.
class Padding : public qz::ComClass<Padding, IQZPBackground> {
 public:
  // Takes three-layer extents for the left and right sides only, as the safe area checks work
  // horizontally.
  Padding(tagQZBkgndExtents left, tagQZBkgndExtents right) : left_(left), right_(right) {}
  tagQZPBackgroundStruct set{};
  // Counts refused calls too, so a test can tell "asked and refused" from "never asked".
  int sets = 0;
  HRESULT answer = S_OK;

  // Null outputs are skipped, and the two unnamed extents stay as the caller had them.
  HRESULT GetBackgroundExtents(RECT*, tagQZBkgndExtents* l, tagQZBkgndExtents*, tagQZBkgndExtents* r,
                               tagQZBkgndExtents*) override {
    if (l) *l = left_;
    if (r) *r = right_;
    return S_OK;
  }
  HRESULT SetAttributes(tagQZPBackgroundStruct* p) override {
    // The record is copied before the chosen answer is given, so a refused request can be
    // inspected as well.
    set = *p;
    ++sets;
    return answer;
  }
  // The remaining methods refuse, so a safe area check that came to depend on one of them would
  // meet an error instead of invented data.
  HRESULT Create(IQZScene*) override { return E_NOTIMPL; }
  HRESULT SetCostume(IQZCostume*, LPWSTR) override { return E_NOTIMPL; }
  HRESULT DrawBackground(IQZGraphic*, RECT*) override { return E_NOTIMPL; }
  HRESULT CalcAvailableRect(tagQZRectAdjustment, RECT*, RECT*) override { return E_NOTIMPL; }
  HRESULT ConvertBoundsRect(tagQZBoundsRectType, RECT*, tagQZBoundsRectType, RECT*) override { return E_NOTIMPL; }
  HRESULT ConvertBoundsWidth(tagQZBoundsRectType, LONG, tagQZBoundsRectType, LONG*) override { return E_NOTIMPL; }
  HRESULT ConvertBoundsHeight(tagQZBoundsRectType, LONG, tagQZBoundsRectType, LONG*) override { return E_NOTIMPL; }
  HRESULT GetAttributes(tagQZPBackgroundStruct*) override { return E_NOTIMPL; }
  HRESULT GetBitmapSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT InitContent(IQZTelePrompter*, LONG, LONG) override { return E_NOTIMPL; }

 private:
  tagQZBkgndExtents left_, right_;
};

// PlaceArrow is static and needs no scene. The rectangle is both input and output: it enters as
// the cell and returns as the arrow's place. In the first row 19 of the 30 pixels are spare, 10
// going above and 9 below. In cropped rows the crop is as high as the place: 29 - 1 = 28 and 32 -
// 3 = 29. A right arrow ends at the cell's right edge: 200 - 12 = 188.
TEST(ArrowPlacement, CentredWhenSmallerCroppedWhenNot) {
  struct Row {
    LONG cx, cy;
    bool right;
    RECT expected;
    bool cropped;
    RECT crop;
  } rows[] = {
      {12, 11, false, {100, 10, 112, 21}, false, {}},
      {12, 30, false, {100, 0, 112, 28}, true, {0, 1, 12, 29}},
      {12, 35, false, {100, 0, 112, 29}, true, {0, 3, 12, 32}},
      {12, 11, true, {188, 10, 200, 21}, false, {}},
  };
  for (const Row& r : rows) {
    // Set anew for each row, because the call overwrites it.
    RECT cell{100, 0, 200, 30};
    RECT crop{};
    EXPECT_EQ(r.cropped, CoQZGridScene::PlaceArrow(r.cx, r.cy, r.right, &cell, &crop)) << r.cy;
    EXPECT_EQ(r.expected.left, cell.left) << r.cy;
    EXPECT_EQ(r.expected.top, cell.top) << r.cy;
    EXPECT_EQ(r.expected.right, cell.right) << r.cy;
    EXPECT_EQ(r.expected.bottom, cell.bottom) << r.cy;
    // The crop rectangle is compared only when the function reports cropping.
    if (r.cropped) {
      EXPECT_EQ(r.crop.top, crop.top) << r.cy;
      EXPECT_EQ(r.crop.bottom, crop.bottom) << r.cy;
    }
  }
}

// The children are added before SeparateActors, which has to see them before sizes are taken from
// the templates. Sizes are then recalculated on one scene, so every call must replace the earlier
// result.
TEST_F(GridTest, FixedBitmapSizesComeFromThePlainTemplates) {
  auto grid = MakeGrid();
  Child(grid, "cells", 1, kTemplateRole)->SetTemplate(TT_GridProgram_e, 0, ST_Normal_e);
  Child(grid, "boxes", 2, kTemplateRole)->SetTemplate(TT_ChannelBox_e, 0, ST_Normal_e);
  ASSERT_EQ(S_OK, grid->SeparateActors());
  bool fixed = false;
  ASSERT_EQ(S_OK, grid->GetFixedBitmapBkgndOption(&fixed));
  EXPECT_TRUE(fixed);
  ASSERT_EQ(S_OK, grid->CalcPLChannelBoxFixed());
  EXPECT_EQ(41, grid->m_lChannelBoxHeight);
  struct Row {
    // Two text lines give the tall box of 61; one line gives 31, and so does three, so a larger
    // count does not mean a taller box. The width stays 150.
    LONG lines, width, height;
  } rows[] = {{2, 150, 61}, {1, 150, 31}, {3, 150, 31}};
  for (const Row& r : rows) {
    grid->m_lTextLines = r.lines;
    ASSERT_EQ(S_OK, grid->CalcPLGridBoxFixed());
    EXPECT_EQ(r.width, grid->m_lGridBoxWidth);
    EXPECT_EQ(r.height, grid->m_lGridBoxHeight) << r.lines;
  }
  grid->DestroyActors();
}

// The numbers agree with content limits of 680 on the right and 30 on the left. A cell ending at
// 700 with layers 2, 1 and 4 has content up to 693, so its padding grows from 4 to 17, and 700 - 2
// - 1 - 17 = 680. On the left, 10 + 2 + 1 + 17 = 30. Cells already within the limit are left
// alone.
TEST_F(GridTest, ContentIsKeptInsideTheSafeTextArea) {
  struct Row {
    bool right;
    RECT rect;
    tagQZBkgndExtents layers;
    HRESULT answer;
    int sets;
    DWORD padding;
  } rows[] = {
      {true, {500, 0, 700, 40}, {2, 1, 4}, S_OK, 1, 17},
      {true, {500, 0, 700, 40}, {2, 1, 30}, S_OK, 0, 0},  // content ends at 667
      {true, {500, 0, 680, 40}, {2, 1, 4}, S_OK, 0, 0},   // the background is not even asked
      {true, {500, 0, 700, 40}, {2, 1, 4}, E_INVALIDARG, 1, 17},  // refused fields: accepted
      {false, {10, 0, 200, 40}, {2, 1, 4}, S_OK, 1, 17},
      {false, {30, 0, 200, 40}, {2, 1, 4}, S_OK, 0, 0},
  };
  auto grid = MakeGrid();
  for (const Row& r : rows) {
    qz::ComPtr<ScriptedActor> cell;
    ASSERT_EQ(S_OK, ScriptedActor::CreateObject(&cell, "cell", 1, scenetest::kPlain, log_));
    cell->SetRect(r.rect);
    qz::ComPtr<Padding> background;
    // Both sides get the same layers, so the outcome depends only on which of the two checks is
    // called.
    ASSERT_EQ(S_OK, Padding::CreateObject(&background, r.layers, r.layers));
    background->answer = r.answer;
    cell->SetBackgroundObject(background->GetUnknown());
    // Drops whatever the preparation logged, so the log holds only the calls made by the check
    // itself.
    log_->Clear();
    EXPECT_EQ(S_OK, r.right ? grid->TestRightSafeArea(cell) : grid->TestLeftSafeArea(cell)) << "row " << (&r - rows);
    // This holds for the refused row too: the E_INVALIDARG that was accepted must not stay behind
    // as the thread's error.
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    EXPECT_EQ(r.sets, background->sets) << "row " << (&r - rows);
    if (r.sets) {
      EXPECT_EQ(r.padding, r.right ? background->set.dwPaddingOffsetRight : background->set.dwPaddingOffsetLeft);
      // Each side marks a different size field as valid, so setting one padding does not claim to
      // set the other.
      EXPECT_EQ(r.right ? 0x400u : 0x100u, background->set.dwValidSizeFields);
    }
    // Picks the one row whose cell ends exactly at the limit; there the check must finish before
    // fetching the background.
    if (r.rect.right == 680) {
      EXPECT_EQ("", log_->Of("GetBackground"));
    }
  }
  qz::ComPtr<ScriptedActor> cell;
  ASSERT_EQ(S_OK, ScriptedActor::CreateObject(&cell, "cell", 1, scenetest::kPlain, log_));
  cell->SetRect({500, 0, 700, 40});
  qz::ComPtr<Padding> background;
  ASSERT_EQ(S_OK, Padding::CreateObject(&background, tagQZBkgndExtents{}, tagQZBkgndExtents{}));
  // In contrast to E_INVALIDARG, any such other refusal comes back to the caller and leaves an
  // error item. With zero extents the content reaches 700, so the padding is certain to be
  // requested.
  background->answer = E_ACCESSDENIED;
  cell->SetBackgroundObject(background->GetUnknown());
  EXPECT_EQ(E_ACCESSDENIED, grid->TestRightSafeArea(cell));
  EXPECT_EQ(0xC0001000u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(E_INVALIDARG, grid->TestRightSafeArea(nullptr));
}

// A scene without a clock is a normal case: the answer is S_FALSE, not an error, and both the flag
// and the template map stay as they were.
TEST_F(GridTest, NoClockNoFillerTemplate) {
  auto grid = MakeGrid();
  Child(grid, "text", 1);
  EXPECT_EQ(S_FALSE, grid->CreateFillerBackgroundTemplate());
  EXPECT_FALSE(grid->m_boClockFiller);
  EXPECT_TRUE(grid->m_mapTemplates.empty());
  grid->DestroyActors();
}

// With a real clock among the children the scene makes a real template in the clock's box, with the clock's
// background and text attributes and the text "Filler", adds it to its children and files it as the filler
// template; a clock that is no autonomous grid actor marks the filler as the clock's.
TEST_F(GridTest, AClockGivesTheFillerTemplateItsBoxBackgroundAndText) {
  // The real clock, background and text classes are created below, so their libraries and the font
  // engine have to be ready first.
  LoadActorLibraries();
  qz::testing::StartFontEngine();
  auto grid = MakeGridInAct();
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes));
  act_producer_->SetFactory(QZFID_Costume, costumes->GetUnknown());
  qz::ComPtr<qz::testing::TestCostume> costume;
  ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(
                      &costume, std::map<std::u16string, std::u16string>{{u"font-family", u"DejaVu Sans"},
                                                                          {u"font-size", u"24"},
                                                                          {u"color", u"255 200 0"}}));
  // The number is the one later passed to the clock's Create, which is how the clock comes by its
  // font and colour.
  costumes->Add(7, costume->GetUnknown());

  qz::ComPtr<IQZActor> clock;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAClock, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   clock.ReleaseAndGetVoidAddress()));
  RECT box{600, 4, 700, 36};
  ASSERT_EQ(S_OK, clock->Create(grid.Get(), nullptr, 7, CS_ParentRelative_e, &box, 3, nullptr));
  qz::ComPtr<IQZPBackground> background;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZPBackground, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPBackground,
                                   background.ReleaseAndGetVoidAddress()));
  tagQZPBackgroundStruct record{};
  // Only the background colour is marked valid, so the zeros in the rest of the record are not
  // taken as settings.
  record.dwValidFields = QZPB_BkgndColor;
  record.dwBkgndColor = 0xFF203040;
  ASSERT_EQ(S_OK, background->SetAttributes(&record));
  ASSERT_EQ(S_OK, clock->SetBackground(background.Get()));
  // An ordinary child beside the clock, so the scene has to find the clock among others. With the
  // new template this makes the count of three checked below.
  Child(grid, "text", 1);
  // The qualified name calls the container's own AddActor without virtual dispatch.
  ASSERT_EQ(S_OK, grid->QZActorContainerImpl::AddActor(clock.Get()));

  ASSERT_EQ(S_OK, grid->CreateFillerBackgroundTemplate());
  EXPECT_TRUE(grid->m_boClockFiller);
  // Stops the test if there is no entry, since the next line uses the result of find without
  // comparing it with end.
  ASSERT_EQ(1u, grid->m_mapTemplates.count(TT_FillerBackground_e));
  qz::ComPtr<IQZATemplate2> templ = grid->m_mapTemplates.find(TT_FillerBackground_e)->second;
  tagQZATemplateType type = TT_None_e;
  ASSERT_EQ(S_OK, templ->GetTemplateType(&type));
  EXPECT_EQ(TT_FillerBackground_e, type);
  qz::ComPtr<IQZActor> filler = templ.As<IQZActor>();
  LONG children = 0;
  ASSERT_EQ(S_OK, grid->GetActorCount(&children));
  EXPECT_EQ(3, children) << "the template joins the scene's children";
  RECT rc{};
  ASSERT_EQ(S_OK, filler->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc));
  EXPECT_EQ(box.left, rc.left);
  EXPECT_EQ(box.top, rc.top);
  EXPECT_EQ(box.right, rc.right);
  EXPECT_EQ(box.bottom, rc.bottom);
  qz::ComPtr<IQZPBackground> shared;
  ASSERT_EQ(S_OK, filler->GetBackground(IID_IQZPBackground, shared.ReleaseAndGetVoidAddress()));
  // Compared by address: the filler holds the clock's background object itself, not a copy with
  // equal values.
  EXPECT_EQ(background.Get(), shared.Get());

  // The valid-fields mask asks for the text attributes wanted. The returned record carries a
  // string and interface references that now belong to the test, which gives them back in the loop
  // at the end.
  auto text_of = [](IQZActor* actor) {
    qz::ComPtr<IQZAText> text;
    EXPECT_EQ(S_OK, actor->QueryInterface(IID_IQZAText, text.ReleaseAndGetVoidAddress()));
    tagQZATextStruct t{};
    t.dwValidFields = 0xFFFF;
    EXPECT_EQ(S_OK, text->GetAttributes(&t));
    return t;
  };
  tagQZATextStruct clock_text = text_of(clock.Get());
  tagQZATextStruct filler_text = text_of(filler.Get());
  ASSERT_NE(nullptr, filler_text.bstrContent);
  EXPECT_EQ(u"Filler", std::u16string(filler_text.bstrContent));
  DWORD clock_color = 0, filler_color = 0;
  ASSERT_NE(nullptr, clock_text.pIQZPCText);
  ASSERT_NE(nullptr, filler_text.pIQZPCText);
  EXPECT_EQ(S_OK, clock_text.pIQZPCText->GetRGBA32(&clock_color));
  EXPECT_EQ(S_OK, filler_text.pIQZPCText->GetRGBA32(&filler_color));
  // Colours are compared by value, so the filler may have a colour object of its own, whereas the
  // font must be the same object.
  EXPECT_EQ(clock_color, filler_color);
  EXPECT_EQ(clock_text.pIQZPFont, filler_text.pIQZPFont) << "the clock's font object is handed on";
  for (tagQZATextStruct* t : {&clock_text, &filler_text}) {
    qz::ClearBstr(&t->bstrContent);
    // The casts bring four interface types into one list. An attribute that was not supplied is
    // null and is skipped.
    for (IUnknown* p : {static_cast<IUnknown*>(t->pIQZPFont), static_cast<IUnknown*>(t->pIQZPCText),
                        static_cast<IUnknown*>(t->pIQZPCOutline), static_cast<IUnknown*>(t->pIQZPCExtrusion)})
      if (p) p->Release();
  }
  grid->DestroyActors();
}

// The template's background record reaches the cell through a new background of the site's own class; a
// record the template cannot give leaves the cell without one.
TEST_F(GridTest, ACellTakesItsTemplatesBackground) {
  auto grid = MakeGridInAct();
  auto templ = Child(grid, "cells", 1, kTemplateRole);
  tagQZPBackgroundStruct record{};
  record.dwValidFields = QZPB_BkgndColor | QZPB_BorderColor;
  record.dwBkgndColor = 0xFF102030;
  record.dwBorderColor = 0xFF405060;
  templ->SetBackgroundRecord(record, u"");
  // One scene and template serve both rounds, with the success first. The same value is the
  // scripted answer of the template and the expected result of the transfer, so the error must
  // come through unchanged.
  for (const HRESULT answer : {S_OK, E_ACCESSDENIED}) {
    SCOPED_TRACE(answer);
    templ->FailCall("GetBackgroundAttributes", answer);
    qz::ComPtr<ScriptedActor> cell;
    // A new cell for each round, so the background from the first cannot hide a missing one in the
    // second.
    ASSERT_EQ(S_OK, ScriptedActor::CreateObject(&cell, "cell", 0, scenetest::kPlain, log_));
    ASSERT_EQ(answer, grid->TransferBackground(cell.Get(), templ.Get()));
    if (FAILED(answer)) {
      EXPECT_EQ(nullptr, cell->background());
      bool named = false;
      // The failing call may be named at any level of the item's contexts, so all are searched.
      // Binding the loop to the member keeps the temporary item alive until the loop ends.
      for (const auto& c : qz::testing::TakeThreadItem().contexts) named = named || c.description == u"GetBackgroundAttributes";
      EXPECT_TRUE(named);
      continue;
    }
    qz::ComPtr<IQZPBackground> background;
    ASSERT_TRUE(cell->background());
    ASSERT_EQ(S_OK, cell->background()->QueryInterface(IID_IQZPBackground, background.ReleaseAndGetVoidAddress()));
    tagQZPBackgroundStruct got{};
    // The mask is set before the call because it tells GetAttributes which fields are wanted.
    got.dwValidFields = QZPB_BkgndColor | QZPB_BorderColor;
    ASSERT_EQ(S_OK, background->GetAttributes(&got));
    EXPECT_EQ(0xFF102030u, got.dwBkgndColor);
    EXPECT_EQ(0xFF405060u, got.dwBorderColor);
  }
}

}  // namespace
}  // namespace qz::testing
