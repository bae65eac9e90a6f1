// SAFEARRAY: index order and memory layout of two dimensions, lock rules, element ownership, copies,
// resizing of the last dimension and the byte-blob helper.
#include "com/safearray.h"

#include "com/object.h"

#include <gtest/gtest.h>

#include <memory>

// Checks arrays through the plain SafeArray functions, with owning wrappers from the qz namespace
// to free most of them at the end of a scope. A two-dimensional table of fields and rows serves
// the layout, copy and resize tests, while one-dimensional vectors serve the lock and ownership
// tests. Ownership is observed from outside, by comparing string pointers and by reading the
// reference count of a probe object. Index arrays name the field first and the row second
// throughout.
QZ_INTERFACE(IArrayProbe, IUnknown, "6F1A0201-0000-4000-8000-000000000001"){};

namespace {

// Has no behaviour of its own; the tests need only its reference count.
class Probe : public qz::ComClass<Probe, IArrayProbe> {};

// A [field, row] table as a query returns it: dimension 1 = fields 0..2, dimension 2 = rows 1..4.
SAFEARRAY* MakeTable(VARTYPE vt) {
  // Each bound is an element count followed by a lower bound, so {4, 1} covers the indices 1 to 1
  // + 4 - 1 = 4. The caller owns the array that is returned.
  SAFEARRAYBOUND bounds[2] = {{3, 0}, {4, 1}};
  return SafeArrayCreate(vt, 2, bounds);
}

}  // namespace

TEST(SafeArray, TwoDimensionsIndexLeftmostFirstAndFieldsOfARowAreAdjacent) {
  qz::SafeArray table(MakeTable(VT_I4));
  SAFEARRAY* psa = table.Get();
  ASSERT_NE(nullptr, psa);
  EXPECT_EQ(2u, SafeArrayGetDim(psa));
  EXPECT_EQ(4u, SafeArrayGetElemsize(psa));
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(S_OK, SafeArrayGetVartype(psa, &vt));
  EXPECT_EQ(VT_I4, vt);
  LONG lo = -1, hi = -1;
  ASSERT_EQ(S_OK, SafeArrayGetLBound(psa, 1, &lo));
  ASSERT_EQ(S_OK, SafeArrayGetUBound(psa, 1, &hi));
  EXPECT_EQ(0, lo);
  EXPECT_EQ(2, hi);
  ASSERT_EQ(S_OK, SafeArrayGetLBound(psa, 2, &lo));
  ASSERT_EQ(S_OK, SafeArrayGetUBound(psa, 2, &hi));
  EXPECT_EQ(1, lo);
  EXPECT_EQ(4, hi);
  // Dimensions are numbered from 1, so both 0 and 3 lie outside a two-dimensional array.
  EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(psa, 3, &lo));
  EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(psa, 0, &hi));
  // The descriptor keeps the bounds last dimension first.
  EXPECT_EQ(4u, psa->rgsabound[0].cElements);
  EXPECT_EQ(1, psa->rgsabound[0].lLbound);

  for (LONG row = 1; row <= 4; ++row)
    for (LONG field = 0; field < 3; ++field) {
      // Indices go leftmost dimension first, the reverse of the order of the bounds in the
      // descriptor.
      LONG idx[2] = {field, row};
      // Makes each cell's value tell its place: field 2 of row 3 holds 23, so a swapped index pair
      // shows up as a wrong number.
      LONG value = field * 10 + row;
      ASSERT_EQ(S_OK, SafeArrayPutElement(psa, idx, &value));
    }
  LONG* data = nullptr;
  ASSERT_EQ(S_OK, SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)));
  // The cell for a field and row sits at field + (row - 1) * 3. Field 2 of row 4 is therefore at 2
  // + 3 * 3 = 11, the last of the twelve.
  EXPECT_EQ(0 * 10 + 1, data[0]);
  EXPECT_EQ(1 * 10 + 1, data[1]);  // the next field of row 1
  EXPECT_EQ(0 * 10 + 2, data[3]);  // row 2 starts after the three fields of row 1
  EXPECT_EQ(2 * 10 + 4, data[11]);
  // SafeArrayAccessData took a lock. It has to be given back, or the wrapper could not destroy the
  // array at the end of the test.
  ASSERT_EQ(S_OK, SafeArrayUnaccessData(psa));

  LONG idx[2] = {2, 3};
  LONG got = 0;
  ASSERT_EQ(S_OK, SafeArrayGetElement(psa, idx, &got));
  EXPECT_EQ(23, got);
  void* ptr = nullptr;
  ASSERT_EQ(S_OK, SafeArrayPtrOfIndex(psa, idx, &ptr));
  EXPECT_EQ(23, *static_cast<LONG*>(ptr));

  // Each pair misses by one step on one side: field 3, field -1, row 0 and row 5.
  LONG outside[][2] = {{3, 1}, {-1, 1}, {0, 0}, {0, 5}};
  for (auto& o : outside) {
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(psa, o, &got)) << o[0] << "," << o[1];
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPutElement(psa, o, &got));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPtrOfIndex(psa, o, &ptr));
  }
}

