// The vector actor with real framework actors as children: where Build puts them for every alignment and
// orientation, what it measures (spacing before children of non-zero height only), Normalize, children dropped
// by their fail mode, its costume words, its record, cloning and the lifecycle's refusals.
#include "backgroundtesting.h"
#include "halvora/testing/testactors.h"

#include <array>
#include <functional>

namespace {

using qz::testing::TestActorClass;
using proptest::Make;
using proptest::TakeFailure;

// Builds vector actors over an 8 x 8 surface, gives them test children at known rectangles and
// compares the edges that Build or Normalize leaves with numbers worked out by hand. The fixture
// carries the shared state: NewVector creates a vector, sets its layout and registers it for
// Destroy, and AddChildren hangs children under it before it is built. Order matters throughout,
// since layout, costume and Normalize are accepted only between Create and Build. Refusals are
// checked by their HRESULT and mostly also by the text or parameter name that TakeFailure hands
// back.
IQZActor* Itf(TestActorClass* a) { return static_cast<IQZActor*>(static_cast<QZActorImpl*>(a)); }

// Position and size of one child. The last two values are a width and a height, not right and
// bottom edges; AddChildren turns {3, 0, 20, 10} into the rectangle 3, 0, 23, 10.
struct Row {
  LONG left, top, width, height;
};

class VectorTest : public ::testing::Test {
 protected:
  // The scene helper is given no media here, since the children are plain test actors.
  VectorTest() : scene_(nullptr) {}

  // A created vector whose padding rectangle is w x h (it has no background), with the layout given.
  qz::ComPtr<IQZActor> NewVector(LONG w, LONG h, tagQZVectorAlign align, tagQZVectorOrientation orient,
                                 LONG spacing) {
    // The helpers that return a value check with EXPECT, because the ASSERT macros return void and
    // do not compile in such a function. A failed Create is therefore reported, but the test
    // carries on.
    auto v = Make<IQZActor>(CLSID_QZAVector);
    RECT r{0, 0, w, h};
    EXPECT_EQ(S_OK, v->Create(scene_.Scene(), nullptr, 0, CS_ParentRelative_e, &r, 0, const_cast<LPWSTR>(u"v")));
    // The first member says which of the other three the call may read, so all three flags are
    // needed for the layout to take effect as a whole.
    tagQZAVectorStruct s{QZAV_Alignment | QZAV_Orientation | QZAV_Spacing, align, orient, spacing};
    EXPECT_EQ(S_OK, v.As<IQZAVector>()->SetAttributes(&s));
    return Own(v);
  }
  // Destroyed when the test ends: a child holds its parent, so only Destroy lets the two go.
  qz::ComPtr<IQZActor> Own(qz::ComPtr<IQZActor> v) {
    // The list takes a reference of its own, so a test may let its pointer go or reuse it and the
    // actor still gets its Destroy in TearDown.
    owned_.push_back(v);
    return v;
  }
  // Children at the given rectangles (parent-relative), added in order.
  std::vector<qz::ComPtr<TestActorClass>> AddChildren(IQZActor* v, const std::vector<Row>& rows) {
    // The returned pointers let a test read a child's bounds after Build, even for a child the
    // vector has dropped meanwhile.
    std::vector<qz::ComPtr<TestActorClass>> children;
    qz::ComPtr<IQZActorContainer> container;
    EXPECT_EQ(S_OK, v->QueryInterface(IID_IQZActorContainer, container.ReleaseAndGetVoidAddress()));
    for (const Row& row : rows) {
      qz::ComPtr<TestActorClass> c;
      EXPECT_EQ(S_OK, TestActorClass::CreateObject(&c));
      RECT r{row.left, row.top, row.left + row.width, row.top + row.height};
      // The vector is named as parent at creation and the child is then added to the container as
      // well. Both are done, because the rectangle is relative to the parent while the container
      // decides the order of layout.
      EXPECT_EQ(S_OK, Itf(c.Get())->Create(scene_.Scene(), v, 0, CS_ParentRelative_e, &r, 0, const_cast<LPWSTR>(u"c")));
      EXPECT_EQ(S_OK, container->AddActor(Itf(c.Get())));
      children.push_back(c);
    }
    return children;
  }
  // Returns the result unchecked, so the same helper serves tests that expect a refusal. The play
  // time is zero, as no test here depends on it.
  HRESULT Build(IQZActor* v) { return v->Build(surface_.Get(), FILETIME{}); }
  // The edge is a pointer to a RECT member, so one helper reads lefts, tops, rights or bottoms. A
  // layout that runs from right to left is easiest to check by right edges, because that is where
  // each child is placed.
  static std::vector<LONG> Edges(const std::vector<qz::ComPtr<TestActorClass>>& children, LONG RECT::*edge) {
    std::vector<LONG> out;
    for (const auto& c : children) out.push_back(c->Bounds().*edge);
    return out;
  }

