// The group actor: its extents are the union of its children's rectangles; a text child that grows pushes its
// siblings and grows the group inside the scene; children that fail to build go as their fail modes say; a
// clone's children move with it; proxy creation and refused creations. And the background painter: its box is
// where the same costume puts a text actor after Build, and it draws no text.
#include "halvora/testing/basictesting.h"
#include "testing/itemreader.h"

using namespace qz::testing;
using qz::testing::TakeThreadItem;

namespace {

constexpr FILETIME kTime{};

// Returns -1 if the object offers no container interface, so that case cannot be mistaken for a
// group with no children, which gives 0.
LONG ChildCount(IQZActor* group) {
  qz::ComPtr<IQZActorContainer> c;
  EXPECT_EQ(S_OK, group->QueryInterface(IID_IQZActorContainer, c.ReleaseAndGetVoidAddress()));
  LONG n = -1;
  if (c) c->GetActorCount(&n);
  return n;
}

// GoogleTest makes a new fixture for each test, so the tests can use the same costume numbers
// again without meeting each other's actors. Members are initialised before SetUp runs, which
// means that the stage and the surface exist before the font engine starts.
class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override { StartFontEngine(); }
  // Returns a fresh map holding what the text children here are given, so that a test can add or
  // replace attributes before it registers the costume.
  std::map<std::u16string, std::u16string> TextCostume(const char16_t* text) {
    return {{u"text-content", text}, {u"font-family", u"DejaVu Sans"}, {u"font-size", u"16"}, {u"color", u"255 255 255"}};
  }
  Stage stage;
  qz::ComPtr<IQZGraphic> surface = NewSurface(720, 480);
};

TEST_F(GroupTest, ExtentsAreTheSizeOfTheChildrensUnion) {
  stage.Costume(1, {});
  stage.Costume(11, TextCostume(u"a"));
  stage.Costume(12, TextCostume(u"b"));
  stage.Costume(13, TextCostume(u"c"));
  // The first two boxes together span 10 to 90 across and 10 to 70 down, which gives the 80 by 60
  // expected below. The third has no width; if it counted, the union would reach to 200 and 260.
  stage.Child(1, 11, CLSID_QZAText, RECT{10, 10, 60, 30});
  stage.Child(1, 12, CLSID_QZAText, RECT{40, 50, 90, 70});
  stage.Child(1, 13, CLSID_QZAText, RECT{200, 200, 200, 260});  // empty: adds nothing
  stage.Costume(2, {});
  // The same group is made at two places, because its extents are a size and must not depend on
  // where it stands.
  for (RECT at : {RECT{0, 0, 300, 200}, RECT{37, 11, 337, 211}}) {
    auto group = stage.Make(CLSID_QZAGroup, 1, at);
    ASSERT_EQ(3, ChildCount(group.Get()));
    tagQZDisplayExtents ext{};
    ASSERT_EQ(S_OK, group->GetDisplayExtents(surface.Get(), kTime, &ext));
    EXPECT_EQ(80, ext.lContentWidth);
    EXPECT_EQ(60, ext.lContentHeight);
    EXPECT_EQ(1, ext.lContentWidthSegments);
    EXPECT_EQ(1, ext.lContentHeightSegments);
    group->Destroy();
  }
  auto empty = stage.Make(CLSID_QZAGroup, 2, RECT{0, 0, 100, 100});
  tagQZDisplayExtents ext{};
  ASSERT_EQ(S_OK, empty->GetDisplayExtents(surface.Get(), kTime, &ext));
  // Without children the union is empty, so the result is 0 and not the 100 by 100 of the group's
  // own rectangle.
  EXPECT_EQ(0, ext.lContentWidth);
  EXPECT_EQ(0, ext.lContentHeight);
  empty->Destroy();
}