TEST(SafeArray, LockedArraysCannotBeDestroyedOrResized) {
  // Kept as a raw pointer because the variant below takes the array over; an owning wrapper would
  // free it a second time.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(nullptr, psa);
  void* data = nullptr;
  ASSERT_EQ(S_OK, SafeArrayAccessData(psa, &data));
  // Locks are counted, and SafeArrayAccessData already holds one, so this makes two.
  ASSERT_EQ(S_OK, SafeArrayLock(psa));
  EXPECT_EQ(2u, psa->cLocks);
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(psa));
  SAFEARRAYBOUND bigger{5, 0};
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayRedim(psa, &bigger));

  // A variant holding the locked array cannot be cleared either, and keeps it.
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ARRAY | VT_BSTR;
  // Stores the pointer without copying, so from here on the variant and psa name the same array.
  V_ARRAY(&v) = psa;
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, VariantClear(&v));
  EXPECT_EQ(psa, V_ARRAY(&v));

  EXPECT_EQ(S_OK, SafeArrayUnlock(psa));
  EXPECT_EQ(S_OK, SafeArrayUnaccessData(psa));
  // The two calls above brought the count from 2 to 0, so there is no lock left to give back.
  EXPECT_EQ(E_UNEXPECTED, SafeArrayUnaccessData(psa));
  EXPECT_EQ(S_OK, SafeArrayRedim(psa, &bigger));
  // With no locks left this destroys the array, and psa must not be used afterwards.
  EXPECT_EQ(S_OK, VariantClear(&v));
  EXPECT_EQ(S_OK, SafeArrayDestroy(nullptr));
}

TEST(SafeArray, ElementsAreOwnedCopies) {
  qz::SafeArray texts(SafeArrayCreateVector(VT_BSTR, 0, 2));
  LONG i = 0;
  qz::Bstr mine(u"first");
  // For a BSTR the value argument is the string itself, and for VT_UNKNOWN the interface pointer
  // itself. Other types, such as the VT_VARIANT below, pass the address of the value.
  ASSERT_EQ(S_OK, SafeArrayPutElement(texts.Get(), &i, mine.Get()));
  BSTR* slot = nullptr;
  ASSERT_EQ(S_OK, SafeArrayPtrOfIndex(texts.Get(), &i, reinterpret_cast<void**>(&slot)));
  EXPECT_NE(mine.Get(), *slot);
  EXPECT_EQ(u"first", qz::BstrView(*slot));
  ASSERT_EQ(S_OK, SafeArrayPutElement(texts.Get(), &i, qz::Bstr(u"second").Get()));  // frees "first"
  qz::Bstr out;
  ASSERT_EQ(S_OK, SafeArrayGetElement(texts.Get(), &i, &out));
  EXPECT_EQ(out, u"second");
  i = 1;
  ASSERT_EQ(S_OK, SafeArrayPutElement(texts.Get(), &i, nullptr));  // a null BSTR is a valid element
  ASSERT_EQ(S_OK, SafeArrayGetElement(texts.Get(), &i, &out));
  EXPECT_TRUE(out.IsNull());

  qz::ComPtr<Probe> probe;
  ASSERT_EQ(S_OK, Probe::CreateObject(std::addressof(probe)));
  {
    qz::SafeArray objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
    LONG j = 0;
    ASSERT_EQ(S_OK, SafeArrayPutElement(objects.Get(), &j, probe.Get()));
    j = 1;
    ASSERT_EQ(S_OK, SafeArrayPutElement(objects.Get(), &j, probe.Get()));
    // One reference belongs to the local pointer and one to each of the two slots.
    EXPECT_EQ(3u, probe->RefCount());
    ASSERT_EQ(S_OK, SafeArrayPutElement(objects.Get(), &j, nullptr));  // replacing releases
    EXPECT_EQ(2u, probe->RefCount());
    qz::ComPtr<IUnknown> got;
    j = 0;
    ASSERT_EQ(S_OK, SafeArrayGetElement(objects.Get(), &j, &got));
    // The local pointer, slot 0 and the pointer just handed out make three again; slot 1 is null
    // by now.
    EXPECT_EQ(3u, probe->RefCount());
  }
  EXPECT_EQ(1u, probe->RefCount());  // destroying the array released its reference

  qz::SafeArray variants(SafeArrayCreateVector(VT_VARIANT, 0, 1));
  LONG k = 0;
  qz::Variant text(u"inside");
  ASSERT_EQ(S_OK, SafeArrayPutElement(variants.Get(), &k, &text));
  qz::Variant back;
  ASSERT_EQ(S_OK, SafeArrayGetElement(variants.Get(), &k, back.Out()));
  EXPECT_EQ(text, back);
  // The texts are equal but the strings are separate, so each variant can free its own.
  EXPECT_NE(V_BSTR(&text), V_BSTR(&back));
}

