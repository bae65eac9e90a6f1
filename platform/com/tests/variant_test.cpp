// VARIANT ownership, copies and conversions, and the qz::Variant owner.
#include "com/variant.h"

#include "base/utf.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

QZ_INTERFACE(IVariantProbe, IDispatch, "6F1A0101-0000-4000-8000-000000000001") {
  virtual HRESULT Ping() = 0;
};

namespace {

class Probe : public qz::ComClass<Probe, IVariantProbe> {
 public:
  HRESULT Ping() override { return S_OK; }
};

// A source variant for conversion tables.
struct Src {
  VARTYPE vt;
  double num = 0;
  const char16_t* text = nullptr;

  qz::Variant Make() const {
    qz::Variant v;
    if (vt == VT_BSTR) return qz::Variant(text);
    if (vt == VT_NULL) return qz::Variant::Null();
    if (vt == VT_EMPTY) return v;
    v = qz::Variant(num);
    EXPECT_EQ(S_OK, v.ChangeType(vt)) << "building source of type " << vt;
    return v;
  }
};

std::string Describe(const VARIANT& v) {
  qz::Variant text;
  if (FAILED(text.ChangeType(VT_BSTR, &v))) return "vt " + std::to_string(v.vt);
  return "vt " + std::to_string(v.vt) + " '" + qz::Bstr(text.bstrVal).ToUtf8() + "'";
}

}  // namespace

TEST(Variant, ClearFreesWhatTheVariantOwns) {
  qz::ComPtr<Probe> probe;
  ASSERT_EQ(S_OK, Probe::CreateObject(std::addressof(probe)));
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_UNKNOWN;
  V_UNKNOWN(&v) = probe.Get();
  probe->AddRef();
  EXPECT_EQ(2u, probe->RefCount());
  EXPECT_EQ(S_OK, VariantClear(&v));
  EXPECT_EQ(VT_EMPTY, V_VT(&v));
  EXPECT_EQ(1u, probe->RefCount());

  // BYREF variants own nothing.
  LONG value = 7;
  V_VT(&v) = VT_I4 | VT_BYREF;
  V_I4REF(&v) = &value;
  EXPECT_EQ(S_OK, VariantClear(&v));
  EXPECT_EQ(7, value);

  V_VT(&v) = 0x7F;  // not a type
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&v));
  EXPECT_EQ(0x7F, V_VT(&v));
}

TEST(Variant, CopyIsDeepAndCopyIndDereferences) {
  qz::Variant text(u"abc");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(S_OK, VariantCopy(&copy, &text));
  EXPECT_NE(V_BSTR(&copy), V_BSTR(&text));
  EXPECT_EQ(u"abc", qz::BstrView(V_BSTR(&copy)));
  VariantClear(&copy);

  BSTR target = SysAllocString(u"through");
  VARIANT ref;
  VariantInit(&ref);
  V_VT(&ref) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&ref) = &target;
  qz::Variant same;
  ASSERT_EQ(S_OK, VariantCopy(&same, &ref));
  EXPECT_EQ(VT_BSTR | VT_BYREF, same.vt);
  EXPECT_EQ(&target, V_BSTRREF(&same));
  qz::Variant value;
  ASSERT_EQ(S_OK, VariantCopyInd(&value, &ref));
  EXPECT_EQ(VT_BSTR, value.vt);
  EXPECT_NE(target, V_BSTR(&value));
  EXPECT_EQ(u"through", qz::BstrView(V_BSTR(&value)));
  SysFreeString(target);

  // A VARIANT reached by reference is copied whole.
  qz::Variant inner(int32_t(42));
  VARIANT vref;
  VariantInit(&vref);
  V_VT(&vref) = VT_VARIANT | VT_BYREF;
  V_VARIANTREF(&vref) = &inner;
  ASSERT_EQ(S_OK, VariantCopyInd(&value, &vref));
  EXPECT_EQ(VT_I4, value.vt);
  EXPECT_EQ(42, V_I4(&value));
}