  // Layout calls need a graphic that is not null, but the expected values come from the vector's
  // rectangle and the children, so a tiny surface will do.
  void SetUp() override {
    surface_ = Make<IQZGraphic>(CLSID_QZGraphic);
    ASSERT_EQ(S_OK, surface_->Create(8, 8, nullptr));
  }

  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the scene and the surface still exist
    // while the vectors let go of their children.
    for (auto& v : owned_) v->Destroy();
  }

  // Members are destroyed in reverse order, so this one has to stay first: the references in
  // owned_ go first and the scene goes last.
  proptest::SceneWithMedia scene_;
  qz::ComPtr<IQZGraphic> surface_;
  std::vector<qz::ComPtr<IQZActor>> owned_;
};

// Children of 20 and 30 in a row of 100. Tail, head and center use the spacing, so the content is
// 55 wide: head starts at 100 - 55 = 45 and center at 45 / 2 = 22. The justify modes ignore the
// spacing and share out 100 - 50 = 50: FL over three gaps of 16, HL as one gap of 25 with half of
// it, 12, at each end, ZL as one gap of 50 between the children. None leaves the lefts at 3 and 7.
TEST_F(VectorTest, ARowOfTwoForEveryAlignment) {
  struct Case {
    tagQZVectorAlign align;
    std::vector<LONG> lefts;
  } cases[] = {
      {VA_AlignNone_e, {3, 7}},  {VA_AlignTail_e, {0, 25}},    {VA_AlignHead_e, {45, 70}},   {VA_AlignCenter_e, {22, 47}},
      {VA_JustifyFL_e, {16, 52}}, {VA_JustifyHL_e, {12, 57}}, {VA_JustifyZL_e, {0, 70}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.align);
    // The spacing of 5 is passed to the justify cases too, which shows that it has no part in
    // their result; counted in, it would leave 45 to share and FL would start at 15.
    auto v = NewVector(100, 40, k.align, VO_LeftToRight_e, 5);
    auto children = AddChildren(v.Get(), {{3, 0, 20, 10}, {7, 0, 30, 10}});
    ASSERT_EQ(S_OK, Build(v.Get()));
    EXPECT_EQ(k.lefts, Edges(children, &RECT::left));
    EXPECT_EQ((std::vector<LONG>{0, 0}), Edges(children, &RECT::top));  // across the row nothing moves
  }
}

