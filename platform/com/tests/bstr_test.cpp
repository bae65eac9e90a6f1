// BSTR layout and lengths, reallocation, and the qz::Bstr owner.
#include "com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t PrefixOf(BSTR b) {
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const uint8_t*>(b) - 4, 4);
  return n;
}

}  // namespace

TEST(Bstr, LayoutIsBytePrefixTextAndTerminator) {
  BSTR b = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(6u, PrefixOf(b));
  EXPECT_EQ(3u, SysStringLen(b));
  EXPECT_EQ(6u, SysStringByteLen(b));
  EXPECT_EQ(u'b', b[2]);  // embedded zero kept
  EXPECT_EQ(0, b[3]);
  SysFreeString(b);
}

TEST(Bstr, NullAndEmptyLengths) {
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  EXPECT_EQ(0, empty[0]);
  SysFreeString(empty);
  // A null source gives zeroed characters of the asked length.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(4u, SysStringLen(zeros));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, zeros[i]);
  SysFreeString(zeros);
}

TEST(Bstr, ByteLengthStringsKeepOddLengths) {
  BSTR b = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(3u, SysStringByteLen(b));
  EXPECT_EQ(1u, SysStringLen(b));
  EXPECT_EQ(0, std::memcmp(b, "abc\0", 4));
  qz::Bstr copy(qz::Bstr::Adopt(b));
  qz::Bstr second = copy;  // deep copy keeps the odd byte length
  EXPECT_EQ(3u, second.ByteLength());
  EXPECT_NE(copy.Get(), second.Get());
}

TEST(Bstr, ReallocationMayReadFromTheOldString) {
  BSTR b = SysAllocString(u"hello world");
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_EQ(std::u16string_view(u"world"), qz::BstrView(b));
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 1, 3));
  EXPECT_EQ(std::u16string_view(u"orl"), qz::BstrView(b));
  // A null source keeps the old characters up to the new length and zero-fills the rest.
  ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 5));
  EXPECT_EQ(std::u16string_view(u"orl\0\0", 5), qz::BstrView(b));
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  EXPECT_EQ(nullptr, b);
}

TEST(Bstr, OwnerConstructsFromEveryTextForm) {
  EXPECT_EQ(u"caf\u00e9", qz::Bstr("caf\xC3\xA9").View());
  EXPECT_EQ(u"x", qz::Bstr(std::u16string(u"x")).View());
  EXPECT_EQ(u"ab", qz::Bstr(std::u16string_view(u"abc", 2)).View());
  std::u16string with_zero(u"a\0b", 3);
  EXPECT_EQ(3u, qz::Bstr(with_zero).Length());
  EXPECT_TRUE(qz::Bstr().IsNull());
  EXPECT_FALSE(qz::Bstr(u"").IsNull());
  EXPECT_EQ("caf\xC3\xA9", qz::Bstr(u"caf\u00e9").ToUtf8());
}

TEST(Bstr, OwnerHandsStringsInAndOut) {
  // operator& frees the held string before the callee writes a new one (ASan reports the leak otherwise).
  qz::Bstr out(u"old");
  auto fill = [](BSTR* p) { *p = SysAllocString(u"new"); };
  fill(&out);
  EXPECT_EQ(out, u"new");

  BSTR raw = nullptr;
  ASSERT_EQ(S_OK, out.CopyTo(&raw));
  EXPECT_NE(raw, out.Get());
  EXPECT_EQ(std::u16string_view(u"new"), qz::BstrView(raw));
  SysFreeString(raw);
  EXPECT_EQ(E_POINTER, out.CopyTo(nullptr));

  BSTR taken = out.Detach();
  EXPECT_TRUE(out.IsNull());
  out.Attach(taken);
  EXPECT_EQ(out, u"new");

  qz::Bstr moved(std::move(out));
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(moved, u"new");
}

TEST(Bstr, AppendAndCompare) {
  qz::Bstr s;
  s.Append(u"ab").Append(std::u16string_view(u"\0c", 2));
  EXPECT_EQ(4u, s.Length());
  s += qz::Bstr(u"d");
  EXPECT_EQ(std::u16string_view(u"ab\0cd", 5), s.View());

  // Null and empty are the same text; embedded zeros take part in comparison.
  EXPECT_EQ(qz::Bstr(), qz::Bstr(u""));
  EXPECT_TRUE(qz::Bstr() == static_cast<const OLECHAR*>(nullptr));
  EXPECT_NE(qz::Bstr(std::u16string_view(u"a\0b", 3)), qz::Bstr(u"a"));
  EXPECT_LT(qz::Bstr(u"abc"), qz::Bstr(u"abd"));
  EXPECT_LT(qz::Bstr(u"ab"), qz::Bstr(u"abc"));
}

TEST(TaskMem, AllocReallocFree) {
  void* p = CoTaskMemAlloc(0);
  EXPECT_NE(nullptr, p);
  p = CoTaskMemRealloc(p, 16);
  ASSERT_NE(nullptr, p);
  std::memset(p, 0x5A, 16);
  p = CoTaskMemRealloc(p, 32);
  EXPECT_EQ(0x5A, static_cast<uint8_t*>(p)[15]);
  EXPECT_EQ(nullptr, CoTaskMemRealloc(p, 0));  // frees
  CoTaskMemFree(nullptr);
}
