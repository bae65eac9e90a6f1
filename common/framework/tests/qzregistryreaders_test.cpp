// The registry readers: values read whole or refused with a clear error, never cut short.
#include "framework/qzregistryreaders.h"

#include "base/utf.h"
#include "framework/qzparamtext.h"
#include "testing/itemreader.h"
#include "registry/regvalue.h"

#include <gtest/gtest.h>

namespace {

// Fills one key with strings of graded lengths, a number, an expandable string, a GUID and a
// string without a terminator, then checks what the string and DWORD readers make of them. A
// refused read shows in two places: the HRESULT and an error item left on the calling thread,
// which for a failed query names the key and the value. The item has to be taken before the next
// failing call, since a later failure replaces it.
constexpr CLSID kCaller = QZ_GUID("0B5E7C3A-9D1F-4E2A-8B4C-6D7E8F9A0B11");
constexpr char16_t kKeyPath[] = u"SOFTWARE\\Ventry Networks\\Test";

// TearDown closes the handle but leaves the key in place, so the next SetUp opens the same key and
// writes the same values over it.
class RegistryReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key_, nullptr));
    qz::RegWriteDword(key_, u"Dword", 42);
    // The lengths lie on both sides of the limit of 255 used below: 255 is still accepted, 256 is
    // the first refused.
    for (size_t n : {127, 200, 255, 256, 300}) {
      std::u16string name = u"Text" + std::u16string(qz::ParamText(static_cast<int32_t>(n)));
      qz::RegWriteString(key_, name.c_str(), std::u16string(n, u'x'));
    }
    qz::RegWriteString(key_, u"Expand", u"%TEMP%\\logs", REG_EXPAND_SZ);
    qz::RegWriteString(key_, u"Clsid", u"{DABAC065-1998-11D1-B9E5-00805FCD9693}");
    // Two characters, four bytes, stored by the raw call, so the REG_SZ data ends without a null.
    const char16_t unterminated[] = {u'a', u'b'};
    RegSetValueExW(key_, u"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated);
  }
  void TearDown() override { RegCloseKey(key_); }

  HKEY key_ = nullptr;
};

TEST_F(RegistryReaders, StringsAreReadWholeOrRefused) {
  struct Case {
    const char16_t* value;
    DWORD max_chars;
    HRESULT hr;
    size_t length;  // of the text read
  };
  // The limit leaves out the terminator: Text255 fits in 255. 0x800700EA is ERROR_MORE_DATA,
  // 0x8007000D is ERROR_INVALID_DATA (wrong type or no terminator), 0x80070002 is
  // ERROR_FILE_NOT_FOUND.
  const Case cases[] = {
      {u"Text127", 255, S_OK, 127},
      {u"Text200", 255, S_OK, 200},
      {u"Text255", 255, S_OK, 255},
      {u"Text256", 255, QZ_HR(0x800700EA), 0},
      {u"Text300", 255, QZ_HR(0x800700EA), 0},
      {u"Clsid", 39, S_OK, 38},
      {u"Text127", 100, QZ_HR(0x800700EA), 0},
      {u"Expand", 255, S_OK, 11},
      {u"Dword", 255, QZ_HR(0x8007000D), 0},
      {u"Unterminated", 255, QZ_HR(0x8007000D), 0},
      {u"Missing", 255, QZ_HR(0x80070002), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.value));
    // Not empty at the start, so a failure that left the output untouched would show in the length
    // check.
    std::u16string text = u"left over";
    EXPECT_EQ(c.hr, QueryStringFromRegistry(kCaller, key_, kKeyPath, c.value, &text, c.max_chars));
    EXPECT_EQ(c.length, text.size()) << "failures leave the output empty";
    if (SUCCEEDED(c.hr)) {
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
      continue;
    }
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Au, r.code);
    EXPECT_EQ(1, r.category);
    EXPECT_EQ(c.hr, r.hr);
    ASSERT_EQ(1u, r.contexts.size());
    EXPECT_EQ(kCaller, r.contexts[0].clsid);
    EXPECT_EQ(IID_NULL, r.contexts[0].iid);
    EXPECT_EQ(u"QueryStringFromRegistry", r.contexts[0].function);
    EXPECT_EQ(u"QueryValue", r.contexts[0].description);
    EXPECT_EQ(kKeyPath, r.Param(u"KEY"));
    EXPECT_EQ(c.value, r.Param(u"VALUE"));
  }
  std::u16string expand;
  ASSERT_EQ(S_OK, QueryStringFromRegistry(kCaller, key_, kKeyPath, u"Expand", &expand));
  EXPECT_EQ(u"%TEMP%\\logs", expand) << "returned unexpanded";
}

TEST_F(RegistryReaders, DwordsAreReadOrRefused) {
  DWORD value = 7;
  EXPECT_EQ(S_OK, QueryDWORDFromRegistry(kCaller, key_, kKeyPath, u"Dword", &value));
  EXPECT_EQ(42u, value);
  EXPECT_EQ(QZ_HR(0x8007000D), QueryDWORDFromRegistry(kCaller, key_, kKeyPath, u"Text127", &value));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000100Au, r.code);
  EXPECT_EQ(u"QueryDWORDFromRegistry", r.contexts.at(0).function);
  EXPECT_EQ(QZ_HR(0x80070002), QueryDWORDFromRegistry(kCaller, key_, kKeyPath, u"Missing", &value));
  EXPECT_EQ(u"Missing", qz::testing::TakeThreadItem().Param(u"VALUE"));
  EXPECT_EQ(42u, value) << "a failed read leaves the output alone";
}

TEST_F(RegistryReaders, NullNamesAreCheckedBeforeTheRegistry) {
  DWORD value;
  std::u16string text;
  struct Case {
    HRESULT hr;
    const char16_t* param;
  };
  // The initialisers run in order, so the third call's item is the one left on the thread. The key
  // handle is null too, yet the answer is about the names.
  const Case cases[] = {
      {QueryDWORDFromRegistry(kCaller, nullptr, nullptr, u"Dword", &value), u"pwszKey"},
      {QueryDWORDFromRegistry(kCaller, nullptr, kKeyPath, nullptr, &value), u"pwszValue"},
      {QueryStringFromRegistry(kCaller, nullptr, kKeyPath, nullptr, &text), u"pwszValue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(E_INVALIDARG, c.hr);
  }
  // Only the last call's item is still on the thread.
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000100Du, r.code);
  EXPECT_EQ(u"Checking Parameter", r.contexts.at(0).description);
  EXPECT_EQ(u"pwszValue", r.Param(u"PARAM"));
}

}  // namespace