// Reversed orientations mirror the arithmetic: head from right to left puts the first right edge
// at the content width, 55, and the next at 55 - 20 - 5 = 30. Free space may be negative. Three
// children of 40 in 100 leave -20, which over four gaps is -5, so they overlap by 5 and stick out
// at both ends. Centering 55 in 40 gives -15 / 2, which truncates towards zero to -7.
TEST_F(VectorTest, OtherOrientationsAndGaps) {
  struct Case {
    // Printed by SCOPED_TRACE, so a failure in the loop names its case.
    const char* name;
    LONG w, h;
    tagQZVectorAlign align;
    tagQZVectorOrientation orient;
    LONG spacing;
    std::vector<Row> rows;
    // The edge compared is the one the orientation starts from: left or top for forward layouts,
    // right or bottom for reversed ones.
    LONG RECT::*edge;
    // For a single child under justifyZL there is no gap to divide the free space by, and the
    // child goes to the starting edge: left 0, or right 100 when the row is reversed.
    std::vector<LONG> expected;
  } cases[] = {
      {"right to left, tail", 100, 40, VA_AlignTail_e, VO_RightToLeft_e, 5, {{0, 0, 20, 10}, {0, 0, 30, 10}}, &RECT::right, {100, 75}},
      {"right to left, head", 100, 40, VA_AlignHead_e, VO_RightToLeft_e, 5, {{0, 0, 20, 10}, {0, 0, 30, 10}}, &RECT::right, {55, 30}},
      {"right to left, center", 100, 40, VA_AlignCenter_e, VO_RightToLeft_e, 5, {{0, 0, 20, 10}, {0, 0, 30, 10}}, &RECT::right, {77, 52}},
      {"column, justifyZL", 50, 300, VA_JustifyZL_e, VO_TopToBottom_e, 0, {{0, 0, 5, 40}, {0, 0, 5, 40}, {0, 0, 5, 40}}, &RECT::top, {0, 130, 260}},
      {"bottom to top, tail", 50, 300, VA_AlignTail_e, VO_BottomToTop_e, 4, {{0, 0, 5, 40}, {0, 0, 5, 20}}, &RECT::bottom, {300, 256}},
      {"bottom to top, head", 50, 300, VA_AlignHead_e, VO_BottomToTop_e, 4, {{0, 0, 5, 40}, {0, 0, 5, 20}}, &RECT::bottom, {64, 20}},
      {"justifyZL, one child", 100, 40, VA_JustifyZL_e, VO_LeftToRight_e, 0, {{9, 0, 20, 10}}, &RECT::left, {0}},
      {"justifyZL, one child, right to left", 100, 40, VA_JustifyZL_e, VO_RightToLeft_e, 0, {{9, 0, 20, 10}}, &RECT::right, {100}},
      {"justifyFL overfull", 100, 40, VA_JustifyFL_e, VO_LeftToRight_e, 0, {{0, 0, 40, 10}, {0, 0, 40, 10}, {0, 0, 40, 10}}, &RECT::left, {-5, 30, 65}},
      {"center wider than the row", 40, 40, VA_AlignCenter_e, VO_LeftToRight_e, 5, {{0, 0, 20, 10}, {0, 0, 30, 10}}, &RECT::left, {-7, 18}},
      // The zero-height child takes no spacing in the measure, and gets it behind it when placed.
      {"zero-height child", 100, 40, VA_AlignTail_e, VO_LeftToRight_e, 5, {{0, 0, 20, 10}, {0, 0, 30, 0}, {0, 0, 10, 10}}, &RECT::left, {0, 25, 60}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto v = NewVector(k.w, k.h, k.align, k.orient, k.spacing);
    auto children = AddChildren(v.Get(), k.rows);
    ASSERT_EQ(S_OK, Build(v.Get()));
    EXPECT_EQ(k.expected, Edges(children, k.edge));
  }
  // With no children there is no count to divide the free space by, and Build still has to
  // succeed.
  auto empty = NewVector(100, 40, VA_JustifyHL_e, VO_LeftToRight_e, 0);
  EXPECT_EQ(S_OK, Build(empty.Get()));
}

// Along the layout the sizes and spacings add up: 20 + 5 + 30 = 55. Across it the span of the
// children counts. The segment counts give the number of children along the layout and 1 across
// it.
TEST_F(VectorTest, DisplayExtentsMeasureTheChildren) {
  auto v = NewVector(100, 40, VA_AlignTail_e, VO_LeftToRight_e, 5);
  tagQZDisplayExtents e{};
  ASSERT_EQ(S_OK, v->GetDisplayExtents(surface_.Get(), FILETIME{}, &e));
  // An empty row measures 0 x 0 with no segment along it, but still one segment across.
  EXPECT_EQ((std::array<LONG, 4>{0, 0, 0, 1}),
            (std::array<LONG, 4>{e.lContentWidth, e.lContentHeight, e.lContentWidthSegments, e.lContentHeightSegments}));
  AddChildren(v.Get(), {{0, 0, 20, 10}, {0, 0, 30, 10}});
  ASSERT_EQ(S_OK, v->GetDisplayExtents(surface_.Get(), FILETIME{}, &e));
  EXPECT_EQ((std::array<LONG, 4>{55, 10, 2, 1}),
            (std::array<LONG, 4>{e.lContentWidth, e.lContentHeight, e.lContentWidthSegments, e.lContentHeightSegments}));
  auto zero = NewVector(100, 40, VA_AlignTail_e, VO_LeftToRight_e, 5);
  AddChildren(zero.Get(), {{0, 0, 20, 10}, {0, 0, 30, 0}, {0, 0, 10, 10}});
  ASSERT_EQ(S_OK, zero->GetDisplayExtents(surface_.Get(), FILETIME{}, &e));
  // 20, then 30 with no spacing because that child has no height, then 5 + 10, which makes 65.
  EXPECT_EQ(65, e.lContentWidth);
  auto column = NewVector(100, 40, VA_AlignTail_e, VO_TopToBottom_e, 2);
  AddChildren(column.Get(), {{-4, 0, 20, 10}, {3, 0, 30, 10}});
  ASSERT_EQ(S_OK, column->GetDisplayExtents(surface_.Get(), FILETIME{}, &e));
  // The children span -4 to 16 and 3 to 33, so the width is 33 - (-4) = 37, more than the widest
  // child. The height is 10 + 2 + 10 = 22.
  EXPECT_EQ((std::array<LONG, 4>{37, 22, 1, 2}),
            (std::array<LONG, 4>{e.lContentWidth, e.lContentHeight, e.lContentWidthSegments, e.lContentHeightSegments}));
  // A missing graphic is an invalid argument, while a missing output record is a bad pointer; the
  // two codes are kept apart.
  EXPECT_EQ(E_INVALIDARG, v->GetDisplayExtents(nullptr, FILETIME{}, &e));
  EXPECT_EQ(u"pIQZGraphic", TakeFailure().param);
  EXPECT_EQ(E_POINTER, v->GetDisplayExtents(surface_.Get(), FILETIME{}, nullptr));
}

// In the first case the children reach from -5 to 10 and from 3 to 30, so the height becomes 35
// and both move down by 5, to 0 and 8, which keeps their distance. In the second nothing lies
// above 0, so nothing moves and the height is just the lowest bottom, 30.
TEST_F(VectorTest, NormalizeFitsTheHeightAndMovesChildrenAboveTheOrigin) {
  struct Case {
    std::vector<Row> rows;
    LONG height;
    std::vector<LONG> tops;
  } cases[] = {
      {{{0, -5, 10, 15}, {0, 3, 10, 27}}, 35, {0, 8}},
      {{{0, 0, 10, 10}, {0, 3, 10, 27}}, 30, {0, 3}},
  };
  for (const Case& k : cases) {
    // The starting height of 77 matches neither expected result, so a Normalize that did nothing
    // would show.
    auto v = NewVector(100, 77, VA_AlignTail_e, VO_LeftToRight_e, 0);
    auto children = AddChildren(v.Get(), k.rows);
    ASSERT_EQ(S_OK, v.As<IQZAVector>()->Normalize());
    LONG h = 0, w = 0;
    EXPECT_EQ(S_OK, v->GetBoundsHeight(RT_Padding_e, &h));
    EXPECT_EQ(S_OK, v->GetBoundsWidth(RT_Padding_e, &w));
    EXPECT_EQ(k.height, h);
    EXPECT_EQ(100, w);  // along the row nothing changes
    EXPECT_EQ(k.tops, Edges(children, &RECT::top));
  }
  auto column = NewVector(100, 77, VA_AlignTail_e, VO_TopToBottom_e, 0);
  auto children = AddChildren(column.Get(), {{-2, 0, 10, 10}, {4, 0, 10, 10}});
  ASSERT_EQ(S_OK, column.As<IQZAVector>()->Normalize());
  LONG w = 0;
  EXPECT_EQ(S_OK, column->GetBoundsWidth(RT_Padding_e, &w));
  // A column is fitted across as well, here in width: the children span -2 to 14, which gives 16,
  // and both move right by 2.
  EXPECT_EQ(16, w);
  EXPECT_EQ((std::vector<LONG>{0, 6}), Edges(children, &RECT::left));
}

TEST_F(VectorTest, AChildWhoseBuildFailsUnderIgnoreIsDroppedAndNotCounted) {
  auto v = NewVector(100, 40, VA_JustifyHL_e, VO_LeftToRight_e, 0);
  auto children = AddChildren(v.Get(), {{0, 0, 20, 10}, {0, 0, 20, 10}, {0, 0, 20, 10}});
  children[1]->buildResult = E_FAIL;
  // The mode is set on the child, not on the vector: it is the failing actor's own mode that
  // decides whether Build goes on without it.
  children[1]->SetFailMode(FM_Ignore_e);
  ASSERT_EQ(S_OK, Build(v.Get()));
  LONG n = 0;
  v.As<IQZActorContainer>()->GetActorCount(&n);
  EXPECT_EQ(2, n);
  // Two children of 20 in 100: gap 30, half a gap at each end.
  EXPECT_EQ(15, children[0]->Bounds().left);
  // Had the dropped child been counted, only 40 would be left to share among three, and neither
  // edge would come out at these values.
  EXPECT_EQ(65, children[2]->Bounds().left);
  // A vector is built once.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), Build(v.Get()));
  EXPECT_EQ(u"m_dwStatus - Object not created", TakeFailure().param);
  // The refused second Build must not run the layout again, so the edge stays where the first one
  // put it.
  EXPECT_EQ(65, children[2]->Bounds().left);
}

// Words match without regard to case, and quotes around them are stripped. A word that is not
// known does not keep the present value: it sets alignment to none and orientation to left to
// right. A blank spacing does keep it. A percentage is taken of the present spacing, so 50% of 8
// is 4, and of "4 5" only the first number counts.
TEST_F(VectorTest, CostumeWordsAndSpacing) {
  struct Case {
    std::map<std::u16string, std::u16string> attributes;
    tagQZVectorAlign align;
    tagQZVectorOrientation orient;
    LONG spacing;  // from a vector set to head, bottom-to-top, spacing 8
  } cases[] = {
      {{}, VA_AlignHead_e, VO_BottomToTop_e, 8},
      {{{u"vector-align", u"CENTER"}}, VA_AlignCenter_e, VO_BottomToTop_e, 8},
      {{{u"vector-align", u"none"}}, VA_AlignNone_e, VO_BottomToTop_e, 8},
      {{{u"vector-align", u"left"}}, VA_AlignNone_e, VO_BottomToTop_e, 8},
      {{{u"vector-align", u"\"justifyZL\""}}, VA_JustifyZL_e, VO_BottomToTop_e, 8},
      {{{u"vector-orient", u"upwards"}}, VA_AlignHead_e, VO_LeftToRight_e, 8},
      {{{u"vector-orient", u"Top-To-Bottom"}}, VA_AlignHead_e, VO_TopToBottom_e, 8},
      {{{u"vector-spacing", u"12"}}, VA_AlignHead_e, VO_BottomToTop_e, 12},
      {{{u"vector-spacing", u"-3"}}, VA_AlignHead_e, VO_BottomToTop_e, -3},
      {{{u"vector-spacing", u"50%"}}, VA_AlignHead_e, VO_BottomToTop_e, 4},
      {{{u"vector-spacing", u"4 5"}}, VA_AlignHead_e, VO_BottomToTop_e, 4},
      {{{u"vector-spacing", u"   "}}, VA_AlignHead_e, VO_BottomToTop_e, 8},
  };
  for (const Case& k : cases) {
    // The starting layout differs from a fresh vector's in all three fields, so a field that falls
    // back to its default can be told from one left alone.
    auto v = NewVector(100, 40, VA_AlignHead_e, VO_BottomToTop_e, 8);
    ASSERT_EQ(S_OK, v->SetCostume(proptest::Costume(k.attributes).Get()));
    tagQZAVectorStruct s{QZAV_Alignment | QZAV_Orientation | QZAV_Spacing, {}, {}, 0};
    ASSERT_EQ(S_OK, v.As<IQZAVector>()->GetAttributes(&s));
    EXPECT_EQ((std::array<LONG, 3>{k.align, k.orient, k.spacing}),
              (std::array<LONG, 3>{s.vaAlignment, s.voOrientation, s.lSpacing}));
  }
  // A fresh vector lays out as tail, left to right, spacing 0, and reads 50 % of 0 as 0.
  auto v = Make<IQZActor>(CLSID_QZAVector);
  RECT r{0, 0, 10, 10};
  ASSERT_EQ(S_OK, v->Create(scene_.Scene(), nullptr, 0, CS_ParentRelative_e, &r, 0, const_cast<LPWSTR>(u"v")));
  ASSERT_EQ(S_OK, v->SetCostume(proptest::Costume({{u"vector-spacing", u"50%"}, {u"fail-mode", u"log"}}).Get()));
  // The spacing starts at -1, so the expected 0 can only have been written by GetAttributes.
  tagQZAVectorStruct s{0x7, {}, {}, -1};
  ASSERT_EQ(S_OK, v.As<IQZAVector>()->GetAttributes(&s));
  EXPECT_EQ((std::array<LONG, 3>{VA_AlignTail_e, VO_LeftToRight_e, 0}),
            (std::array<LONG, 3>{s.vaAlignment, s.voOrientation, s.lSpacing}));
  // Starts at a mode other than the expected one, so the check fails if the costume word was not
  // taken up.
  tagQZFailMode mode = FM_Throw_e;
  v.As<IQZFailMode>()->GetFailMode(&mode);
  EXPECT_EQ(FM_Log_e, mode);
}

// Each field is judged on its own. The alignment 9 is out of range, so the call fails and clears
// that field's bit, yet orientation and spacing are stored. A caller learns from the bits that
// remain, 0x6 of 0x7, what was accepted.
TEST_F(VectorTest, TheRecordTakesValidFieldsAndReportsTheRefusedOnes) {
  auto v = NewVector(100, 40, VA_AlignTail_e, VO_LeftToRight_e, 0);
  auto vec = v.As<IQZAVector>();
  tagQZAVectorStruct s{0x7, static_cast<tagQZVectorAlign>(9), VO_TopToBottom_e, 5};
  EXPECT_EQ(E_INVALIDARG, vec->SetAttributes(&s));
  EXPECT_EQ(u"psAttrib", TakeFailure().param);
  EXPECT_EQ(0x6u, s.dwValidFields);
  tagQZAVectorStruct get{0x7, {}, {}, 0};
  ASSERT_EQ(S_OK, vec->GetAttributes(&get));
  EXPECT_EQ((std::array<LONG, 3>{VA_AlignTail_e, VO_TopToBottom_e, 5}),
            (std::array<LONG, 3>{get.vaAlignment, get.voOrientation, get.lSpacing}));
  tagQZAVectorStruct bad{QZAV_Orientation, VA_AlignHead_e, static_cast<tagQZVectorOrientation>(-1), 0};
  EXPECT_EQ(E_INVALIDARG, vec->SetAttributes(&bad));
  // Takes the failure away without looking at it, so that it is not left for a later check.
  TakeFailure();
  EXPECT_EQ(0u, bad.dwValidFields);
  // With no bit set, even values far out of range are neither read nor refused.
  tagQZAVectorStruct none{0, static_cast<tagQZVectorAlign>(99), static_cast<tagQZVectorOrientation>(99), 77};
  EXPECT_EQ(S_OK, vec->SetAttributes(&none));
  tagQZAVectorStruct spacingOnly{QZAV_Spacing, static_cast<tagQZVectorAlign>(42), static_cast<tagQZVectorOrientation>(42), 0};
  ASSERT_EQ(S_OK, vec->GetAttributes(&spacingOnly));
  EXPECT_EQ(5, spacingOnly.lSpacing);
  // GetAttributes writes only the fields asked for; the 42 put in beforehand must survive.
  EXPECT_EQ(42, spacingOnly.vaAlignment);
  EXPECT_EQ(E_INVALIDARG, vec->SetAttributes(nullptr));
  EXPECT_EQ(E_POINTER, vec->GetAttributes(nullptr));
}

TEST_F(VectorTest, LifecycleRefusals) {
  auto v = Make<IQZActor>(CLSID_QZAVector);
  auto vec = v.As<IQZAVector>();
  tagQZAVectorStruct s{0x7, VA_AlignTail_e, VO_LeftToRight_e, 0};
  // Destroy is harmless in any state, so a caller can clean up without knowing how far creation
  // got.
  EXPECT_EQ(S_OK, v->Destroy());  // never created
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), vec->GetAttributes(&s));
  EXPECT_EQ(u"m_dwStatus - Object not Created", TakeFailure().param);
  tagQZObjectInfo info{};
  // Registration data can be read without a created actor.
  EXPECT_EQ(S_OK, v.As<IQZStoryBoardRegister>()->GetObjectInfo(&info));
  EXPECT_EQ(u"Vector Actor", qz::BstrView(info.bstrDisplayName));
  EXPECT_EQ(OT_Actor_e, info.eObjectType);
  // The strings in the record belong to the caller, who has to free each of them.
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);

  RECT r{0, 0, 10, 10};
  EXPECT_EQ(E_INVALIDARG, v->Create(nullptr, nullptr, 0, CS_ParentRelative_e, &r, 0, nullptr));
  EXPECT_EQ(u"pIQZSParentScene", TakeFailure().param);
  // The refused Create just before left the actor uncreated, so a correct call still succeeds.
  ASSERT_EQ(S_OK, v->Create(scene_.Scene(), nullptr, 0, CS_ParentRelative_e, &r, 0, nullptr));
  // A second Create is refused and changes nothing.
  RECT other{5, 5, 50, 50};
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), v->Create(scene_.Scene(), nullptr, 0, CS_ParentRelative_e, &other, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", TakeFailure().param);
  DWORD status = 0;
  v->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status);
  LONG w = 0;
  v->GetBoundsWidth(RT_Bounding_e, &w);
  // 10 is the width from the first Create; the refused rectangle would have given 45.
  EXPECT_EQ(10, w);

  ASSERT_EQ(S_OK, Build(v.Get()));
  // These three would change the layout or its input after the children have been placed, so all
  // of them stop once the vector is built. Reading the attributes stays possible.
  const std::function<HRESULT()> refused[] = {
      [&] { return vec->SetAttributes(&s); },
      [&] { return vec->Normalize(); },
      [&] { return v->SetCostume(proptest::Costume({}).Get()); },
  };
  for (const auto& call : refused) {
    EXPECT_EQ(static_cast<HRESULT>(0xC0040400), call());
    EXPECT_EQ(u"m_dwStatus - Object already Built", TakeFailure().param);
  }
  EXPECT_EQ(S_OK, vec->GetAttributes(&s));
  EXPECT_EQ(S_OK, v->Destroy());
  v->GetStatus(&status);
  EXPECT_EQ(AS_None_e, status);
  // Destroy takes the actor back to its initial state, from which the whole cycle may start again.
  EXPECT_EQ(S_OK, v->Create(scene_.Scene(), nullptr, 0, CS_ParentRelative_e, &r, 0, nullptr));  // again
}

