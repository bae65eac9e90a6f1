// Key and value names: the comparison exported for guards agrees with the store on every spelling, and no
// name holding a zero character is ever stored (a call would find it only up to that character).
#include "registry/regname.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t kBase[] = u"SOFTWARE\\NamesTest";
constexpr char16_t kZeroBase[] = u"SOFTWARE\\NamesZero";

TEST(RegistryNames, TheExportedComparisonIsTheStores) {
  struct Case {
    std::u16string stored, asked;
  } cases[] = {
      {u"Transvyn", u"TRANSVYN"},
      {u"Transvyn", u"Tranſvyn"},        // long s upper-cases to S
      {u"Remote Calls", u"Remote Callſ"},
      {u"Password", u"Paſſword"},
      {u"Config", u"Confıg"},            // dotless i upper-cases to I
      {u"Kelvin", u"\u212Aelvin"},       // the Kelvin sign stays itself upper-cased: another name
      {u"Strasse", u"Straße"},           // sharp s has no single upper-case letter: another name
      {u"Ab", u"Ab "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(n));
    const std::u16string path = std::u16string(kBase) + u"\\" + static_cast<char16_t>(u'a' + n++) + u"\\";
    HKEY made = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + c.stored).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &made, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(made, c.stored.c_str(), 1));
    RegCloseKey(made);
    HKEY found = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (path + c.asked).c_str(), 0, KEY_READ, &found);
    DWORD value = 0;
    LONG read = ERROR_FILE_NOT_FOUND;
    if (opened == ERROR_SUCCESS) {
      read = qz::RegReadDword(found, c.asked.c_str(), &value);
      RegCloseKey(found);
    }
    const bool same = qz::RegSameName(c.stored, c.asked);
    EXPECT_EQ(same, opened == ERROR_SUCCESS);
    EXPECT_EQ(same, read == ERROR_SUCCESS);
    EXPECT_EQ(qz::RegNameStartsWith(c.stored + u"Tail", c.asked), same);
  }
}

TEST(RegistryNames, NamesHoldingAZeroAreNeverStored) {
  HKEY base = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kZeroBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base,
                                           nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(base, u"Kept", 7));
  const std::u16string zero_key(u"CmdRx\0x", 7), zero_value(u"ProcessPWD\0", 11);
  EXPECT_TRUE(qz::RegNameHasZero(zero_key));
  EXPECT_FALSE(qz::RegNameHasZero(u"CmdRx"));

  qz::reg::Store& store = qz::reg::Store::Instance();
  auto base_row = [](qz::reg::Txn& txn) {
    std::optional<qz::reg::KeyRow> row = txn.Root("HKEY_LOCAL_MACHINE");
    row = txn.Child(*row, u"SOFTWARE");
    return *txn.Child(*row, u"NamesZero");
  };
  // Creating such a key or setting such a value fails as a whole and is not taken for a fault of the store.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), store.Write([&](qz::reg::Txn& txn) -> DWORD {
    const qz::reg::KeyRow row = base_row(txn);
    txn.SetValue(row, u"Before", REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
    txn.CreateChild(row, zero_key, {});
    return ERROR_SUCCESS;
  }));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), store.Write([&](qz::reg::Txn& txn) -> DWORD {
    txn.SetValue(base_row(txn), zero_value, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4);
    return ERROR_SUCCESS;
  }));
  EXPECT_EQ(qz::RegistryStoreError(), "");
  // Looking such a name up finds nothing, not the name it would be cut to.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), store.Read([&](qz::reg::Txn& txn) -> DWORD {
    const qz::reg::KeyRow row = base_row(txn);
    EXPECT_FALSE(txn.Value(row.id, std::u16string_view(u"Kept\0", 5)).has_value());
    EXPECT_TRUE(txn.Value(row.id, u"Kept").has_value());
    EXPECT_FALSE(txn.Child(row, zero_key).has_value());
    return ERROR_SUCCESS;
  }));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), store.Write([&](qz::reg::Txn& txn) -> DWORD {
    EXPECT_FALSE(txn.DeleteValue(base_row(txn), std::u16string_view(u"Kept\0", 5)));
    return ERROR_SUCCESS;
  }));
  // Nothing of the refused writes is there, the transaction's earlier write included.
  DWORD kept = 0, before = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(base, u"Kept", &kept));
  EXPECT_EQ(kept, 7u);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(base, u"Before", &before));
  DWORD subkeys = 9, values = 9;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(base, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 1u);
  RegCloseKey(base);
}

TEST(RegistryNames, ListingsEscapeEveryControlCharacterAndKeepTheRest) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain text C:\\media", "plain text C:\\media"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("zero\0x", 6), "zero\\x00x"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"\xc2\x85\xc2\x9b\xc2\x9f", "\\u0085\\u009b\\u009f"},  // U+0085, U+009B (CSI), U+009F
      {"\xc2\xa0\xc3\xa9\xe2\x80\xa8", "\xc2\xa0\xc3\xa9\xe2\x80\xa8"},  // no-break space, é, U+2028 kept
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, qz::RegEscapeControls(c.text)) << c.shown;
}

}  // namespace
