// The rotation item as a value holder: defaults, what it stores unchanged, and its teleprompter reference.
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/itemreader.h"
#include "halvora/testing/refcount.h"

#include <gtest/gtest.h>

namespace {

// Only its identity and reference count matter here.
class StubTelePrompter : public qz::ComClass<StubTelePrompter, IUnknown> {};

qz::ComPtr<IQZRotationItem2> NewItem() {
  qz::ComPtr<IQZRotationItem2> item;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZRotationItem, &item, CLSCTX_INPROC_SERVER));
  return item;
}

using qz::testing::RefCount;

TEST(RotationItemTest, StoresEveryValueUnchanged) {
  auto item = NewItem();
  LONG id = 1, sequence = 1, number = 1;
  tagQZSceneType type = ST_Banner_e;
  FILETIME begin{1, 1}, end{1, 1};
  item->GetSceneInstanceID(&id);
  item->GetSequence(&sequence);
  item->GetItemNumber(&number);
  item->GetSceneType(&type);
  item->GetQueryBegin(&begin);
  item->GetQueryEnd(&end);
  EXPECT_EQ(0, id + sequence + number);
  EXPECT_EQ(ST_None_e, type);
  EXPECT_EQ(0u, begin.dwLowDateTime | begin.dwHighDateTime | end.dwLowDateTime | end.dwHighDateTime);

  EXPECT_EQ(S_OK, item->Create(-7, 2147483647));
  EXPECT_EQ(S_OK, item->SetItemNumber(12));
  EXPECT_EQ(S_OK, item->SetSceneType(static_cast<tagQZSceneType>(99)));  // outside the enum: stored
  EXPECT_EQ(S_OK, item->SetQueryBegin({0xFFFFFFFF, 0x80000001}));        // later than the end: stored
  EXPECT_EQ(S_OK, item->SetQueryEnd({0x00000001, 0x7FFFFFFF}));
  EXPECT_EQ(S_OK, item->Destroy());  // changes nothing
  item->GetSceneInstanceID(&id);
  item->GetSequence(&sequence);
  item->GetItemNumber(&number);
  item->GetSceneType(&type);
  item->GetQueryBegin(&begin);
  item->GetQueryEnd(&end);
  EXPECT_EQ(-7, id);
  EXPECT_EQ(2147483647, sequence);
  EXPECT_EQ(12, number);
  EXPECT_EQ(99, static_cast<int>(type));
  EXPECT_EQ(0xFFFFFFFFu, begin.dwLowDateTime);
  EXPECT_EQ(0x80000001u, begin.dwHighDateTime);
  EXPECT_EQ(0x00000001u, end.dwLowDateTime);
  EXPECT_EQ(0x7FFFFFFFu, end.dwHighDateTime);
}

TEST(RotationItemTest, RefusesNullPointersNamingThem) {
  auto item = NewItem();
  struct Row {
    HRESULT hr;
    HRESULT expected;
    const char16_t* param;
  } rows[] = {
      {item->GetSceneInstanceID(nullptr), E_POINTER, u"pID"},
      {item->GetItemNumber(nullptr), E_POINTER, u"pItemNumber"},
      {item->GetSequence(nullptr), E_POINTER, u"pSequence"},
      {item->GetSceneType(nullptr), E_POINTER, u"peType"},
      {item->GetQueryBegin(nullptr), E_POINTER, u"pftQueryBegin"},
      {item->GetQueryEnd(nullptr), E_POINTER, u"pftQueryEnd"},
      {item->GetTelePrompter(nullptr), E_POINTER, u"ppIQZTelePrompter"},
      {item->SetTelePrompter(nullptr), E_INVALIDARG, u"pIQZTelePrompter"},
  };
  // Each call above left its own item; only the last is still on the thread, so check the results, then
  // the last call's item again.
  for (const Row& r : rows) EXPECT_EQ(r.expected, r.hr);
  EXPECT_EQ(E_INVALIDARG, item->SetTelePrompter(nullptr));
  EXPECT_EQ(u"pIQZTelePrompter", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, item->GetSequence(nullptr));
  EXPECT_EQ(u"pSequence", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

TEST(RotationItemTest, HoldsOneReferenceOnTheLatestTelePrompter) {
  auto item = NewItem();
  qz::ComPtr<IQZTelePrompter> none;
  EXPECT_EQ(E_POINTER, item->GetTelePrompter(&none));  // never given rows
  EXPECT_EQ(u"m_pIQZTelePrompter", qz::testing::TakeThreadItem().Param(u"PARAM"));

  qz::ComPtr<StubTelePrompter> first, second;
  ASSERT_EQ(S_OK, StubTelePrompter::CreateObject(&first));
  ASSERT_EQ(S_OK, StubTelePrompter::CreateObject(&second));
  auto* first_tp = reinterpret_cast<IQZTelePrompter*>(first->GetUnknown());
  auto* second_tp = reinterpret_cast<IQZTelePrompter*>(second->GetUnknown());
  const ULONG base = RefCount(first->GetUnknown());
  ASSERT_EQ(S_OK, item->SetTelePrompter(first_tp));
  ASSERT_EQ(S_OK, item->SetTelePrompter(first_tp));  // the one held: harmless
  EXPECT_EQ(base + 1, RefCount(first->GetUnknown()));
  ASSERT_EQ(S_OK, item->SetTelePrompter(second_tp));
  EXPECT_EQ(base, RefCount(first->GetUnknown()));
  EXPECT_EQ(base + 1, RefCount(second->GetUnknown()));
  EXPECT_EQ(E_INVALIDARG, item->SetTelePrompter(nullptr));  // keeps the second
  qz::ComPtr<IQZTelePrompter> got;
  ASSERT_EQ(S_OK, item->GetTelePrompter(&got));
  EXPECT_EQ(static_cast<void*>(second_tp), static_cast<void*>(got.Get()));
  EXPECT_EQ(base + 2, RefCount(second->GetUnknown()));
  got = nullptr;
  item = nullptr;  // destruction lets the teleprompter go
  EXPECT_EQ(base, RefCount(second->GetUnknown()));
}

}  // namespace