// The clone is created and not built, even though nobody called Create on it, so its layout can
// still be changed.
TEST_F(VectorTest, ACloneHasTheLayoutFailModeAndClonesOfTheChildrenInOrder) {
  auto v = NewVector(100, 40, VA_AlignCenter_e, VO_RightToLeft_e, 3);
  v.As<IQZFailMode>()->SetFailMode(FM_Log_e);
  AddChildren(v.Get(), {{1, 0, 20, 10}, {2, 0, 30, 10}});
  qz::ComPtr<IQZActor> clone;
  ASSERT_EQ(S_OK, v.As<IQZCloneableObject>()->Clone(IID_IQZActor, clone.ReleaseAndGetVoidAddress()));
  // The clone holds children of its own and needs its own Destroy; destroying the original does
  // not reach them.
  Own(clone);
  DWORD status = 0;
  clone->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status);
  tagQZAVectorStruct s{0x7, {}, {}, 0};
  ASSERT_EQ(S_OK, clone.As<IQZAVector>()->GetAttributes(&s));
  EXPECT_EQ((std::array<LONG, 3>{VA_AlignCenter_e, VO_RightToLeft_e, 3}),
            (std::array<LONG, 3>{s.vaAlignment, s.voOrientation, s.lSpacing}));
  tagQZFailMode mode = FM_Throw_e;
  clone.As<IQZFailMode>()->GetFailMode(&mode);
  EXPECT_EQ(FM_Log_e, mode);
  qz::ComPtr<IQZEnumActors> e;
  ASSERT_EQ(S_OK, clone.As<IQZActorContainer>()->EnumActors(e.ReleaseAndGetAddressOf()));
  // The two children differ in width, so the list of widths proves their order as well as their
  // number.
  std::vector<LONG> widths;
  IQZActor* child = nullptr;
  ULONG got = 0;
  while (e->Next(1, &child, &got) == S_OK && got == 1) {
    LONG w = 0;
    child->GetBoundsWidth(RT_Bounding_e, &w);
    widths.push_back(w);
    // The enumerator hands out a counted reference into a raw pointer, which has to be given back
    // in each round.
    child->Release();
  }
  EXPECT_EQ((std::vector<LONG>{20, 30}), widths);
  // A vector never created cannot be cloned.
  auto fresh = Make<IQZActor>(CLSID_QZAVector);
  // This releases the test's pointer to the first clone, which lives on in owned_ until TearDown.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), fresh.As<IQZCloneableObject>()->Clone(IID_IQZActor, clone.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"Actor not Created", TakeFailure().param);
}