TEST(Variant, NumbersConvertOrOverflow) {
  struct Case {
    Src from;
    VARTYPE to;
    HRESULT hr;
    double expect;
  } cases[] = {
      {{VT_I4, 255}, VT_UI1, S_OK, 255},
      {{VT_I4, 256}, VT_UI1, DISP_E_OVERFLOW, 0},
      {{VT_I4, -1}, VT_UI1, DISP_E_OVERFLOW, 0},
      {{VT_I4, -128}, VT_I1, S_OK, -128},
      {{VT_I4, -129}, VT_I1, DISP_E_OVERFLOW, 0},
      {{VT_I4, 32768}, VT_I2, DISP_E_OVERFLOW, 0},
      {{VT_I4, -1}, VT_UI4, DISP_E_OVERFLOW, 0},
      {{VT_R8, 4294967295.0}, VT_UI4, S_OK, 4294967295.0},
      {{VT_R8, 2147483647.0}, VT_I4, S_OK, 2147483647.0},
      {{VT_R8, 2147483648.0}, VT_I4, DISP_E_OVERFLOW, 0},
      {{VT_R8, -2147483648.0}, VT_I4, S_OK, -2147483648.0},
      {{VT_R8, -2147483649.0}, VT_INT, DISP_E_OVERFLOW, 0},
      {{VT_R8, 2.5}, VT_I4, S_OK, 2},  // half to even
      {{VT_R8, 3.5}, VT_I4, S_OK, 4},
      {{VT_R8, -2.5}, VT_I2, S_OK, -2},
      {{VT_R8, 1e300}, VT_R4, DISP_E_OVERFLOW, 0},
      {{VT_R8, 1e300}, VT_I8, DISP_E_OVERFLOW, 0},
      {{VT_R8, 1.5}, VT_CY, S_OK, 1.5},
      {{VT_R8, 1e20}, VT_CY, DISP_E_OVERFLOW, 0},
      {{VT_R8, 0.0}, VT_BOOL, S_OK, 0},
      {{VT_R8, 0.25}, VT_BOOL, S_OK, -1},
      {{VT_BOOL, -1}, VT_I4, S_OK, -1},
      {{VT_BOOL, -1}, VT_UI1, DISP_E_OVERFLOW, 0},
      {{VT_R8, 2.5}, VT_DATE, S_OK, 2.5},
      {{VT_R8, 3e6}, VT_DATE, DISP_E_OVERFLOW, 0},
      {{VT_R8, -700000}, VT_DATE, DISP_E_OVERFLOW, 0},
      {{VT_DATE, 36526.75}, VT_I4, S_OK, 36527},
      {{VT_EMPTY}, VT_I4, S_OK, 0},
      {{VT_EMPTY}, VT_DATE, S_OK, 0},
      {{VT_NULL}, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {{VT_NULL}, VT_BSTR, DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto& c : cases) {
    qz::Variant src = c.from.Make();
    qz::Variant out(int32_t(99));
    HRESULT hr = out.ChangeType(c.to, &src);
    EXPECT_EQ(c.hr, hr) << Describe(src) << " -> " << c.to;
    if (FAILED(c.hr)) {
      EXPECT_EQ(VT_I4, out.vt) << "a failed conversion leaves the destination alone";
      continue;
    }
    ASSERT_EQ(c.to, out.vt);
    qz::Variant back;
    ASSERT_EQ(S_OK, back.ChangeType(VT_R8, &out));
    EXPECT_EQ(c.expect, V_R8(&back)) << Describe(src) << " -> " << c.to;
  }
}

TEST(Variant, WideIntegersStayExact) {
  qz::Variant big(int64_t(INT64_MIN));
  ASSERT_EQ(S_OK, big.ChangeType(VT_BSTR));
  EXPECT_EQ(u"-9223372036854775808", qz::BstrView(V_BSTR(&big)));
  ASSERT_EQ(S_OK, big.ChangeType(VT_I8));
  EXPECT_EQ(INT64_MIN, V_I8(&big));
  qz::Variant top(u"18446744073709551615");
  ASSERT_EQ(S_OK, top.ChangeType(VT_UI8));
  EXPECT_EQ(UINT64_MAX, V_UI8(&top));
  qz::Variant over(u"18446744073709551616");
  EXPECT_EQ(DISP_E_OVERFLOW, over.ChangeType(VT_UI8));
  EXPECT_EQ(S_OK, over.ChangeType(VT_R8));
}

TEST(Variant, TextToNumbers) {
  struct Case {
    const char16_t* text;
    VARTYPE to;
    HRESULT hr;
    double expect;
  } cases[] = {
      {u"42", VT_I4, S_OK, 42},
      {u"  -17 ", VT_I4, S_OK, -17},
      {u"+8", VT_I2, S_OK, 8},
      {u"\t12\r\n", VT_UI1, S_OK, 12},
      {u"1,234,567", VT_I4, S_OK, 1234567},
      {u"2147483647", VT_I4, S_OK, 2147483647.0},
      {u"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
      {u"-2147483649", VT_I4, DISP_E_OVERFLOW, 0},
      {u"2.5", VT_I4, S_OK, 2},
      {u"3.5", VT_I4, S_OK, 4},
      {u"1e3", VT_I4, S_OK, 1000},
      {u"&H1F", VT_I4, S_OK, 31},
      {u"&hFFFF", VT_I2, S_OK, -1},
      {u"&HFFFF", VT_UI2, S_OK, 65535},
      {u"&H10000", VT_I2, DISP_E_OVERFLOW, 0},
      {u"&O17", VT_I4, S_OK, 15},
      {u"0.1", VT_R8, S_OK, 0.1},
      {u"-1.5E-3", VT_R8, S_OK, -0.0015},
      {u".5", VT_R4, S_OK, 0.5},
      {u"12.3456", VT_CY, S_OK, 12.3456},
      {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"   ", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"abc", VT_R8, DISP_E_TYPEMISMATCH, 0},
      {u"1 2", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"0x1F", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u",5", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"1e", VT_R8, DISP_E_TYPEMISMATCH, 0},
      {u"-", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"&H", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"&HG", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"true", VT_BOOL, S_OK, -1},
      {u" FALSE ", VT_BOOL, S_OK, 0},
      {u"5", VT_BOOL, S_OK, -1},
      {u"0", VT_BOOL, S_OK, 0},
      {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
      {u"1e400", VT_R8, DISP_E_OVERFLOW, 0},
      {u"1e40", VT_R4, DISP_E_OVERFLOW, 0},
  };
  for (const auto& c : cases) {
    qz::Variant v(c.text);
    HRESULT hr = v.ChangeType(c.to);
    EXPECT_EQ(c.hr, hr) << qz::ToUtf8(c.text) << " -> " << c.to;
    if (FAILED(c.hr)) {
      EXPECT_EQ(VT_BSTR, v.vt);
      continue;
    }
    ASSERT_EQ(c.to, v.vt);
    ASSERT_EQ(S_OK, v.ChangeType(VT_R8));
    EXPECT_EQ(c.expect, V_R8(&v)) << qz::ToUtf8(c.text);
  }
}

TEST(Variant, NumbersToText) {
  struct Case {
    qz::Variant v;
    uint16_t flags;
    const char16_t* text;
  } cases[] = {
      {qz::Variant(int32_t(-42)), 0, u"-42"},
      {qz::Variant(uint8_t(200)), 0, u"200"},
      {qz::Variant(uint32_t(4294967295u)), 0, u"4294967295"},
      {qz::Variant(0.1), 0, u"0.1"},
      {qz::Variant(1.0 / 3), 0, u"0.333333333333333"},
      {qz::Variant(1e20), 0, u"1E+20"},
      {qz::Variant(-0.0), 0, u"0"},
      {qz::Variant(2.5f), 0, u"2.5"},
      {qz::Variant(0.1f), 0, u"0.1"},
      {qz::Variant(CY{.int64 = 123450}), 0, u"12.345"},
      {qz::Variant(CY{.int64 = -5}), 0, u"-0.0005"},
      {qz::Variant(CY{.int64 = 70000}), 0, u"7"},
      {qz::Variant(true), 0, u"-1"},
      {qz::Variant(false), 0, u"0"},
      {qz::Variant(true), VARIANT_ALPHABOOL, u"True"},
      {qz::Variant(false), VARIANT_ALPHABOOL, u"False"},
      {qz::Variant(), 0, u""},
  };
  for (auto& c : cases) {
    qz::Variant out;
    ASSERT_EQ(S_OK, VariantChangeType(&out, &c.v, c.flags, VT_BSTR)) << qz::ToUtf8(c.text);
    ASSERT_EQ(VT_BSTR, out.vt);
    EXPECT_EQ(std::u16string_view(c.text), qz::BstrView(V_BSTR(&out)));
  }
}

TEST(Variant, DatesToAndFromText) {
  struct Case {
    DATE date;
    const char16_t* text;
  } cases[] = {
      {0.0, u"12:00:00 AM"},
      {1.0, u"12/31/1899"},
      {2.5, u"1/1/1900 12:00:00 PM"},
      {-1.25, u"12/29/1899 6:00:00 AM"},
      {46371.37850694444, u"12/15/2026 9:05:03 AM"},
      {0.75, u"6:00:00 PM"},
      {2958465.0, u"12/31/9999"},
      {-657434.0, u"1/1/100"},
  };
  for (const auto& c : cases) {
    qz::Variant v = qz::Variant::Date(c.date);
    ASSERT_EQ(S_OK, v.ChangeType(VT_BSTR)) << c.date;
    EXPECT_EQ(std::u16string_view(c.text), qz::BstrView(V_BSTR(&v))) << c.date;
    ASSERT_EQ(S_OK, v.ChangeType(VT_DATE)) << qz::ToUtf8(c.text);
    EXPECT_NEAR(c.date, V_DATE(&v), 1e-9) << qz::ToUtf8(c.text);
  }
}

TEST(Variant, DateTextForms) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
    DATE date;
  } cases[] = {
      {u"12/15/2026 09:05:03", S_OK, 46371.37850694444},
      {u"12/15/2026 9:05:03 am", S_OK, 46371.37850694444},
      {u"12/15/2026 21:05", S_OK, 46371.87847222222},
      {u"12/15/2026 9:05 PM", S_OK, 46371.87847222222},
      {u"12/15/2026 12:00 AM", S_OK, 46371.0},
      {u"2026-12-15", S_OK, 46371.0},
      {u"2026-12-15 09:05:03", S_OK, 46371.37850694444},
      {u"2026-12-15T09:05:03.500", S_OK, 46371.37850694444 + 0.5 / 86400},
      {u"12/15/2026 09:05:03.007", S_OK, 46371.37850694444 + 0.007 / 86400},
      {u"1/1/99", S_OK, 36161.0},
      {u"1/1/29", S_OK, 47119.0},
      {u"18:00", S_OK, 0.75},
      {u"2/29/2024", S_OK, 45351.0},
      {u"2/29/2023", DISP_E_TYPEMISMATCH, 0},
      {u"13/1/2026", DISP_E_TYPEMISMATCH, 0},
      {u"1/1/2026 24:00", DISP_E_TYPEMISMATCH, 0},
      {u"1/1/2026 13:00 PM", DISP_E_TYPEMISMATCH, 0},
      {u"1/1/2026 10:60", DISP_E_TYPEMISMATCH, 0},
      {u"1/1/2026 x", DISP_E_TYPEMISMATCH, 0},
      {u"yesterday", DISP_E_TYPEMISMATCH, 0},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u"2026-13-01", DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto& c : cases) {
    qz::Variant v(c.text);
    EXPECT_EQ(c.hr, v.ChangeType(VT_DATE)) << qz::ToUtf8(c.text);
    if (SUCCEEDED(c.hr)) {
      EXPECT_NEAR(c.date, V_DATE(&v), 1e-9) << qz::ToUtf8(c.text);
    }
  }
}

TEST(Variant, ObjectsConvertOnlyBetweenInterfaceTypes) {
  qz::ComPtr<Probe> probe;
  ASSERT_EQ(S_OK, Probe::CreateObject(std::addressof(probe)));
  qz::Variant v(static_cast<IUnknown*>(static_cast<IVariantProbe*>(probe.Get())));
  ASSERT_EQ(VT_UNKNOWN, v.vt);
  ASSERT_EQ(S_OK, v.ChangeType(VT_DISPATCH));
  EXPECT_EQ(VT_DISPATCH, v.vt);
  EXPECT_NE(nullptr, V_DISPATCH(&v));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, v.ChangeType(VT_I4));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, v.ChangeType(VT_BSTR));
  EXPECT_EQ(S_OK, v.ChangeType(VT_UNKNOWN));
  EXPECT_TRUE(qz::IsSameObject(V_UNKNOWN(&v), probe.Get()));
  v.Clear();
  EXPECT_EQ(1u, probe->RefCount());

  qz::Variant err = qz::Variant::Error(DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, err.ChangeType(VT_I4));
  EXPECT_EQ(S_OK, err.ChangeType(VT_EMPTY));
  EXPECT_TRUE(err.IsEmpty());
}

