// The bit set through its interfaces: the text and stream forms byte for byte, walks over sets of odd sizes
// with both fill values, the set-bit count behind None/Any, refused bit numbers and refused stream data, and
// the class's registration.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/persist.h"
#include "idl/qzcommon.h"
#include "testing/itemreader.h"
#include "registry/classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Drives the bit set through its COM interfaces, with tables of cases that each run on a fresh
// object. Small helpers create a set, turn it into text, bytes or a list of walked bits, and load
// it from bytes. Form builds a stream by hand, so tests can compare saved bytes exactly and load
// states that the setters would not produce. Walking moves the cursor, which is part of the saved
// bytes, and Saved clears the dirty flag, so the order of these calls matters within a test.
extern "C" HRESULT DllRegisterServer();  // QZBitMask's, which the test program links

namespace {

using Bytes = std::vector<uint8_t>;
// The index a walk gives when no further bit differs from the fill.
constexpr DWORD kNoBit = 0xFFFFFFFF;
// Repeats the limit in CoQZBitMask, whose header is not included here, so the two must change
// together.
constexpr LONG kMaxBitCount = 1 << 26;

// Uses EXPECT rather than ASSERT because a GoogleTest ASSERT can only be used in a function
// returning void; the same holds for the other helpers that return a value.
qz::ComPtr<IQZBitMask> NewSet() {
  qz::ComPtr<IQZBitMask> set;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZBitMask, &set, CLSCTX_INPROC_SERVER));
  return set;
}

// The first character is the fill and the rest are the bits from bit 0 up, so "01001" gives fill 0
// and size 4 with bits 0 and 3 set.
qz::ComPtr<IQZBitMask> SetFromText(const char16_t* text) {
  qz::ComPtr<IQZBitMask> set = NewSet();
  qz::Bstr b(text);
  EXPECT_EQ(S_OK, set->SetBSTR(b));
  return set;
}

std::u16string Text(IQZBitMask* set) {
  qz::Bstr text;
  EXPECT_EQ(S_OK, set->GetBSTR(&text));
  return text.ToU16();
}

DWORD Size(IQZBitMask* set) {
  // Starts from a value no test expects, so a call that succeeds without writing its output is
  // noticed.
  DWORD size = 12345;
  EXPECT_EQ(S_OK, set->GetSize(&size));
  return size;
}

DWORD BitOf(IQZBitMask* set, LONG n) {
  // 7 is neither 0 nor 1, so an output left unwritten cannot pass for a bit.
  DWORD v = 7;
  EXPECT_EQ(S_OK, set->GetBit(n, &v));
  return v;
}

// Every bit the walk reports, then checks that the end stays the end.
std::vector<DWORD> Walk(IQZBitMask* set, DWORD* value = nullptr) {
  std::vector<DWORD> found;
  DWORD v = 7, index = 0;
  EXPECT_EQ(S_OK, set->GetFirstBitSet(&v, &index));
  if (value) *value = v;
  // The cap of 200 stops a walk that never ends from hanging the test. Sets walked here must
  // therefore have fewer than 200 differing bits, or the end checks below fail.
  while (index != kNoBit && found.size() < 200) {
    found.push_back(index);
    EXPECT_EQ(S_OK, set->GetNextBitSet(&index));
  }
  // The index is already kNoBit here, so this is one more call past the end.
  EXPECT_EQ(S_OK, set->GetNextBitSet(&index));
  EXPECT_EQ(kNoBit, index) << "the walk must stay at its end";
  return found;
}

// Returns the whole stream whatever its position was, and leaves the position at the end.
Bytes StreamBytes(IStream* stream) {
  STATSTG stat{};
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed.
  EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  EXPECT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  ULONG read = 0;
  EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
  return bytes;
}

qz::ComPtr<IStream> StreamOf(const Bytes& bytes) {
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  LARGE_INTEGER zero{};
  // Writing leaves the position at the end, so without this rewind a load would find no data.
  EXPECT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  return stream;
}

Bytes Saved(IQZBitMask* set) {
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  // Save writes only the object's data, without the CLSID that OleSaveToStream puts in front. TRUE
  // clears the dirty flag, so a test of that flag must allow for each call to Saved.
  EXPECT_EQ(S_OK, qz::ComPtr<IQZBitMask>(set).As<IPersistStream>()->Save(stream, TRUE));
  return StreamBytes(stream);
}

