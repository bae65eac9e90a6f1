// The graphic pair over real memory surfaces: what a new pair answers, the surfaces Create makes for each
// shape of rectangle, the argument refusals, and the references it holds and hands out.
#include "com/activation.h"
#include "framework/qzenumimpl.h"
#include "halvora/qzmessagecodes.h"
#include "idl/halvora.h"
#include "testing/itemreader.h"
#include "halvora/testing/refcount.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using QZEnumBufferDescriptors = QZEnumXXXXImpl<IQZEnumBufferDescriptors, CLSID_QZEnumBufferDescriptors, IUnknown*,
                                               QZEnumInterfacePolicy<IUnknown>>;

// EXPECT is used in these helpers because ASSERT can only leave a function that returns void. If
// activation fails, the test is marked failed and a null pair comes back.
qz::ComPtr<IQZGraphicPair2> NewPair() {
  qz::ComPtr<IQZGraphicPair2> pair;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphicPair, &pair, CLSCTX_INPROC_SERVER));
  return pair;
}

// An enumerator over no items: the count is 0, so the begin iterator of the empty vector is never
// read through. The tests need only its identity and its reference count.
qz::ComPtr<IQZEnumBufferDescriptors> NewEnumerator() {
  qz::ComPtr<IQZEnumBufferDescriptors> made;
  std::vector<IUnknown*> none;
  EXPECT_EQ(S_OK, QZEnumBufferDescriptors::CreateEnum(none.begin(), 0, &made));
  return made;
}

using qz::testing::RefCount;

// Every pixel of the surface over its whole size, through its rows.
bool AllPixelsAre(IQZGraphic* surface, DWORD value) {
  // The size and origin come from the surface itself, so one helper serves both halves. A surface
  // of no height would answer true without reading a pixel, which is why callers check the size
  // first.
  LONG width = 0, height = 0, x = 0, y = 0;
  EXPECT_EQ(S_OK, surface->GetSize(&width, &height));
  EXPECT_EQ(S_OK, surface->GetOrigin(&x, &y));
  std::vector<DWORD> row(static_cast<size_t>(width));
  for (LONG r = 0; r < height; ++r) {
    LONG count = 0;
    // Rows are addressed from the surface's origin, not from 0. For a body at top 40 and 360 high,
    // the reads run from y = 40 to y = 399.
    EXPECT_EQ(S_OK, surface->GetBits(x, y + r, width, row.data(), &count));
    for (DWORD p : row)
      if (p != value) return false;
  }
  return true;
}

TEST(GraphicPairTest, ANewPairHoldsNothingAndReportsItsDefaults) {
  auto pair = NewPair();
  LONG sequence = 0, rotation = 0;
  ULONG set = 0;
  EXPECT_EQ(S_OK, pair->GetSceneSequence(&sequence));
  EXPECT_EQ(S_OK, pair->GetSetNumber(&set));
  EXPECT_EQ(S_OK, pair->GetRotationItemId(&rotation));
  EXPECT_EQ(-1, sequence);
  // The set number is unsigned, so its unset value is all bits set, where the sequence and the
  // rotation item use -1.
  EXPECT_EQ(0xFFFFFFFFu, set);
  EXPECT_EQ(-1, rotation);
  qz::ComPtr<IQZEnumBufferDescriptors> descriptors;
  EXPECT_EQ(S_OK, pair->GetEnumerator(&descriptors));
  // Success does not mean there is an enumerator: with none set the call still answers S_OK and
  // hands back null, so callers must test the pointer.
  EXPECT_FALSE(descriptors);
  for (tagQZGraphicPairSets half : {GP_Header_e, GP_Body_e}) {
    qz::ComPtr<IQZGraphic> surface;
    // The two getters differ on an empty half. GetGraphic fails and leaves an error item, while
    // GetRectAndGraphic answers S_FALSE, a success code, and leaves the caller's rectangle as it
    // was. The 1 in rc.left shows that.
    EXPECT_EQ(E_FAIL, pair->GetGraphic(half, &surface));
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::halvora::kMsgGridGraphicNull, item.code);
    EXPECT_EQ(5, item.category);
    RECT rc{1, 2, 3, 4};
    EXPECT_EQ(S_FALSE, pair->GetRectAndGraphic(half, &rc, &surface));
    EXPECT_EQ(1, rc.left);
  }
}