TEST_F(VectorTest, ItsAttributeListEndsWithTheBackgroundsAndAnswersItsInterfaces) {
  auto v = Make<IQZActor>(CLSID_QZAVector);
  // The second round asks the same object again: the list must come out the same and not grow to
  // twice its 36 entries.
  for (int round = 0; round < 2; ++round) {
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, v.As<IQZStoryBoardRegister>()->EnumAttributes(e.ReleaseAndGetAddressOf()));
    const auto list = proptest::ReadAttributes(e.Get());
    ASSERT_EQ(36u, list.size());
    // The vector's own three attributes come first, then the fail mode, then the background's from
    // index 4 to 35.
    EXPECT_EQ(u"vector-align", list[0].name);
    EXPECT_EQ(u"tail", list[0].defaultValue);
    EXPECT_EQ(7u, list[0].values.size());
    EXPECT_EQ((std::vector<std::u16string>{u"-10", u"200"}), list[2].values);
    EXPECT_EQ(u"fail-mode", list[3].name);
    EXPECT_EQ(u"margin-width", list[4].name);
    EXPECT_EQ(u"pipe-xradius-setback", list[35].name);
  }
  for (const IID& iid : {IID_IQZAVector, IID_IQZStoryBoardRegister, IID_IQZStoryBoardUI, IID_IQZFailMode,
                         IID_IQZCloneableObject, IID_IQZActorResizeSite, IID_IQZActor, IID_IQZActor2,
                         IID_IQZActorContainer, IID_IMarshal}) {
    // A fresh pointer for each interface gives back the reference at the end of every round.
    qz::ComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, v->QueryInterface(iid, p.ReleaseAndGetVoidAddress()));
  }
  auto support = v.As<ISupportErrorInfo>();
  for (const IID& iid : {IID_IQZAVector, IID_IQZActor, IID_IQZActorContainer, IID_IQZStoryBoardUI})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(iid));
  // Answering QueryInterface does not imply error info: these three are implemented, as the loop
  // before shows, but report S_FALSE here.
  for (const IID& iid : {IID_IQZActor2, IID_IQZActorResizeSite, IID_IQZFailMode})
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(iid));
}

}  // namespace