TEST(Variant, ChangeTypeReadsThroughReferencesAndRejectsBadTargets) {
  SHORT value = 300;
  VARIANT ref;
  VariantInit(&ref);
  V_VT(&ref) = VT_I2 | VT_BYREF;
  V_I2REF(&ref) = &value;
  qz::Variant out;
  ASSERT_EQ(S_OK, out.ChangeType(VT_BSTR, &ref));
  EXPECT_EQ(u"300", qz::BstrView(V_BSTR(&out)));
  EXPECT_EQ(DISP_E_OVERFLOW, out.ChangeType(VT_UI1, &ref));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, out.ChangeType(VT_I4 | VT_BYREF, &ref));
  EXPECT_EQ(DISP_E_BADVARTYPE, out.ChangeType(VT_DECIMAL, &ref));
  EXPECT_EQ(DISP_E_BADVARTYPE, out.ChangeType(0x7F, &ref));
  EXPECT_EQ(300, value);
}

TEST(Variant, OwnerFillsAndHandsOutValues) {
  auto produce = [](VARIANT* out) {
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = SysAllocString(u"fresh");
  };
  qz::Variant v(u"stale");
  produce(v.Out());  // the stale string is freed first (ASan reports a leak otherwise)
  EXPECT_EQ(u"fresh", qz::BstrView(V_BSTR(&v)));

  VARIANT out;
  ASSERT_EQ(S_OK, v.CopyTo(&out));
  EXPECT_NE(V_BSTR(&out), V_BSTR(&v));
  VariantClear(&out);
  ASSERT_EQ(S_OK, v.Detach(&out));
  EXPECT_TRUE(v.IsEmpty());
  v.Attach(&out);
  EXPECT_EQ(VT_EMPTY, out.vt);
  EXPECT_EQ(u"fresh", qz::BstrView(V_BSTR(&v)));

  // Pointers that are not text, interfaces or arrays do not silently become VT_BOOL.
  static_assert(!std::is_constructible_v<qz::Variant, void*>);
  static_assert(!std::is_constructible_v<qz::Variant, VARIANT*>);
  EXPECT_EQ(VT_DISPATCH, qz::Variant(static_cast<IVariantProbe*>(nullptr)).vt);

  qz::Variant utf8("caf\xC3\xA9");
  EXPECT_EQ(u"caf\u00e9", qz::BstrView(V_BSTR(&utf8)));
  EXPECT_EQ(VT_BSTR, qz::Variant(static_cast<const OLECHAR*>(nullptr)).vt);
}