TEST(GraphicPairTest, CreateMakesClearedSurfacesAtTheirRectangles) {
  struct Row {
    RECT header, body;
    bool has_header;
  } rows[] = {
      {{0, 0, 0, 0}, {0, 40, 720, 400}, false},
      {{0, 0, 720, 40}, {0, 40, 720, 400}, true},
      {{0, 0, 0, 40}, {0, 40, 720, 400}, false},  // zero width: no header surface, no failure
      {{10, 10, 10, 10}, {0, 40, 720, 400}, false},
  };
  // Each row gets a new pair, so a header made for the row before cannot answer for this one.
  for (const Row& r : rows) {
    auto pair = NewPair();
    ASSERT_EQ(S_OK, pair->Create(r.header, r.body));
    qz::ComPtr<IQZGraphic> body;
    RECT got{};
    ASSERT_EQ(S_OK, pair->GetRectAndGraphic(GP_Body_e, &got, &body));
    EXPECT_EQ(r.body.top, got.top);
    // The origin starts at -1 because 0 is an expected answer: a call that wrote nothing would
    // otherwise pass for x.
    LONG w = 0, h = 0, x = -1, y = -1;
    body->GetSize(&w, &h);
    body->GetOrigin(&x, &y);
    EXPECT_EQ(720, w);
    // 400 - 40: the height is bottom less top, not the bottom edge.
    EXPECT_EQ(360, h);
    EXPECT_EQ(0, x);
    EXPECT_EQ(40, y);
    EXPECT_TRUE(AllPixelsAre(body, 0));

    qz::ComPtr<IQZGraphic> header;
    // Without a header surface the answer depends on the stored rectangle. All four sides 0 means
    // no header was asked for, S_FALSE. An empty rectangle with any side set, such as {10, 10, 10,
    // 10}, gives E_FAIL. GetGraphic makes no such distinction and fails for both.
    const bool zero = r.header.left == 0 && r.header.top == 0 && r.header.right == 0 && r.header.bottom == 0;
    const HRESULT expected = r.has_header ? S_OK : zero ? S_FALSE : E_FAIL;
    EXPECT_EQ(expected, pair->GetRectAndGraphic(GP_Header_e, &got, &header)) << r.header.right;
    EXPECT_EQ(r.has_header ? S_OK : E_FAIL, pair->GetGraphic(GP_Header_e, &header));
    if (r.has_header) {
      header->GetSize(&w, &h);
      EXPECT_EQ(720, w);
      EXPECT_EQ(40, h);
      EXPECT_TRUE(AllPixelsAre(header, 0));
    }
  }
}