TEST_F(GroupTest, AGrowingTextChildPushesItsSiblingAndGrowsTheGroup) {
  // Three roles are set up: the group may grow at its bottom in collision mode, the text child
  // grows at its bottom in intersection mode, and the sibling has no resize attribute, so it can
  // only be moved.
  stage.Costume(1, {{u"resize-bottom", u"collision"}});
  auto grow = TextCostume(u"Three lines of listing text that wrap in a narrow box");
  grow[u"resize-bottom"] = u"intersection";
  stage.Costume(11, grow);
  stage.Costume(12, TextCostume(u"below"));
  // The last argument orders the children, and the checks rely on it: kids[0] is the growing text
  // and kids[1] the one below it.
  stage.Child(1, 11, CLSID_QZAText, RECT{0, 0, 150, 20}, 0);
  stage.Child(1, 12, CLSID_QZAText, RECT{0, 30, 150, 50}, 1);
  auto group = stage.Make(CLSID_QZAGroup, 1, RECT{20, 20, 170, 60});
  auto kids = Children(group.Get());
  ASSERT_EQ(2u, kids.size());
  tagQZDisplayExtents measured{};
  // The wanted height is measured before Build, so the built text can be compared with a number
  // that the resizing has not touched.
  ASSERT_EQ(S_OK, kids[0]->GetDisplayExtents(surface.Get(), kTime, &measured));
  // The group runs from 20 to 60, which is 40 high. Text that fitted into this would leave nothing
  // to push, and the test would prove nothing.
  ASSERT_GT(measured.lContentHeight, 40);  // more than the group's room: it must grow

  ASSERT_EQ(S_OK, group->Build(surface.Get(), kTime));
  const RECT text = ActRect(kids[0].Get()), below = ActRect(kids[1].Get()), box = ActRect(group.Get());
  EXPECT_EQ(measured.lContentHeight, text.bottom - text.top);  // the text took its height
  EXPECT_EQ(20, below.bottom - below.top);                     // the sibling kept its size ...
  EXPECT_GE(below.top, text.bottom);                           // ... and was pushed below the text
  // The sibling starts 30 below the top of a group that stands at 20, so its top was at 50 and
  // anything greater means that it moved.
  EXPECT_GT(below.top, 50);
  EXPECT_GE(box.bottom, below.bottom);                         // the group grew around both
  // Only the bottom edge may give way; the top stays where the group was created.
  EXPECT_EQ(20, box.top);
  group->Destroy();
}

// With "ignore" and "log" the broken child is removed and the group is built from the rest. With
// "throw" the child's error becomes the group's own result, and the group does not become built.
TEST_F(GroupTest, ChildrenThatFailToBuildGoAsTheirFailModesSay) {
  const std::pair<const char16_t*, HRESULT> modes[] = {{u"ignore", S_OK}, {u"log", S_OK}, {u"throw", 0xC0040400}};
  LONG node = 10;
  for (auto [mode, expected] : modes) {
    // Every mode gets its own block of costume numbers: 110 to 112, then 120 to 122, then 130 to
    // 132.
    const LONG g = ++node * 10;
    stage.Costume(g, {});
    stage.Costume(g + 1, TextCostume(u"fine"));
    auto broken = TextCostume(u"");  // an empty text cannot be built
    // The attribute holds two quote characters, so it is present and not blank, yet the text
    // between the quotes is empty.
    broken[u"text-content"] = u"\"\"";
    broken[u"fail-mode"] = mode;
    stage.Costume(g + 2, broken);
    stage.Child(g, g + 1, CLSID_QZAText, RECT{0, 0, 100, 20}, 0);
    stage.Child(g, g + 2, CLSID_QZAText, RECT{0, 30, 100, 50}, 1);
    auto group = stage.Make(CLSID_QZAGroup, g, RECT{0, 0, 200, 100});
    EXPECT_EQ(expected, group->Build(surface.Get(), kTime)) << qz::ToUtf8(mode);
    if (SUCCEEDED(expected)) {
      EXPECT_EQ(1, ChildCount(group.Get())) << qz::ToUtf8(mode);
      EXPECT_EQ(AS_Built_e, Status(group.Get()));
    } else {
      // The record names the member of the text child that refused, not anything of the group, so
      // the cause stays visible to the group's caller.
      EXPECT_EQ(u"m_wsText", TakeThreadItem().Param(u"PARAM"));
      EXPECT_EQ(AS_Created_e, Status(group.Get()));
    }
    group->Destroy();
  }
}