TEST(SafeArray, CopiesAreDeep) {
  qz::SafeArray table(MakeTable(VT_VARIANT));
  LONG idx[2] = {1, 2};
  qz::Variant cell(u"cell");
  ASSERT_EQ(S_OK, SafeArrayPutElement(table.Get(), idx, &cell));
  qz::SafeArray copy;
  ASSERT_EQ(S_OK, SafeArrayCopy(table.Get(), &copy));
  ASSERT_NE(nullptr, copy.Get());
  EXPECT_EQ(2u, SafeArrayGetDim(copy.Get()));
  LONG ub = 0;
  SafeArrayGetUBound(copy.Get(), 2, &ub);
  EXPECT_EQ(4, ub);
  qz::Variant got;
  ASSERT_EQ(S_OK, SafeArrayGetElement(copy.Get(), idx, got.Out()));
  EXPECT_EQ(cell, got);
  VARIANT* original = nullptr;
  VARIANT* copied = nullptr;
  SafeArrayPtrOfIndex(table.Get(), idx, reinterpret_cast<void**>(&original));
  SafeArrayPtrOfIndex(copy.Get(), idx, reinterpret_cast<void**>(&copied));
  // If the two cells shared one string, destroying both arrays would free it twice.
  EXPECT_NE(V_BSTR(original), V_BSTR(copied));

  // A variant holding an array copies the array with it.
  qz::Variant holder(copy.Get());
  EXPECT_EQ(VT_ARRAY | VT_VARIANT, holder.vt);
  // Building the variant copied the array, so copy still owns its own and both are freed
  // independently.
  EXPECT_NE(copy.Get(), V_ARRAY(&holder));
  qz::Variant second = holder;
  EXPECT_EQ(holder, second);
}

