// GUID text in registry form, class-identifier parsing with the ProgID hook, and random GUIDs.
#include "com/guid.h"

#include "base/utf.h"
#include "com/taskmem.h"

#include <gtest/gtest.h>

#include <set>

namespace {
// The tests turn this GUID into text and back through each parser and compare what the parsers
// accept and what they leave in the output on failure. CLSIDFromString takes braced text or,
// through a resolver, a ProgID; IIDFromString takes braced text alone; ParseGuid also takes the
// bare form. The resolver stays installed between calls, so the test that sets it also removes it.
constexpr GUID kSample = QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693");
}

TEST(Guid, TextRoundTrip) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminating null makes 39.
  OLECHAR buf[39];
  ASSERT_EQ(39, StringFromGUID2(kSample, buf, 39));
  EXPECT_EQ(std::u16string_view(u"{DABAC065-1998-11D1-B9E5-00805FCD9693}"), buf);
  // One place short, for the null: the result is 0 and not a cut text.
  EXPECT_EQ(0, StringFromGUID2(kSample, buf, 38));
  EXPECT_EQ(u"{00000000-0000-0000-0000-000000000000}", qz::GuidToString(GUID_NULL));
  EXPECT_EQ("{DABAC065-1998-11D1-B9E5-00805FCD9693}", qz::GuidToUtf8(kSample));

  LPOLESTR text = nullptr;
  ASSERT_EQ(S_OK, StringFromCLSID(kSample, &text));
  CLSID back{};
  EXPECT_EQ(S_OK, CLSIDFromString(text, &back));
  EXPECT_EQ(kSample, back);
  // StringFromCLSID allocates the text with the task allocator, and the caller frees it.
  CoTaskMemFree(text);

  IID iid{};
  EXPECT_EQ(S_OK, IIDFromString(u"{dabac065-1998-11d1-b9e5-00805fcd9693}", &iid));  // either case
  EXPECT_EQ(kSample, iid);
  GUID g{};
  EXPECT_TRUE(qz::ParseGuid(std::string_view("dabac065-1998-11d1-b9e5-00805fcd9693"), &g));
  EXPECT_EQ(kSample, g);
}

TEST(Guid, BadTextIsRejected) {
  // Length alone does not catch them all. The entry with a missing hyphen has an extra digit and
  // is still 38 characters long, and the plus sign stands in a digit's place, where a number
  // parser that accepts signs would let it through.
  const char16_t* bad[] = {
      u"",
      u"{DABAC065-1998-11D1-B9E5-00805FCD9693",    // no closing brace
      u"DABAC065-1998-11D1-B9E5-00805FCD9693}",
      u"{DABAC065-1998-11D1-B9E5-00805FCD969}",    // short
      u"{DABAC065-1998-11D1-B9E5-00805FCD96933}",  // long
      u"{DABAC065-1998-11D1-B9E5-00805FCD969G}",   // not hex
      u"{DABAC065+1998-11D1-B9E5-00805FCD9693}",   // wrong separator
      u"{DABAC065-1998-11D1B9E5-00805FCD96933}",
      u"{ DABAC065-1998-11D1-B9E5-00805FCD9693}",
      u"{+ABAC065-1998-11D1-B9E5-00805FCD9693}",
  };
  for (const char16_t* text : bad) {
    // Starts with a real value to show that a failing CLSIDFromString clears its output, while
    // ParseGuid below leaves its output untouched.
    CLSID clsid = kSample;
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(text, &clsid)) << qz::ToUtf8(text);
    EXPECT_EQ(CLSID_NULL, clsid);
    IID iid;
    EXPECT_EQ(CO_E_IIDSTRING, IIDFromString(text, &iid)) << qz::ToUtf8(text);
    GUID g = kSample;
    EXPECT_FALSE(qz::ParseGuid(std::u16string_view(text), &g)) << qz::ToUtf8(text);
    EXPECT_EQ(kSample, g);
  }
  CLSID clsid;
  EXPECT_EQ(E_INVALIDARG, CLSIDFromString(nullptr, &clsid));
  EXPECT_EQ(E_INVALIDARG, CLSIDFromString(u"{DABAC065-1998-11D1-B9E5-00805FCD9693}", nullptr));
  // The bare form is not a class string.
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"DABAC065-1998-11D1-B9E5-00805FCD9693", &clsid));
}

TEST(Guid, ProgIdsGoThroughTheInstalledResolver) {
  CLSID clsid;
  // With no resolver installed, a ProgID is just a malformed class string.
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"QZ.Thing", &clsid));
  qz::SetProgIdResolver([](LPCOLESTR progid, CLSID* out) -> HRESULT {
    if (std::u16string_view(progid) != u"QZ.Thing") return CO_E_CLASSSTRING;
    *out = kSample;
    return S_OK;
  });
  EXPECT_EQ(S_OK, CLSIDFromString(u"QZ.Thing", &clsid));
  EXPECT_EQ(kSample, clsid);
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"QZ.Other", &clsid));
  // Braced text never reaches the resolver, also when it is bad.
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"{QZ.Thing}", &clsid));
  IID iid;
  // The same text resolves as a class at this point, but interface identifiers have no ProgID
  // form.
  EXPECT_EQ(CO_E_IIDSTRING, IIDFromString(u"QZ.Thing", &iid));
  // Later tests would otherwise still see this resolver.
  qz::SetProgIdResolver(nullptr);
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"QZ.Thing", &clsid));
}

TEST(Guid, NewGuidsAreRandomVersion4) {
  std::set<GUID> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(S_OK, CoCreateGuid(&g));
    // The top four bits of Data3 hold the version, here 4. The top two bits of Data4[0] hold the
    // variant, binary 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(0x4000, g.Data3 & 0xF000);
    EXPECT_EQ(0x80, g.Data4[0] & 0xC0);
    seen.insert(g);
  }
  EXPECT_EQ(100u, seen.size());
  EXPECT_EQ(E_INVALIDARG, CoCreateGuid(nullptr));
}