TEST_F(GroupTest, AClonesChildrenFollowTheMovedClone) {
  stage.Costume(1, {});
  stage.Costume(11, TextCostume(u"first"));
  stage.Costume(12, TextCostume(u"second"));
  stage.Child(1, 11, CLSID_QZAText, RECT{5, 5, 105, 25}, 0);
  stage.Child(1, 12, CLSID_QZAText, RECT{5, 40, 105, 60}, 1);
  auto group = stage.Make(CLSID_QZAGroup, 1, RECT{30, 30, 230, 130});
  ASSERT_EQ(S_OK, group->Build(surface.Get(), kTime));
  qz::ComPtr<IQZActor> clone;
  ASSERT_EQ(S_OK, group.As<IQZCloneableObject>()->Clone(IID_IQZActor, clone.ReleaseAndGetVoidAddress()));
  // The clone is taken from a built group but starts as merely created, and so do its children; it
  // needs a Build of its own.
  EXPECT_EQ(AS_Created_e, Status(clone.Get()));
  ASSERT_EQ(S_OK, clone->OffsetBoundsRect(50, 40));
  const auto mine = Children(group.Get()), theirs = Children(clone.Get());
  ASSERT_EQ(2u, theirs.size());
  for (size_t i = 0; i < 2; ++i) {
    const RECT a = ActRect(mine[i].Get()), b = ActRect(theirs[i].Get());
    // Each copied child has to move by exactly the clone's 50 and 40 and keep its size, while the
    // original's children stay put as the reference.
    EXPECT_EQ((RECT{a.left + 50, a.top + 40, a.right + 50, a.bottom + 40}), b) << i;
    EXPECT_EQ(AS_Created_e, Status(theirs[i].Get()));
  }
  EXPECT_EQ(S_OK, clone->Build(surface.Get(), kTime));
  clone->Destroy();
  group->Destroy();
  // Destroy ends the actor's working state but not the object, which the pointer still holds. It
  // can be called, and it refuses to be cloned until it is created again.
  EXPECT_EQ(0xC0040400, group.As<IQZCloneableObject>()->Clone(IID_IQZActor, clone.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"Actor not Created", TakeThreadItem().Param(u"PARAM"));
}

TEST_F(GroupTest, ProxyCreationEndsCreatedAndRefusedCreationsKeepOrDropAsTheyShould) {
  qz::ComPtr<qz::testing::TestCostume> styled;
  ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&styled));
  // The costume is registered together with 7, the same number that CreateProxy is given below.
  stage.costumes->Add(1, styled->GetUnknown(), 7);
  stage.Costume(11, TextCostume(u"child"));
  stage.Child(1, 11, CLSID_QZAText, RECT{0, 0, 100, 20});
  qz::ComPtr<IQZActor2> proxy;
  // The object is made directly and not through the stage, whose Make returns an actor that is
  // already created and would refuse CreateProxy.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAGroup, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor2,
                                   proxy.ReleaseAndGetVoidAddress()));
  RECT rc{0, 0, 200, 100};
  ASSERT_EQ(S_OK, proxy->CreateProxy(stage.scene.Get(), 1, 7, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(AS_Created_e, Status(proxy.Get()));
  EXPECT_EQ(1, ChildCount(proxy.Get()));

  // A second Create is refused and changes nothing.
  EXPECT_EQ(0xC0040400, proxy->Create(stage.scene.Get(), nullptr, 1, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Created_e, Status(proxy.Get()));
  EXPECT_EQ(1, ChildCount(proxy.Get()));
  proxy->Destroy();
  EXPECT_EQ(AS_None_e, Status(proxy.Get()));
  EXPECT_EQ(0, ChildCount(proxy.Get()));

  // A child the factory cannot make fails the Create and leaves the group destroyed with no children.
  stage.Costume(2, {});
  stage.Child(2, 21, QZ_GUID("7E570009-0000-4000-8000-0000000000AA"), RECT{0, 0, 10, 10});
  qz::ComPtr<IQZActor> failed;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAGroup, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   failed.ReleaseAndGetVoidAddress()));
  // Only failure as such is required, not a particular code. What matters is the state afterwards:
  // a creation that stops halfway must leave neither a half-made group nor a child behind.
  EXPECT_TRUE(FAILED(failed->Create(stage.scene.Get(), nullptr, 2, CS_ParentRelative_e, &rc, 0, nullptr)));
  EXPECT_EQ(AS_None_e, Status(failed.Get()));
  EXPECT_EQ(0, ChildCount(failed.Get()));
}

TEST_F(GroupTest, RegistrationDescribesTheGroup) {
  stage.Costume(1, {});
  auto group = stage.Make(CLSID_QZAGroup, 1, RECT{0, 0, 10, 10});
  qz::ComPtr<IQZEnumAttributes> e;
  ASSERT_EQ(S_OK, group.As<IQZStoryBoardRegister>()->EnumAttributes(e.ReleaseAndGetAddressOf()));
  std::vector<std::u16string> names;
  tagQZAttributeDescription d{};
  ULONG got = 0;
  while (e->Next(1, &d, &got) == S_OK && got == 1) {
    // The name is copied before FreeElems releases the description, since its strings cannot be
    // used after that.
    names.emplace_back(d.bstrName);
    e->FreeElems(1, &d);
  }
  ASSERT_GT(names.size(), 5u);
  const std::vector<std::u16string> first(names.begin(), names.begin() + 5);
  // The group's own attributes come first and in this order; further ones such as "border-width"
  // may follow at any place.
  EXPECT_EQ((std::vector<std::u16string>{u"fail-mode", u"resize-left", u"resize-right", u"resize-top", u"resize-bottom"}),
            first);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"border-width"));
  // The group does have IQZActor2, as the proxy test shows, but does not list it as an interface
  // that reports error information.
  EXPECT_EQ(S_FALSE, group.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZActor2));
  EXPECT_EQ(S_OK, group.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZActorResizeSite));
  group->Destroy();
}

// ---- the background painter --------------------------------------------------------------------------------------

