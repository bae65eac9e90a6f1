// The IEnumVARIANT enumeration over a list of values: delivery in steps, the end, and clones.
#include "com/enumvariant.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

qz::ComPtr<IEnumVARIANT> Over(std::vector<qz::Variant> items) {
  qz::ComPtr<IEnumVARIANT> e;
  EXPECT_EQ(S_OK, qz::CreateEnumVariant(std::move(items), &e));
  return e;
}

TEST(EnumVariant, DeliversCopiesInStepsAndSaysWhenItRanShort) {
  std::vector<qz::Variant> items;
  items.emplace_back(int32_t{1});
  items.emplace_back(u"two");
  items.emplace_back(3.0);
  auto e = Over(std::move(items));

  VARIANT got[2];
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, e->Next(2, got, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(VT_I4, got[0].vt);
  EXPECT_EQ(1, got[0].lVal);
  ASSERT_EQ(VT_BSTR, got[1].vt);
  EXPECT_EQ(u"two", qz::BstrView(got[1].bstrVal));
  VariantClear(&got[0]);
  VariantClear(&got[1]);  // the caller's copy: clearing it leaves the enumeration's value intact

  EXPECT_EQ(S_FALSE, e->Next(2, got, &fetched));
  EXPECT_EQ(1u, fetched);
  EXPECT_EQ(VT_R8, got[0].vt);
  EXPECT_EQ(S_FALSE, e->Next(1, got, nullptr));

  ASSERT_EQ(S_OK, e->Reset());
  ASSERT_EQ(S_OK, e->Skip(1));
  qz::ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(S_OK, e->Clone(&clone));
  e.Reset();  // the clone keeps the values alive
  qz::Variant second;
  ASSERT_EQ(S_OK, clone->Next(1, &second, nullptr));
  EXPECT_EQ(u"two", qz::BstrView(second.bstrVal));
  EXPECT_EQ(S_FALSE, clone->Skip(5));
}

TEST(EnumVariant, AnEmptyListEndsAtOnce) {
  auto e = Over({});
  VARIANT v;
  ULONG fetched = 9;
  EXPECT_EQ(S_FALSE, e->Next(1, &v, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_EQ(S_OK, e->Skip(0));
}

}  // namespace
