// Stream operators: the bytes each value is written as, reading them back, and the refusal of string counts
// that do not describe a string.
#include "framework/qzpersiststream.h"

#include "framework/coqzerrorinfo.h"
#include "framework/qzmethodframe.h"
#include "frameworktesting.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;
using frameworktest::Hex;

void Rewind(IStream* s) {
  LARGE_INTEGER zero{};
  EXPECT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));
}

qz::ComPtr<IStream> NewStream(const Bytes& bytes = {}) {
  qz::ComPtr<IStream> s;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  }
  Rewind(s);
  return s;
}

Bytes Written(const std::function<void(QZPersistStream&)>& write) {
  qz::ComPtr<IStream> s = NewStream();
  QZPersistStream out(s);
  write(out);
  STATSTG stat{};
  EXPECT_EQ(S_OK, s->Stat(&stat, STATFLAG_NONAME));
  Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  Rewind(s);
  EXPECT_EQ(S_OK, s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  return bytes;
}

// A VT_BSTR VARIANT holding a null BSTR.
VARIANT NullTextVariant() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  return v;
}

TEST(PersistStream, ValuesAreWrittenFieldByFieldLittleEndian) {
  struct Case {
    const char* what;
    std::function<void(QZPersistStream&)> write;
    const char* bytes;
  };
  const Case cases[] = {
      {"int32", [](QZPersistStream& s) { s << int32_t{-2}; }, "FE FF FF FF"},
      {"uint32", [](QZPersistStream& s) { s << uint32_t{0xC000100A}; }, "0A 10 00 C0"},
      {"int64", [](QZPersistStream& s) { s << int64_t{0x0102030405060708}; }, "08 07 06 05 04 03 02 01"},
      {"FILETIME", [](QZPersistStream& s) { s << FILETIME{0x11223344, 0x55667788}; }, "44 33 22 11 88 77 66 55"},
      {"GUID", [](QZPersistStream& s) { s << CLSID_QZErrorInfo; },
       "65 C0 BA DA 98 19 D1 11 B9 E5 00 80 5F CD 96 93"},
      {"wide text", [](QZPersistStream& s) { s << u"ab"; }, "06 00 00 00 61 00 62 00 00 00"},
      {"empty wide string", [](QZPersistStream& s) { s << std::u16string(); }, "02 00 00 00 00 00"},
      {"null text", [](QZPersistStream& s) { s << static_cast<const char16_t*>(nullptr); }, "00 00 00 00"},
      {"null BSTR", [](QZPersistStream& s) { s << qz::Bstr(); }, "00 00 00 00"},
      {"text up to its first zero", [](QZPersistStream& s) { s << std::u16string(u"a\0b", 3); },
       "04 00 00 00 61 00 00 00"},
      {"narrow text", [](QZPersistStream& s) { s << "é"; }, "04 00 00 00 E9 00 00 00"},
      {"VT_I4", [](QZPersistStream& s) { s << qz::Variant(int32_t{5}); }, "03 00 05 00 00 00"},
      {"VT_BOOL", [](QZPersistStream& s) { s << qz::Variant(true); }, "0B 00 FF FF"},
      {"VT_R8", [](QZPersistStream& s) { s << qz::Variant(1.0); }, "05 00 00 00 00 00 00 00 F0 3F"},
      {"VT_BSTR", [](QZPersistStream& s) { s << qz::Variant(u"ab"); }, "08 00 06 00 00 00 61 00 62 00 00 00"},
      {"VT_BSTR null", [](QZPersistStream& s) { s << NullTextVariant(); }, "08 00 00 00 00 00"},
      {"null object", [](QZPersistStream& s) { s << static_cast<IUnknown*>(nullptr); },
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(c.bytes), Written(c.write));
  }
}

TEST(PersistStream, StringsReadBackInEveryForm) {
  qz::ComPtr<IStream> s = NewStream();
  QZPersistStream io(s);
  io << u"Größe" << uint32_t{0} << u"ab" << uint32_t{0} << "narrow" << u"x";
  Rewind(s);

  std::u16string wide, none;
  BSTR bstr = reinterpret_cast<BSTR>(1);
  BSTR null_bstr = reinterpret_cast<BSTR>(1);
  char* narrow = nullptr;
  std::string last;
  io >> wide >> none >> bstr >> null_bstr >> narrow >> last;
  EXPECT_EQ(u"Größe", wide);
  EXPECT_EQ(u"", none) << "the count 0 reads as an empty string";
  EXPECT_EQ(u"ab", qz::BstrView(bstr));
  EXPECT_EQ(nullptr, null_bstr) << "and as no BSTR";
  EXPECT_STREQ("narrow", narrow);
  EXPECT_EQ("x", last);
  qz::ClearBstr(&bstr);
  delete[] narrow;
}