TEST(GraphicPairTest, RefusesBadArgumentsAndKeepsWhatItHad) {
  auto pair = NewPair();
  ASSERT_EQ(S_OK, pair->Create({0, 0, 720, 40}, {0, 40, 720, 400}));
  // A header whose right is left of its left: nothing stored.
  EXPECT_EQ(E_INVALIDARG, pair->Create({100, 0, 50, 40}, {0, 40, 720, 400}));
  EXPECT_EQ(u"Rectangle(s) not normalized", qz::testing::TakeThreadItem().Param(u"PARAM"));
  RECT rc{};
  qz::ComPtr<IQZGraphic> surface;
  // The header of the first Create is still there at its full width of 720, so the rectangles are
  // checked before anything held is replaced.
  EXPECT_EQ(S_OK, pair->GetRectAndGraphic(GP_Header_e, &rc, &surface));
  EXPECT_EQ(720, rc.right);
  // A body of no height fails in the body surface, chained under this step.
  auto flat = NewPair();
  // Top and bottom are both 40. That is still a normalized rectangle, so it passes the check that
  // refused the header above and fails only when the surface is made.
  EXPECT_TRUE(FAILED(flat->Create({0, 0, 0, 0}, {0, 40, 720, 40})));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Body graphic create", item.contexts.back().description);
  // Half 2.
  surface = nullptr;
  // The cast gives a value outside the two halves. GetGraphic names the bad argument in an error
  // item, while GetRectAndGraphic below fails with a bare E_FAIL.
  EXPECT_EQ(E_INVALIDARG, pair->GetGraphic(static_cast<tagQZGraphicPairSets>(2), &surface));
  EXPECT_EQ(u"QZGraphicPairSets enum incorrect", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_FALSE(surface);
  // Error info belongs to the thread and outlasts the call that set it. It is cleared here so that
  // the check below sees only what GetRectAndGraphic leaves.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_FAIL, pair->GetRectAndGraphic(static_cast<tagQZGraphicPairSets>(2), &rc, &surface));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  // Null pointers.
  EXPECT_EQ(E_POINTER, pair->GetGraphic(GP_Body_e, nullptr));
  EXPECT_EQ(E_POINTER, pair->GetRectAndGraphic(GP_Body_e, nullptr, &surface));
  EXPECT_EQ(E_POINTER, pair->GetRectAndGraphic(GP_Body_e, &rc, nullptr));
  // The enumerator's setter and getter answer a null pointer with E_INVALIDARG, unlike the
  // E_POINTER of the other getters here.
  EXPECT_EQ(E_INVALIDARG, pair->SetEnumerator(nullptr));
  EXPECT_EQ(E_INVALIDARG, pair->GetEnumerator(nullptr));
  EXPECT_EQ(E_POINTER, pair->GetPromoTime(nullptr));
}

TEST(GraphicPairTest, HoldsOneReferencePerSurfaceAndEnumeratorUntilDestroy) {
  auto pair = NewPair();
  ASSERT_EQ(S_OK, pair->Create({0, 0, 720, 40}, {0, 40, 720, 400}));
  qz::ComPtr<IQZGraphic> first_body;
  ASSERT_EQ(S_OK, pair->GetGraphic(GP_Body_e, &first_body));
  // Counted while both the pair and first_body hold the surface. The tests compare differences,
  // since the absolute count depends on who else holds a reference.
  const ULONG held = RefCount(first_body);
  // A second Create lets the first surfaces go.
  ASSERT_EQ(S_OK, pair->Create({0, 0, 720, 40}, {0, 40, 720, 400}));
  EXPECT_EQ(held - 1, RefCount(first_body));

  auto one = NewEnumerator();
  auto two = NewEnumerator();
  // Taken while the test alone holds the enumerator. It serves for both, as they are made the same
  // way.
  const ULONG base = RefCount(one);
  ASSERT_EQ(S_OK, pair->SetEnumerator(one));
  EXPECT_EQ(base + 1, RefCount(one));
  ASSERT_EQ(S_OK, pair->SetEnumerator(two));
  // Setting the second enumerator gave back the reference on the first, so replacing one does not
  // leak it.
  EXPECT_EQ(base, RefCount(one));
  EXPECT_EQ(base + 1, RefCount(two));
  qz::ComPtr<IQZEnumBufferDescriptors> got;
  ASSERT_EQ(S_OK, pair->GetEnumerator(&got));
  EXPECT_EQ(two.Get(), got.Get());
  // GetEnumerator handed out a reference of its own. It must go before Destroy, or the count of
  // the second would end at base + 1.
  got = nullptr;

  // The two halves differ, so a swapped or dropped half would show when the time is read back.
  FILETIME promo{0x89ABCDEF, 0x01234567};
  EXPECT_EQ(S_OK, pair->SetPromoTime(promo));
  EXPECT_EQ(S_OK, pair->SetSetNumber(7));
  EXPECT_EQ(S_OK, pair->SetSceneID(42));
  EXPECT_EQ(S_OK, pair->SetRotationItemId(3));
  EXPECT_EQ(S_OK, pair->SetSceneSequence(9));
  EXPECT_EQ(S_OK, pair->Destroy());
  EXPECT_EQ(base, RefCount(two));
  // Destroy brings the enumerator back to the state of a new pair: S_OK with null.
  EXPECT_EQ(S_OK, pair->GetEnumerator(&got));
  EXPECT_FALSE(got);
  EXPECT_EQ(S_OK, pair->Destroy());  // a second Destroy does nothing

  // Destroy lets go of the surfaces and the enumerator but keeps the plain values. The locals
  // start at 0, which none of the expected values equals, so a getter that wrote nothing would
  // fail the test.
  FILETIME promo_back{};
  ULONG set = 0;
  LONG id = 0, rotation = 0, sequence = 0;
  pair->GetPromoTime(&promo_back);
  pair->GetSetNumber(&set);
  pair->GetSceneID(&id);
  pair->GetRotationItemId(&rotation);
  pair->GetSceneSequence(&sequence);
  EXPECT_EQ(promo.dwLowDateTime, promo_back.dwLowDateTime);
  EXPECT_EQ(promo.dwHighDateTime, promo_back.dwHighDateTime);
  EXPECT_EQ(7u, set);
  EXPECT_EQ(42, id);
  EXPECT_EQ(3, rotation);
  EXPECT_EQ(9, sequence);
  qz::ComPtr<IQZGraphic> surface;
  EXPECT_EQ(E_FAIL, pair->GetGraphic(GP_Body_e, &surface));
}

TEST(GraphicPairTest, AnswersErrorInfoForItsTwoInterfacesOnly) {
  auto pair = NewPair();
  qz::ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(S_OK, pair->QueryInterface(IID_ISupportErrorInfo, support.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZGraphicPair));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZGraphicPair2));
  // The surface's interface is not one of the pair's own. S_FALSE is a success code, so the exact
  // value has to be compared.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZGraphic));
}

}  // namespace