TEST_F(GroupTest, ThePainterPaintsTheTextActorsBoxAndNoText) {
  const std::map<std::u16string, std::u16string> costume = {
      {u"text-content", u"Movies tonight"}, {u"font-family", u"DejaVu Sans"}, {u"font-size", u"20"},
      {u"color", u"255 255 255"},          {u"text-singleline", u"true"},      {u"resize-right", u"collision"},
      {u"background-type", u"solid"},      {u"background-color", u"20 40 160"}, {u"border-type", u"solid"},
      {u"border-width", u"3"},             {u"border-color", u"250 250 0"},    {u"padding-width", u"4"}};
  stage.Costume(5, costume);
  Stage own;  // the painter in a scene of its own, where the text actor is no sibling in its way
  own.Costume(5, costume);
  auto text = stage.Make(CLSID_QZAText, 5, RECT{10, 10, 60, 50});
  auto painter = own.Make(CLSID_QZABackgroundPainter, 5, RECT{10, 10, 60, 50});
  ASSERT_TRUE(text && painter);
  // The calls have a fixed order: Create, then Build, then Render. Each one made in the wrong
  // state is refused, and the record says which state was missing.
  EXPECT_EQ(0xC0040400, painter->Render(surface.Get(), kTime));
  EXPECT_EQ(u"m_dwStatus - Object not built", TakeThreadItem().Param(u"PARAM"));

  ASSERT_EQ(S_OK, text->Build(surface.Get(), kTime));
  ASSERT_EQ(S_OK, painter->Build(surface.Get(), kTime));
  // A second Build is refused as well, because building starts from the created state, which the
  // first Build has left.
  EXPECT_EQ(0xC0040400, painter->Build(surface.Get(), kTime));
  EXPECT_EQ(u"m_dwStatus - Object not created", TakeThreadItem().Param(u"PARAM"));
  const RECT box = ActRect(text.Get());
  EXPECT_GT(box.right, 60);  // the text grew to the right
  // Both started from the same rectangle, so equal boxes show that the painter went through the
  // same growth, although it shows no text.
  EXPECT_EQ(box, ActRect(painter.Get()));

  ASSERT_EQ(S_OK, painter->Refresh(surface.Get(), kTime));
  const Pixels px = Read(surface.Get());
  // Actor coordinates lie 100 across and 50 down from surface coordinates here, so a left edge of
  // 10 is read at pixel 110.
  const RECT stageBox{box.left + 100, box.top + 50, box.right + 100, box.bottom + 50};
  EXPECT_EQ(0xFFFAFA00u, px.At(stageBox.left, stageBox.top));           // border
  // Right and bottom are exclusive, so the last painted pixel is one less; the pixel at the corner
  // itself must still be 0. The loop below skips the 3 pixels of border on each side and expects
  // the fill 20, 40, 160, which is 14, 28 and A0.
  EXPECT_EQ(0xFFFAFA00u, px.At(stageBox.right - 1, stageBox.bottom - 1));
  EXPECT_EQ(0u, px.At(stageBox.right, stageBox.bottom));  // nothing outside
  // Inside the border only the fill: no white text anywhere.
  for (LONG y = stageBox.top + 3; y < stageBox.bottom - 3; ++y)
    for (LONG x = stageBox.left + 3; x < stageBox.right - 3; ++x) ASSERT_EQ(0xFF1428A0u, px.At(x, y)) << x << "," << y;

  // The painter answers as its inner text actor for everything but IQZActor.
  qz::ComPtr<IQZAText> inner;
  EXPECT_EQ(S_OK, painter->QueryInterface(IID_IQZAText, inner.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZABackgroundPainter> itself;
  EXPECT_EQ(S_OK, painter->QueryInterface(IID_IQZABackgroundPainter, itself.ReleaseAndGetVoidAddress()));
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, painter.As<IQZStoryBoardRegister>()->GetObjectInfo(&info));
  // The registration data also comes from the inner actor, so the painter reports the text actor's
  // class name and not one of its own.
  EXPECT_EQ(std::u16string(u"QZAText"), info.bstrClassName);
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);

  // A destroyed painter cannot render; it can be created again.
  EXPECT_EQ(S_OK, painter->Destroy());
  EXPECT_EQ(AS_None_e, Status(painter.Get()));
  EXPECT_EQ(0xC0040400, painter->Render(surface.Get(), kTime));
  (void)TakeThreadItem();
  RECT rc{10, 10, 60, 50};
  // After Destroy the same object accepts Create again, and the second Create is refused just as
  // it is for a group.
  EXPECT_EQ(S_OK, painter->Create(own.scene.Get(), nullptr, 5, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(0xC0040400, painter->Create(own.scene.Get(), nullptr, 5, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Created_e, Status(painter.Get()));  // the refusal changed nothing
  painter->Destroy();
  text->Destroy();
}

}  // namespace