TEST(PersistStream, VariantsRoundTrip) {
  CY cy;
  cy.int64 = -123456789;
  const qz::Variant values[] = {
      qz::Variant(int8_t{-3}),  qz::Variant(uint8_t{200}),   qz::Variant(int16_t{-300}),
      qz::Variant(false),       qz::Variant(int32_t{-70000}), qz::Variant(uint32_t{4000000000u}),
      qz::Variant(2.5f),        qz::Variant(-1.0 / 3.0),      qz::Variant::Date(46371.25),
      qz::Variant(cy),          qz::Variant(int64_t{-1} << 40), qz::Variant(u"text"),
      qz::Variant(),            qz::Variant::Error(DISP_E_PARAMNOTFOUND),
  };
  qz::ComPtr<IStream> s = NewStream();
  QZPersistStream io(s);
  for (const qz::Variant& v : values) io << v;
  io << NullTextVariant() << u"after";
  Rewind(s);
  for (const qz::Variant& v : values) {
    qz::Variant back;
    io >> back;
    EXPECT_EQ(v, back) << "type " << v.vt;
  }
  qz::Variant null_text;
  io >> null_text;
  EXPECT_EQ(VT_BSTR, null_text.vt);
  EXPECT_EQ(nullptr, null_text.bstrVal) << "a null BSTR reads back null, not empty";
  std::u16string after;
  io >> after;
  EXPECT_EQ(u"after", after);
}

TEST(PersistStream, ObjectsTravelInTheirObjectForm) {
  qz::ComPtr<CoQZErrorInfo> item;
  ASSERT_EQ(S_OK, CoQZErrorInfo::CreateQZErrorInfo(&item));
  item->SetInfo(1, 0x1234, E_ABORT);

  qz::ComPtr<IStream> s = NewStream();
  QZPersistStream io(s);
  io << static_cast<IUnknown*>(nullptr) << int32_t{7} << item->GetUnknown() << qz::Variant(item->GetUnknown())
     << int32_t{8};
  Rewind(s);

  qz::ComPtr<IUnknown> none, object;
  qz::Variant held;
  int32_t seven = 0, eight = 0;
  io >> none >> seven >> object >> held >> eight;
  EXPECT_FALSE(none);
  EXPECT_EQ(7, seven) << "the value after a null object reads correctly";
  ASSERT_TRUE(object);
  EXPECT_EQ(E_ABORT, qz::testing::ReadItem(object.As<IQZErrorInfo>()).hr);
  ASSERT_EQ(VT_UNKNOWN, held.vt);
  ASSERT_TRUE(held.punkVal);
  EXPECT_EQ(0x1234u, qz::testing::ReadItem(qz::ComPtr<IUnknown>(held.punkVal).As<IQZErrorInfo>()).code);
  EXPECT_EQ(8, eight);
}

TEST(PersistStream, AnUnknownClassIsRefusedRatherThanSkipped) {
  qz::ComPtr<IStream> s = NewStream(Hex("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00  05 00 00 00"));
  QZPersistStream in(s);
  qz::ComPtr<IUnknown> object;
  try {
    in >> object;
    ADD_FAILURE() << "read an object of a class that is not registered";
  } catch (const qz::ComError& e) {
    EXPECT_EQ(REGDB_E_CLASSNOTREG, e.Error());
  }
}

TEST(PersistStream, ShortReadsAndRefusedCountsFail) {
  QZPersistStream short_int(NewStream(Hex("01 02 03")));
  int32_t v;
  try {
    short_int >> v;
    ADD_FAILURE() << "read 4 bytes from 3";
  } catch (const qz::ComError& e) {
    EXPECT_EQ(E_FAIL, e.Error());
  }

  // Refused counts raise an item against the reading method's context.
  const CLSID reader = QZ_GUID("5A0C1B2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D");
  CQZMethodContext ctx(reader, u"LoadCommand");
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    QZPersistStream in(NewStream(Hex("07 00 00 00 61 00 62 00 00 00 00")), &ctx);
    std::u16string text;
    in >> text;
  });
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), hr);
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(reader, r.contexts.at(0).clsid);
  EXPECT_EQ(u"LoadCommand", r.contexts.at(0).function);
  EXPECT_EQ(u"7", r.Param(u"COUNT"));
}

}  // namespace
