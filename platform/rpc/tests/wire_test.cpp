// The wire form of values: field-by-field little-endian layout, VARIANT round trips of every type that
// crosses, and readers that refuse short or lying messages without reading past them.
#include "base/utf.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "rpc/wire.h"
#include "serverstart.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::Variant;
using qz::rpc::WireReader;
using qz::rpc::WireWriter;

// Takes ints so that values such as 0xFE and characters such as 'A' can stand in one braced list
// without a narrowing error; each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Compares the writer's bytes with literal ones and uses no reader, so a mistake made alike in
// writing and reading, which a round trip would hide, shows here.
TEST(WireLayout, FieldsAreLittleEndianInTheirOwnWidth) {
  struct Case {
    const char* what;
    std::function<void(WireWriter&)> write;
    std::vector<uint8_t> expected;
  };
  // A GUID has its first three fields swapped to little-endian and its last eight bytes in order.
  // A BSTR is a presence byte, a 32-bit byte count and the units: two characters give 1, then 4,
  // then four bytes, while a null one is the single byte 0. A VARIANT starts with its type in two
  // bytes.
  const Case cases[] = {
      {"LONG", [](WireWriter& w) { w.Put<LONG>(0x01020304); }, Bytes({4, 3, 2, 1})},
      {"negative SHORT", [](WireWriter& w) { w.Put<SHORT>(-2); }, Bytes({0xFE, 0xFF})},
      {"ULONGLONG", [](WireWriter& w) { w.Put<ULONGLONG>(0x0102030405060708ull); },
       Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {"double", [](WireWriter& w) { w.Put(1.0); }, Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"GUID", [](WireWriter& w) { w.Put(QZ_GUID("00112233-4455-6677-8899-AABBCCDDEEFF")); },
       Bytes({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})},
      {"FILETIME", [](WireWriter& w) { w.Put(FILETIME{0x11223344, 0x55667788}); },
       Bytes({0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55})},
      {"BSTR", [](WireWriter& w) { w.PutBstr(qz::Bstr(u"A\u00e9").Get()); }, Bytes({1, 4, 0, 0, 0, 'A', 0, 0xE9, 0})},
      {"null BSTR", [](WireWriter& w) { w.PutBstr(nullptr); }, Bytes({0})},
      {"VARIANT VT_I2", [](WireWriter& w) { w.PutVariant(Variant(int16_t{-1})); }, Bytes({2, 0, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    WireWriter w;
    c.write(w);
    EXPECT_EQ(c.expected, w.Data()) << c.what;
  }
}

Variant TwoDimensionalLongs() {
  // Each bound is a count and then a lower index: two rows from -1 and three columns from 5.
  SAFEARRAYBOUND bounds[2] = {{2, -1}, {3, 5}};
  qz::SafeArray sa(SafeArrayCreate(VT_I4, 2, bounds));
  for (LONG i = -1; i <= 0; ++i) {
    for (LONG j = 5; j <= 7; ++j) {
      LONG index[2] = {i, j};
      // Each element gets a different value, from -95 at (-1, 5) to 7 at (0, 7), so elements that
      // come back in another order do not compare equal.
      LONG value = i * 100 + j;
      SafeArrayPutElement(sa.Get(), index, &value);
    }
  }
  return Variant(std::move(sa));
}

// The middle element is a null BSTR, to be carried inside an array. SafeArrayPutElement stores
// copies, so the local texts still free their own strings.
Variant Texts() {
  qz::SafeArray sa(SafeArrayCreateVector(VT_BSTR, 0, 3));
  qz::Bstr texts[] = {qz::Bstr(u"one"), qz::Bstr(), qz::Bstr(u"three")};
  for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(sa.Get(), &i, texts[i].Get());
  return Variant(std::move(sa));
}

// The last element is itself an array, so writing and reading must handle a value within a value.
// The indexes start at 1, hence items[i - 1].
Variant Mixed() {
  qz::SafeArray sa(SafeArrayCreateVector(VT_VARIANT, 1, 3));
  Variant items[] = {Variant(u"text"), Variant(int32_t{7}), TwoDimensionalLongs()};
  for (LONG i = 1; i <= 3; ++i) SafeArrayPutElement(sa.Get(), &i, &items[i - 1]);
  return Variant(std::move(sa));
}

Variant Round(const VARIANT& v) {
  WireWriter w;
  EXPECT_EQ(S_OK, w.PutVariant(v));
  WireReader r(w.Data());
  Variant out;
  EXPECT_EQ(S_OK, r.GetVariant(&out));
  // Reading must use up exactly what was written; bytes left over would be taken for the start of
  // the next value in a longer message.
  EXPECT_TRUE(r.AtEnd());
  return out;
}

TEST(WireVariant, EveryValueTypeRoundTrips) {
  std::vector<uint8_t> blob(65536);
  // Steps of 7 run through all 256 byte values before repeating, as 7 and 256 share no factor.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  CY cy;
  cy.int64 = -123456789;
  // The length counts units: a, the zero, b and the two halves of the surrogate pair. Without it
  // the text would end at the zero.
  const std::u16string with_zero(u"a\0b\U0001F600", 5);
  const std::pair<const char*, Variant> cases[] = {
      {"empty", Variant()},
      {"null", Variant::Null()},
      {"I1", Variant(int8_t{-5})},
      {"UI1", Variant(uint8_t{200})},
      {"I2", Variant(int16_t{-30000})},
      {"UI2", Variant(uint16_t{60000})},
      {"I4", Variant(int32_t{INT_MIN})},
      {"UI4", Variant(uint32_t{0xFFFFFFFFu})},
      {"I8", Variant(int64_t{LLONG_MIN})},
      {"UI8", Variant(uint64_t{ULLONG_MAX})},
      {"R4", Variant(1.5f)},
      {"R8", Variant(-0.1)},
      {"CY", Variant(cy)},
      {"DATE", Variant::Date(45000.25)},
      {"BOOL", Variant(true)},
      {"ERROR", Variant::Error(DISP_E_PARAMNOTFOUND)},
      {"BSTR with a zero and a surrogate pair", Variant(with_zero)},
      {"64 KB of bytes", Variant::FromBytes(blob)},
      {"no bytes", Variant::FromBytes({})},
      {"two-dimensional I4 with bounds", TwoDimensionalLongs()},
      {"texts with a null one", Texts()},
      {"variants holding an array", Mixed()},
  };
  for (const auto& [what, value] : cases) {
    Variant back = Round(value);
    // The type is checked on its own, so a number that came back in another width fails here
    // whatever the comparison of values accepts.
    EXPECT_EQ(value.vt, back.vt) << what;
    EXPECT_TRUE(Variant::VariantEqual(value, back)) << what;
  }
}

// COM code commonly treats a null BSTR as an empty text, so the pointer itself is checked. For a
// reference, the reader has no use for an address in the writer's process: VT_BYREF is dropped and
// the 99 it points to is sent.
TEST(WireVariant, NullTextStaysNullAndReferencesTravelAsTheirValue) {
  Variant null_text;
  null_text.vt = VT_BSTR;
  null_text.bstrVal = nullptr;
  Variant back = Round(null_text);
  EXPECT_EQ(VT_BSTR, back.vt);
  EXPECT_EQ(nullptr, back.bstrVal);

  LONG target = 99;
  // A plain VARIANT, as it only borrows target and has nothing to free.
  VARIANT ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  back = Round(ref);
  EXPECT_EQ(VT_I4, back.vt);
  EXPECT_EQ(99, back.lVal);
}

TEST(WireVariant, TypesThatCannotTravelAreRefusedBeforeSending) {
  VARIANT dec;
  VariantInit(&dec);
  dec.vt = VT_DECIMAL;
  WireWriter w;
  EXPECT_EQ(DISP_E_BADVARTYPE, w.PutVariant(dec));
  // The writer also remembers the failure, so it can still be seen after the call that caused it.
  EXPECT_EQ(DISP_E_BADVARTYPE, w.Status());
}

// The mixed value has a text, a number and a nested array, so the cuts fall inside types, counts
// and elements alike. Besides failing, a read must leave out empty and not partly filled.
TEST(WireReaderBounds, EveryShortenedMessageFailsCleanly) {
  WireWriter w;
  ASSERT_EQ(S_OK, w.PutVariant(Mixed()));
  const std::vector<uint8_t>& whole = w.Data();
  for (size_t n = 0; n < whole.size(); ++n) {
    // The bytes after n are still there and valid, so a reader that ignored its length would
    // succeed and be caught by the check below.
    WireReader r(whole.data(), n);
    Variant out;
    EXPECT_TRUE(FAILED(r.GetVariant(&out))) << "prefix of " << n << " bytes";
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(VT_EMPTY, out.vt);
  }
}

TEST(WireReaderBounds, CountsLargerThanTheMessageAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The two-dimensional case claims 65536 by 65536 elements: 2^32, which wraps to 0 in 32 bits and
  // would then seem to fit the message. Type 0x0E is VT_DECIMAL, which the writer refuses as well.
  const Case cases[] = {
      {"BSTR longer than the message", Bytes({1, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0})},
      {"array of 4G bytes", Bytes({0x11, 0x20, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 2, 3})},
      {"array whose dimensions multiply past the message",
       Bytes({0x03, 0x20, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4})},
      {"unknown type", Bytes({0x0E, 0, 1, 2, 3, 4})},
      {"array of an unknown element type", Bytes({0x24, 0x20, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9})},
  };
  for (const Case& c : cases) {
    WireReader r(c.bytes);
    Variant out;
    EXPECT_TRUE(FAILED(r.GetVariant(&out))) << c.what;
    EXPECT_EQ(VT_EMPTY, out.vt) << c.what;
  }
}

// A VARIANT holding an array of one VARIANT, levels deep, around VT_EMPTY: 12 bytes per level.
std::vector<uint8_t> NestedArrays(int levels) {
  std::vector<uint8_t> out;
  for (int i = 0; i < levels; ++i) {
    const uint8_t level[] = {0x0C, 0x20, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // VT_ARRAY|VT_VARIANT, 1 dim of 1 at 0
    out.insert(out.end(), std::begin(level), std::end(level));
  }
  // The innermost value is a bare VT_EMPTY type with no data, so two levels make 2 * 12 + 2 = 26
  // bytes.
  out.insert(out.end(), {0, 0});
  return out;
}

// The first two cases pin the limit exactly: the deepest value allowed is read and one level more
// is refused. The third is a well-formed message of about 2.4 MB, which a reader that recursed to
// the end before checking would follow through 200000 levels.
TEST(WireReaderBounds, NestingIsBoundedWithoutExhaustingTheStack) {
  const struct {
    int levels;
    bool read;
  } cases[] = {{qz::rpc::kMaxValueNesting, true}, {qz::rpc::kMaxValueNesting + 1, false}, {200000, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = NestedArrays(c.levels);
    WireReader r(bytes);
    Variant out;
    EXPECT_EQ(c.read ? S_OK : qz::rpc::RPC_X_BAD_STUB_DATA_HR, r.GetVariant(&out)) << c.levels << " levels";
    EXPECT_EQ(!c.read, r.Failed()) << c.levels << " levels";
    EXPECT_EQ(c.read ? VT_ARRAY | VT_VARIANT : VT_EMPTY, out.vt) << c.levels << " levels";
  }
}

// Message buffers are kept per thread: each case runs on a thread of its own, which starts with none.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// Giving a buffer adds it to the thread's spares and taking one removes it, so the order of calls
// inside each case matters.
TEST(WireBuffers, SparesComeBackEmptyOrOfTheSizeAskedTheLargestFirstAndBounded) {
  using qz::rpc::GiveWireBuffer;
  using qz::rpc::TakeWireBuffer;
  OnFreshThread([] {
    // A small message is written whole into the buffer a writer starts with.
    WireWriter w;
    // Fifty 32-bit numbers are 200 bytes. An unchanged data pointer shows that the vector was not
    // reallocated while they were written.
    const uint8_t* start = w.Data().data();
    for (int i = 0; i < 50; ++i) w.PutU32(static_cast<uint32_t>(i));
    EXPECT_EQ(start, w.Data().data());
  });
  OnFreshThread([] {
    GiveWireBuffer(std::vector<uint8_t>(1000, 0xAB));
    GiveWireBuffer(std::vector<uint8_t>(64 * 1024, 0xCD));
    GiveWireBuffer(std::vector<uint8_t>(10, 0xEF));
    // Leaves the 1000-byte and the 10-byte buffer for the two sized requests below, which are
    // again served the larger first.
    std::vector<uint8_t> largest = TakeWireBuffer();
    EXPECT_TRUE(largest.empty());
    EXPECT_GE(largest.capacity(), 64u * 1024);
    std::vector<uint8_t> sized;
    TakeWireBuffer(300, &sized);  // the 1000-byte one: what it held is the caller's to overwrite
    EXPECT_EQ(300u, sized.size());
    EXPECT_GE(sized.capacity(), 1000u);
    std::vector<uint8_t> grown;
    TakeWireBuffer(40, &grown);  // the 10-byte one, grown: the bytes past what it held are zero
    // Must stop the case on a wrong size, since the next line steps 10 elements into the buffer.
    ASSERT_EQ(40u, grown.size());
    EXPECT_EQ(std::vector<uint8_t>(30, 0), std::vector<uint8_t>(grown.begin() + 10, grown.end()));
  });
  OnFreshThread([] {
    // A thread keeps a few buffers and half a megabyte at most, the largest it was given.
    GiveWireBuffer(std::vector<uint8_t>(600 * 1024));
    // The 600 KB buffer alone is over the limit. Of these, 300 and 200 KB leave 12 KB of the 512,
    // so the 100 KB one has no room although it came first; which small ones stay is left open.
    for (size_t kb : {100, 200, 300, 4, 8, 16}) GiveWireBuffer(std::vector<uint8_t>(kb * 1024));
    std::vector<size_t> kept;  // KB, largest first; a new buffer holds less than 1 KB
    // Eight takes are more than the seven buffers given, so the spares are used up and the last
    // takes return new buffers, which count as 0 KB.
    for (int i = 0; i < 8; ++i) {
      const size_t kb = TakeWireBuffer().capacity() / 1024;
      if (kb) kept.push_back(kb);
    }
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(300u, kept[0]);
    EXPECT_EQ(200u, kept[1]);
    EXPECT_LE(kept.size(), 4u);
    size_t total = 0;
    for (size_t kb : kept) total += kb;
    EXPECT_LE(total, 512u);
  });
}

// Quotes group words and are removed, while shell characters mean nothing: the semicolon stays
// part of the first argument and starts no second command. A program path that is relative,
// missing or an empty quoted string is refused.
TEST(ServerCommandLine, IsSplitIntoArgumentsWithoutAShell) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {u"/opt/ventry/bin/qzrelay", S_OK, {"/opt/ventry/bin/qzrelay"}},
      {u"  \"/opt/ventry/my tools/server\" -x \"a b\"", S_OK, {"/opt/ventry/my tools/server", "-x", "a b"}},
      {u"/bin/server; rm -rf /", S_OK, {"/bin/server;", "rm", "-rf", "/"}},
      {u"bin/server", CO_E_APPNOTFOUND, {}},
      {u"", CO_E_APPNOTFOUND, {}},
      {u"\"\" /bin/server", CO_E_APPNOTFOUND, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    EXPECT_EQ(c.hr, qz::rpc::ParseServerCommandLine(c.text, &argv)) << qz::ToUtf8(c.text);
    // After a refusal only the error code is checked, not what argv holds.
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(c.argv, argv) << qz::ToUtf8(c.text);
    }
  }
}

}  // namespace