TEST(Variant, EqualityComparesTypeAndValue) {
  EXPECT_EQ(qz::Variant(int32_t(5)), qz::Variant(int32_t(5)));
  EXPECT_FALSE(qz::Variant(int32_t(5)) == qz::Variant(int16_t(5)));
  EXPECT_EQ(qz::Variant(u"a"), qz::Variant(qz::Bstr(u"a")));
  EXPECT_FALSE(qz::Variant(u"a") == qz::Variant(u"b"));
  EXPECT_EQ(qz::Variant(static_cast<const OLECHAR*>(nullptr)), qz::Variant(u""));
  EXPECT_EQ(qz::Variant::Null(), qz::Variant::Null());
  EXPECT_FALSE(qz::Variant::Null() == qz::Variant());
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(qz::Variant::FromBytes(bytes), qz::Variant::FromBytes(bytes));
  EXPECT_FALSE(qz::Variant::FromBytes(bytes) == qz::Variant::FromBytes(std::span(bytes, 2)));
}

TEST(Variant, ByteBlobsRoundTrip) {
  const std::vector<uint8_t> bytes = {0, 1, 0xFE, 0xFF, 0};
  qz::Variant v = qz::Variant::FromBytes(bytes);
  EXPECT_EQ(VT_ARRAY | VT_UI1, v.vt);
  qz::Variant copy = v;
  EXPECT_NE(V_ARRAY(&copy), V_ARRAY(&v));
  std::vector<uint8_t> back;
  ASSERT_EQ(S_OK, copy.GetBytes(&back));
  EXPECT_EQ(bytes, back);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, qz::Variant(u"x").GetBytes(&back));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(DISP_E_TYPEMISMATCH, v.ChangeType(VT_BSTR));
}