TEST(SafeArray, RedimResizesTheLastDimensionKeepingRows) {
  qz::SafeArray table(MakeTable(VT_BSTR));
  for (LONG row = 1; row <= 4; ++row) {
    LONG idx[2] = {2, row};
    // Rows 1 to 4 get "b", "c", "d" and "e", which shows later which row ended up at which index.
    qz::Bstr text(std::u16string(1, static_cast<char16_t>(u'a' + row)));
    ASSERT_EQ(S_OK, SafeArrayPutElement(table.Get(), idx, text.Get()));
  }
  // Only the bound of the last dimension is given. Rows follow each other in memory, so existing
  // cells keep their offsets when rows are added at the end.
  SAFEARRAYBOUND more{6, 1};
  ASSERT_EQ(S_OK, SafeArrayRedim(table.Get(), &more));
  LONG ub = 0;
  SafeArrayGetUBound(table.Get(), 2, &ub);
  EXPECT_EQ(6, ub);
  qz::Bstr got;
  LONG row3[2] = {2, 3};
  ASSERT_EQ(S_OK, SafeArrayGetElement(table.Get(), row3, &got));
  EXPECT_EQ(got, u"d");
  LONG row6[2] = {2, 6};
  ASSERT_EQ(S_OK, SafeArrayGetElement(table.Get(), row6, &got));
  EXPECT_TRUE(got.IsNull());  // new rows start empty

  // Rows are kept by position and not by index. The first two stay and are renumbered from 0, so
  // "c", once row 2, is now at index 1.
  SAFEARRAYBOUND fewer{2, 0};  // dropped rows free their strings (ASan reports a leak otherwise)
  ASSERT_EQ(S_OK, SafeArrayRedim(table.Get(), &fewer));
  LONG row1[2] = {2, 1};  // the second row, now at index 1
  ASSERT_EQ(S_OK, SafeArrayGetElement(table.Get(), row1, &got));
  EXPECT_EQ(got, u"c");
  EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(table.Get(), row3, &got));

  SAFEARRAYBOUND none{0, 0};
  ASSERT_EQ(S_OK, SafeArrayRedim(table.Get(), &none));
  SafeArrayGetUBound(table.Get(), 2, &ub);
  // The upper bound is lower bound plus count minus 1, here 0 + 0 - 1.
  EXPECT_EQ(-1, ub);
  ASSERT_EQ(S_OK, SafeArrayRedim(table.Get(), &more));
  ASSERT_EQ(S_OK, SafeArrayGetElement(table.Get(), row3, &got));
  // Row 3 held "d" before the array was cut to nothing; growing it again must not bring the old
  // string back.
  EXPECT_TRUE(got.IsNull());
}

TEST(SafeArray, CreationRejectsWhatCannotBeHeld) {
  SAFEARRAYBOUND one{1, 0};
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_EMPTY, 1, &one));
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_DECIMAL, 1, &one));
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4 | VT_BYREF, 1, &one));
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 0, &one));
  // The product of the three counts is close to 2 to the power 96, so a size computed in 64 bits
  // without an overflow check would wrap to a smaller one.
  SAFEARRAYBOUND huge[3] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 3, huge));
  // A vector of no elements is valid. With lower bound 5 its upper bound is 5 + 0 - 1 = 4, and
  // even index 5 is outside.
  qz::SafeArray empty(SafeArrayCreateVector(VT_R8, 5, 0));
  ASSERT_NE(nullptr, empty.Get());
  LONG lo = 0, hi = 0;
  SafeArrayGetLBound(empty.Get(), 1, &lo);
  SafeArrayGetUBound(empty.Get(), 1, &hi);
  EXPECT_EQ(5, lo);
  EXPECT_EQ(4, hi);
  double d = 0;
  LONG idx = 5;
  EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(empty.Get(), &idx, &d));
}

TEST(SafeArray, ByteBlobHelper) {
  // Holds a zero and values above 0x7F, so a helper that stopped at a zero byte or mixed up signed
  // values would fail.
  const std::vector<uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF};
  qz::SafeArray blob = qz::SafeArray::FromBytes(bytes);
  VARTYPE vt;
  SafeArrayGetVartype(blob.Get(), &vt);
  EXPECT_EQ(VT_UI1, vt);
  std::vector<uint8_t> back;
  ASSERT_EQ(S_OK, qz::SafeArray::ReadBytes(blob.Get(), &back));
  EXPECT_EQ(bytes, back);
  // The temporary array lives until the end of the full expression, so the raw pointer stays valid
  // during the call. back still holds four bytes here, so an empty result shows that old contents
  // are replaced.
  ASSERT_EQ(S_OK, qz::SafeArray::ReadBytes(qz::SafeArray::FromBytes({}).Get(), &back));
  EXPECT_TRUE(back.empty());
  qz::SafeArray ints(SafeArrayCreateVector(VT_I4, 0, 1));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, qz::SafeArray::ReadBytes(ints.Get(), &back));
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  // The element type is right this time; the second dimension alone is the reason for the refusal.
  qz::SafeArray square(SafeArrayCreate(VT_UI1, 2, two));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, qz::SafeArray::ReadBytes(square.Get(), &back));
}