// Hands back the HRESULT unchecked, since some callers expect the load to fail.
HRESULT LoadInto(IQZBitMask* set, const Bytes& bytes) {
  return qz::ComPtr<IQZBitMask>(set).As<IPersistStream>()->Load(StreamOf(bytes));
}

// The stream form of a set built from its fields.
Bytes Form(uint32_t fill, int32_t highest, int32_t count, int32_t walk_word, int32_t walk_bit,
           const std::vector<uint32_t>& words, int32_t n = -2) {
  // The default n of -2 means the real number of words. -1 cannot serve as that marker because a
  // test passes it as a bad word count.
  Bytes out;
  auto put = [&](uint32_t v) {
    // Shifting out the low byte first gives little-endian bytes whatever the host's byte order: 39
    // becomes 27 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(fill);
  put(static_cast<uint32_t>(highest));
  put(static_cast<uint32_t>(count));
  put(static_cast<uint32_t>(walk_word));
  put(static_cast<uint32_t>(walk_bit));
  put(static_cast<uint32_t>(n == -2 ? static_cast<int32_t>(words.size()) : n));
  for (uint32_t w : words) put(w);
  return out;
}

// ---- text and stream forms ---------------------------------------------------------------------------------------

TEST(BitMaskForms, TextFormFollowsFillAndBits) {
  // The text is always one character longer than the size, because the fill comes first: Init(5,
  // 1) gives six ones and size 5, and Init(0, 1) gives "1" and size 0.
  struct Case {
    const char* name;
    std::function<void(IQZBitMask*)> build;
    std::u16string text;
    DWORD size;
  } cases[] = {
      {"new set", [](IQZBitMask*) {}, u"0", 0},
      {"Init(5, 1)", [](IQZBitMask* s) { s->Init(5, 1); }, u"111111", 5},
      {"bits 0 and 3 of four",
       [](IQZBitMask* s) {
         s->SetBit(0, 1);
         s->SetBit(3, 1);
       },
       u"01001", 4},
      {"Init(0, 1)", [](IQZBitMask* s) { s->Init(0, 1); }, u"1", 0},
      {"SetAllBits(1) keeps the size",
       [](IQZBitMask* s) {
         // Writing a 0 at bit 9 serves only to make the size 10; SetAllBits must then change the
         // values and not the size.
         s->SetBit(9, 0);
         s->SetAllBits(1);
       },
       u"1" + std::u16string(10, u'1'), 10},
      {"SetBit beyond a fill-1 set", [](IQZBitMask* s) { s->SetAllBits(-1), s->SetBit(3, 0); }, u"11110", 4},
      {"SetBitRange(4, all ones)", [](IQZBitMask* s) { s->SetBitRange(4, 0xFFFFFFFF); },
       u"0" + std::u16string(4, u'0') + std::u16string(32, u'1'), 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZBitMask> set = NewSet();
    c.build(set);
    EXPECT_EQ(c.text, Text(set));
    EXPECT_EQ(c.size, Size(set));
    // The text reads back into the same set.
    qz::ComPtr<IQZBitMask> again = SetFromText(c.text.c_str());
    EXPECT_EQ(c.text, Text(again));
    EXPECT_EQ(c.size, Size(again));
  }
}

TEST(BitMaskForms, StreamFormIsFieldByFieldLittleEndian) {
  qz::ComPtr<IQZBitMask> set = NewSet();
  // Size 40 gives highest bit 39 (0x27), count 40 (0x28), no walk (-1, 0) and two words. The
  // second word is all ones although only 8 of its bits are below the size.
  ASSERT_EQ(S_OK, set->Init(40, 1));
  const Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x27, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
                          0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(expected, Saved(set));

  // Saved with its class, as the fragment-list file holds it: the CLSID's 16 bytes come first.
  qz::ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ASSERT_EQ(S_OK, OleSaveToStream(set.As<IPersistStream>(), stream));
  const Bytes with_class = StreamBytes(stream);
  // 16 bytes of CLSID, six 4-byte fields and two 4-byte words make 48.
  ASSERT_EQ(48u, with_class.size());
  EXPECT_EQ(Bytes({0x11, 0xC0, 0xBA, 0xDA, 0x98, 0x19, 0xD1, 0x11, 0xB9, 0xE5, 0x00, 0x80, 0x5F, 0xCD, 0x96, 0x93}),
            Bytes(with_class.begin(), with_class.begin() + 16));
  EXPECT_EQ(expected, Bytes(with_class.begin() + 16, with_class.end()));

  // Other shapes: bits and growth land in the words where they belong.
  qz::ComPtr<IQZBitMask> range = NewSet();
  ASSERT_EQ(S_OK, range->SetBitRange(4, 0xFFFFFFFF));
  // Bits 4..35 fill the upper 28 bits of word 0 and the lower 4 of word 1.
  EXPECT_EQ(Form(0, 35, 32, -1, 0, {0xFFFFFFF0, 0x0000000F}), Saved(range));
  qz::ComPtr<IQZBitMask> far = NewSet();
  ASSERT_EQ(S_OK, far->SetBit(100, 1));
  // Bit 100 is bit 4 of word 3, hence 0x10; words 0 to 2 were added with the fill value.
  EXPECT_EQ(Form(0, 100, 1, -1, 0, {0, 0, 0, 0x10}), Saved(far));
}

TEST(BitMaskForms, SaveAndLoadKeepContentAndWalkPosition) {
  qz::ComPtr<IQZBitMask> set = NewSet();
  ASSERT_EQ(S_OK, set->Init(70, 1));
  // One cleared bit in each of the three words, so the walk has to cross word boundaries both
  // before and after the load.
  for (LONG n : {2, 33, 65}) ASSERT_EQ(S_OK, set->SetBit(n, 0));
  DWORD value = 0, index = 0;
  ASSERT_EQ(S_OK, set->GetFirstBitSet(&value, &index));
  ASSERT_EQ(2u, index);

  qz::ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ASSERT_EQ(S_OK, OleSaveToStream(set.As<IPersistStream>(), stream));
  LARGE_INTEGER zero{};
  // OleLoadFromStream reads from the current position, which must be back at the CLSID.
  ASSERT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  qz::ComPtr<IQZBitMask> loaded;
  ASSERT_EQ(S_OK, OleLoadFromStream(stream, IID_IQZBitMask, loaded.ReleaseAndGetVoidAddress()));

  // The bytes include the walk cursor, so this comparison has to come before GetNextBitSet moves
  // the cursor of the loaded set.
  EXPECT_EQ(Saved(set), Saved(loaded));
  EXPECT_EQ(Text(set), Text(loaded));
  EXPECT_EQ(70u, Size(loaded));
  EXPECT_EQ(S_OK, loaded->Any());
  ASSERT_EQ(S_OK, loaded->GetNextBitSet(&index));  // the walk goes on where the saved one stood
  EXPECT_EQ(33u, index);
}

// ---- walks -------------------------------------------------------------------------------------------------------

TEST(BitMaskWalk, ReportsTheBitsThatDifferFromTheFillUpToTheSize) {
  // The expected value is the opposite of the fill: 1 for a fill of 0, and 0 for a fill of 1. It
  // is reported even when no bit differs.
  struct Case {
    const char* name;
    std::function<void(IQZBitMask*)> build;
    DWORD value;
    std::vector<DWORD> bits;
  } cases[] = {
      {"new set", [](IQZBitMask*) {}, 1, {}},
      {"fill 0: bits 3, 4 and 40",
       [](IQZBitMask* s) {
         for (LONG n : {3, 4, 40}) s->SetBit(n, 1);
       },
       1, {3, 4, 40}},
      {"Init(40, 1) with bits 2 and 33 cleared",
       [](IQZBitMask* s) {
         s->Init(40, 1);
         s->SetBit(2, 0);
         s->SetBit(33, 0);
       },
       0, {2, 33}},
      {"bit 31 then bit 32 across a word boundary",
       [](IQZBitMask* s) {
         // Size 37 leaves a partial last word. Bit 31 is the last position of word 0, so the
         // cursor must step to word 1 to find bit 32, and bit 36 is the last bit inside the size.
         s->Init(37, 0);
         s->SetBit(31, 1);
         s->SetBit(32, 1);
         s->SetBit(36, 1);
       },
       1, {31, 32, 36}},
      {"odd size, fill 1, every bit cleared", [](IQZBitMask* s) { s->SetBSTR(qz::Bstr(u"100000")); }, 0,
       {0, 1, 2, 3, 4}},
      {"odd size, fill 0, every bit set", [](IQZBitMask* s) { s->SetBSTR(qz::Bstr(u"011111")); }, 1,
       {0, 1, 2, 3, 4}},
      {"odd size, fill 1, nothing cleared", [](IQZBitMask* s) { s->Init(33, 1); }, 0, {}},
      {"SetAllBits ends with the fill", [](IQZBitMask* s) { s->SetBSTR(qz::Bstr(u"0101")), s->SetAllBits(0); }, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZBitMask> set = NewSet();
    c.build(set);
    // Set to 7 so that a value the walk fails to write shows up.
    DWORD value = 7;
    EXPECT_EQ(c.bits, Walk(set, &value));
    EXPECT_EQ(c.value, value);
  }
}

TEST(BitMaskWalk, StoredBitsBeyondTheSizeAreNotReported) {
  // Size 4, fill 0, but the stored word has bits 0..7 set (as an older writer may have left them).
  qz::ComPtr<IQZBitMask> set = NewSet();
  // Loaded from a stream because the setters keep the bits above the size equal to the fill. The
  // walk must mask 0xFF down to bits 0..3.
  ASSERT_EQ(S_OK, LoadInto(set, Form(0, 3, 4, -1, 0, {0xFF})));
  EXPECT_EQ(std::vector<DWORD>({0, 1, 2, 3}), Walk(set));
}

TEST(BitMaskWalk, NextBeforeFirstIsRefused) {
  qz::ComPtr<IQZBitMask> set = NewSet();
  DWORD index = 5;
  // A new set has walk word -1, which the precondition in GetNextBitSet refuses.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), set->GetNextBitSet(&index));
  // Takes the error details the refused call left for this thread; PARAM holds the name that the
  // failed check was given.
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000101Du, item.code);
  EXPECT_EQ(u"m_nBitSetIndex", item.Param(u"PARAM"));

  // SetAllBits ends a walk that had started.
  DWORD value = 0;
  ASSERT_EQ(S_OK, set->GetFirstBitSet(&value, &index));
  ASSERT_EQ(S_OK, set->SetAllBits(1));
  // SetAllBits goes through Clear, which puts the walk word back to -1.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), set->GetNextBitSet(&index));
}

// ---- the set-bit count ---------------------------------------------------------------------------------------

TEST(BitMaskCount, NoneAndAnyFollowEveryChange) {
  struct Case {
    const char* name;
    std::function<void(IQZBitMask*)> build;
    bool none;
  } cases[] = {
      {"new set", [](IQZBitMask*) {}, true},
      {"Init(40, 1)", [](IQZBitMask* s) { s->Init(40, 1); }, false},
      {"Init(40, 0)", [](IQZBitMask* s) { s->Init(40, 0); }, true},
      {"Init(40, 1), every bit cleared",
       [](IQZBitMask* s) {
         s->Init(40, 1);
         // Takes the count from 40 down to 0 one bit at a time, across the boundary between words
         // 0 and 1.
         for (LONG n = 0; n < 40; ++n) s->SetBit(n, 0);
       },
       true},
      {"Init(40, 1), all but one cleared",
       [](IQZBitMask* s) {
         s->Init(40, 1);
         // Stops at bit 38, so bit 39, the highest, is the only one left to keep the count above
         // 0.
         for (LONG n = 0; n < 39; ++n) s->SetBit(n, 0);
       },
       false},
      {"Init(2, 1), bit 0 cleared twice",
       [](IQZBitMask* s) {
         // The count must go 2, 1, 1. If the second clear of bit 0 lowered it again, None would
         // report an empty set while bit 1 is still 1.
         s->Init(2, 1);
         s->SetBit(0, 0);
         s->SetBit(0, 0);
       },
       false},
      {"SetAllBits(1) on a set of size 10", [](IQZBitMask* s) { s->SetBit(9, 0), s->SetAllBits(1); }, false},
      {"SetAllBits(0) after Init(10, 1)", [](IQZBitMask* s) { s->Init(10, 1), s->SetAllBits(0); }, true},
      {"SetBSTR with one 1", [](IQZBitMask* s) { s->Init(40, 0), s->SetBSTR(qz::Bstr(u"0001")); }, false},
      {"SetBSTR with no 1 after Init(40, 1)", [](IQZBitMask* s) { s->Init(40, 1), s->SetBSTR(qz::Bstr(u"1000")); },
       true},
      {"fill-1 bits that come into the set count", [](IQZBitMask* s) { s->SetBSTR(qz::Bstr(u"1")), s->SetBit(10, 0); },
       false},
      {"and clearing them all empties it",
       [](IQZBitMask* s) {
         s->SetBSTR(qz::Bstr(u"1"));
         // The first call, on bit 10, brings bits 0..9 into the set as ones and makes the count
         // 10; the other ten calls bring it down to 0.
         for (LONG n = 10; n >= 0; --n) s->SetBit(n, 0);
       },
       true},
      {"SetBitRange over set bits", [](IQZBitMask* s) { s->Init(64, 1), s->SetBitRange(16, 0), s->SetBitRange(0, 0), s->SetBitRange(32, 0); },
       true},
  };
  // In the last case the ranges overlap: clearing 16..47, then 0..31, then 32..63 must take the
  // count from 64 to 32, 16 and 0, with bits already cleared not subtracted twice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZBitMask> set = NewSet();
    c.build(set);
    EXPECT_EQ(c.none ? S_OK : S_FALSE, set->None());
    EXPECT_EQ(c.none ? S_FALSE : S_OK, set->Any());
    // The count saved in the stream form agrees with the bits.
    const Bytes saved = Saved(set);
    // The count is the third 32-bit field of the stream, so it sits in bytes 8 to 11, low byte
    // first.
    const int32_t count = static_cast<int32_t>(saved[8] | saved[9] << 8 | saved[10] << 16 | saved[11] << 24);
    EXPECT_EQ(c.none, count == 0) << "count " << count;
  }
}

TEST(BitMaskCount, ReadsFollowTheFillBeyondTheStoredWords) {
  qz::ComPtr<IQZBitMask> set = NewSet();
  // Reading past the size is not an error; it gives the fill value.
  EXPECT_EQ(0u, BitOf(set, 1000));
  ASSERT_EQ(S_OK, set->Init(0, 1));
  EXPECT_EQ(1u, BitOf(set, 5));
  ASSERT_EQ(S_OK, set->SetBit(36, 1));
  ASSERT_EQ(S_OK, set->SetBit(67, 1));
  ASSERT_EQ(S_OK, set->SetBit(37, 0));
  DWORD range = 0;
  ASSERT_EQ(S_OK, set->GetBitRange(36, &range));
  // The range covers bits 36..67, and only bit 37, at position 1, is 0. Bits 38..66 were never
  // written and come from the fill.
  EXPECT_EQ(0xFFFFFFFDu, range);

  qz::ComPtr<IQZBitMask> zero = NewSet();
  ASSERT_EQ(S_OK, zero->SetBit(36, 1));
  ASSERT_EQ(S_OK, zero->SetBit(67, 1));
  ASSERT_EQ(S_OK, zero->GetBitRange(36, &range));
  // Bit 36 lands at position 0 and bit 67 at position 31, so the result joins parts of words 1 and
  // 2.
  EXPECT_EQ(0x80000001u, range);
}

// ---- refused input -----------------------------------------------------------------------------------------------

TEST(BitMaskErrors, RefusedArgumentsNameTheArgumentAndChangeNothing) {
  // GetBit(-1) with a null pointer expects E_POINTER, which fixes the order of the two checks. A
  // range starting at kMaxBitCount - 31 would touch one bit too many, as its 32 bits end exactly
  // at the limit.
  struct Case {
    const char* name;
    std::function<HRESULT(IQZBitMask*)> call;
    HRESULT hr;
    std::u16string param;
  } cases[] = {
      {"GetBit(-1)", [](IQZBitMask* s) { DWORD v; return s->GetBit(-1, &v); }, E_INVALIDARG, u"nBitNumber"},
      {"GetBit(-1) with no out pointer", [](IQZBitMask* s) { return s->GetBit(-1, nullptr); }, E_POINTER,
       u"pdwBitValue"},
      {"GetBit at the limit", [](IQZBitMask* s) { DWORD v; return s->GetBit(kMaxBitCount, &v); }, E_INVALIDARG,
       u"nBitNumber"},
      {"SetBit(-1)", [](IQZBitMask* s) { return s->SetBit(-1, 1); }, E_INVALIDARG, u"nBitNumber"},
      {"SetBit at the limit", [](IQZBitMask* s) { return s->SetBit(kMaxBitCount, 1); }, E_INVALIDARG, u"nBitNumber"},
      {"SetBit far beyond it", [](IQZBitMask* s) { return s->SetBit(0x7FFFFFFF, 1); }, E_INVALIDARG, u"nBitNumber"},
      {"SetBitRange(-3)", [](IQZBitMask* s) { return s->SetBitRange(-3, 1); }, E_INVALIDARG, u"nBitNumber"},
      {"SetBitRange running past the limit", [](IQZBitMask* s) { return s->SetBitRange(kMaxBitCount - 31, 1); },
       E_INVALIDARG, u"nBitNumber"},
      {"GetBitRange(-1)", [](IQZBitMask* s) { DWORD v; return s->GetBitRange(-1, &v); }, E_INVALIDARG, u"nBitNumber"},
      {"GetBitRange with no out pointer", [](IQZBitMask* s) { return s->GetBitRange(0, nullptr); }, E_POINTER,
       u"piBitRange"},
      {"Init beyond the limit", [](IQZBitMask* s) { return s->Init(kMaxBitCount + 1, 1); }, E_INVALIDARG, u"dwSize"},
      {"SetBSTR(null)", [](IQZBitMask* s) { return s->SetBSTR(nullptr); }, E_INVALIDARG, u"inbstrValue"},
      {"SetBSTR(\"\")", [](IQZBitMask* s) { return s->SetBSTR(qz::Bstr(u"")); }, E_INVALIDARG, u"inbstrValue"},
      {"SetBSTR(\"x01\")", [](IQZBitMask* s) { return s->SetBSTR(qz::Bstr(u"x01")); }, E_INVALIDARG, u"inbstrValue"},
      {"SetBSTR(\"0012\")", [](IQZBitMask* s) { return s->SetBSTR(qz::Bstr(u"0012")); }, E_INVALIDARG, u"pChar"},
      {"GetBSTR with no out pointer", [](IQZBitMask* s) { return s->GetBSTR(nullptr); }, E_POINTER, u"pbstrValue"},
      {"GetFirstBitSet with no value", [](IQZBitMask* s) { DWORD i; return s->GetFirstBitSet(nullptr, &i); }, E_POINTER,
       u"dwValue"},
      {"GetFirstBitSet with no index", [](IQZBitMask* s) { DWORD v; return s->GetFirstBitSet(&v, nullptr); }, E_POINTER,
       u"dwIndex"},
      {"GetSize with no out pointer", [](IQZBitMask* s) { return s->GetSize(nullptr); }, E_POINTER, u"pdwSize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The adjacent literals join into one text: fill 0 and 37 bits, with bits 1, 2, 35 and 36 set.
    // The set thus spans two words and ends in a partial one.
    qz::ComPtr<IQZBitMask> set = SetFromText(u"0" "01100" "0000000000" "0000000000" "0000000000" "11");
    const Bytes before = Saved(set);
    EXPECT_EQ(c.hr, c.call(set));
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    // A null output pointer has its own item code; the other refused arguments share one.
    EXPECT_EQ(c.hr == E_POINTER ? 0xC000100Eu : 0xC000100Du, item.code);
    EXPECT_EQ(c.param, item.Param(u"PARAM"));
    EXPECT_EQ(before, Saved(set)) << "a refused call changed the set";
  }
}

TEST(BitMaskErrors, RefusedStreamsLeaveTheSetAsItWas) {
  // The bad streams are this form cut short or with one field out of range. Its header takes 24
  // bytes, so 10 bytes end inside the count field. With two words, a walk word of 2 would still be
  // accepted as the end of a walk, so the case uses 3.
  const Bytes good = Form(0, 39, 2, -1, 0, {0x00000005, 0x00000000});
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"cut inside the header", Bytes(good.begin(), good.begin() + 10)},
      {"cut inside the words", Bytes(good.begin(), good.end() - 2)},
      {"more words announced than the stream holds", Form(0, 39, 2, -1, 0, {5, 0}, 1000)},
      {"negative word count", Form(0, 39, 2, -1, 0, {}, -1)},
      {"word count beyond the limit", Form(0, 39, 2, -1, 0, {}, (1 << 21) + 1)},
      {"fill word neither 0 nor all ones", Form(5, 39, 2, -1, 0, {5, 0})},
      {"size beyond the limit", Form(0, 0x7FFFFFFE, 2, -1, 0, {5, 0})},
      {"highest bit below -1", Form(0, -2, 2, -1, 0, {5, 0})},
      {"walk past the words", Form(0, 39, 2, 3, 0, {5, 0})},
      {"walk bit outside a word", Form(0, 39, 2, 0, 32, {5, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with fill 1 and mixed bits, unlike the refused data, so a field taken over before the
    // refusal would change the saved bytes.
    qz::ComPtr<IQZBitMask> set = SetFromText(u"1" "0110");
    const Bytes before = Saved(set);
    // Checks for failure in general rather than for one code, since these cases cover both short
    // streams and invalid values.
    EXPECT_TRUE(FAILED(LoadInto(set, c.data)));
    EXPECT_EQ(before, Saved(set));
  }

  // The good form loads; its count is recomputed from the bits, whatever the stream claimed.
  qz::ComPtr<IQZBitMask> set = NewSet();
  // The stream claims a count of 0 although 0x00000005 has bits 0 and 2 set, so Any succeeds only
  // if the count is taken from the bits.
  ASSERT_EQ(S_OK, LoadInto(set, Form(0, 39, 0, -1, 0, {0x00000005, 0})));
  EXPECT_EQ(S_OK, set->Any());
  EXPECT_EQ(std::vector<DWORD>({0, 2}), Walk(set));
  // The opposite case: a claimed count of 7 with no bit set.
  ASSERT_EQ(S_OK, LoadInto(set, Form(0, 39, 7, -1, 0, {0, 0})));
  EXPECT_EQ(S_OK, set->None());
}

// ---- persistence and registration --------------------------------------------------------------------------------

TEST(BitMaskPersistence, DirtyFlagClassAndInterfaces) {
  qz::ComPtr<IQZBitMask> set = NewSet();
  qz::ComPtr<IPersistStream> persist = set.As<IPersistStream>();
  ASSERT_TRUE(persist);
  EXPECT_FALSE(set.As<IPersist>()) << "IPersist on its own is not answered";
  EXPECT_TRUE(set.As<IMarshal>());

  CLSID clsid{};
  EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
  EXPECT_EQ(CLSID_QZBitMask, clsid);
  EXPECT_EQ(E_POINTER, persist->GetClassID(nullptr));
  ULARGE_INTEGER max{};
  EXPECT_EQ(E_NOTIMPL, persist->GetSizeMax(&max));

  // A new set already counts as changed. S_OK means dirty and S_FALSE means not dirty.
  EXPECT_EQ(S_OK, persist->IsDirty());
  Saved(set);  // saves with fClearDirty
  EXPECT_EQ(S_FALSE, persist->IsDirty());
  ASSERT_EQ(S_OK, set->SetBit(3, 1));
  EXPECT_EQ(S_OK, persist->IsDirty()) << "a change after the save must show";

  qz::ComPtr<ISupportErrorInfo> support = set.As<ISupportErrorInfo>();
  // The class reports error information for its own interface and for IPersistStream, and answers
  // S_FALSE for others such as IUnknown.
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZBitMask));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IPersistStream));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
}

TEST(BitMaskRegistration, ProgIdNamesTheClass) {
  // Registration has to come first, because CLSIDFromProgID looks the name up in what it wrote.
  ASSERT_EQ(S_OK, DllRegisterServer());
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"QZCommon.QZBitMask", &clsid));
  EXPECT_EQ(CLSID_QZBitMask, clsid);
}

}  // namespace
