// The registry calls: keys, values, type rules, error codes, case rules, enumeration order, deletion and
// access checks, each against the test's own store.
#include "registry/registry.h"
#include "registry/regfile.h"
#include "registry/regvalue.h"
#include "base/clock.h"
#include "base/utf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A key created for the test and closed at the end.
class Key {
 public:
  // The call opens a key that already exists, so two objects on one path hold two handles to the
  // same key, each with its own rights. gtest's ASSERT macros return from the function, which a
  // constructor does not allow, so a failure here is recorded and the test goes on.
  Key(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &h_, nullptr));
  }
  // Closes the handle and nothing more: the key and its values stay in the store, which lets a
  // test make keys with short-lived objects.
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  // Lets a Key stand wherever the calls take an HKEY, also as the root of another Key. The object
  // still owns the handle, so a caller must not close it.
  operator HKEY() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Hands back the error code unchecked, so that the calling test can wrap it in its own ASSERT and
// stop there.
LONG SetString(HKEY k, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  return qz::RegWriteString(k, name, text, type);
}

// Asks for index 0, 1, 2 and so on until the call reports the end, so the result has the
// registry's own enumeration order and the tests can compare that order directly.
std::vector<std::u16string> SubKeys(HKEY k) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t buf[256];
    // Set anew for each index: the call takes the buffer's capacity in this variable and leaves
    // the name's length in it. A key name has at most 255 characters, so 256 leaves room for the
    // terminator.
    DWORD n = 256;
    LONG rc = RegEnumKeyExW(k, i, buf, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(ERROR_SUCCESS, rc);
    names.emplace_back(buf, n);
  }
  return names;
}

// The counterpart of SubKeys for values. The null type and data arguments ask for the names alone,
// so values of any type and size can be listed.
std::vector<std::u16string> ValueNames(HKEY k) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t buf[256];
    DWORD n = 256;
    LONG rc = RegEnumValueW(k, i, buf, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(ERROR_SUCCESS, rc);
    names.emplace_back(buf, n);
  }
  return names;
}

TEST(RegistryKeys, CreateMakesEveryMissingKeyAndReportsTheDisposition) {
  HKEY k = nullptr;
  DWORD disp = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, &disp));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
  RegCloseKey(k);
  // The same path in lower case must lead to the same key, so the disposition changes from created
  // to opened.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\a\\b\\c", 0, nullptr, 0, KEY_READ,
                                           nullptr, &k, &disp));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
  RegCloseKey(k);
  // The two parents were made on the way to C. The third path mixes its case and ends in a
  // backslash, which is accepted.
  for (const char16_t* path : {u"SOFTWARE\\A", u"SOFTWARE\\A\\B", u"Software\\a\\B\\c\\"}) {
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k)) << qz::ToUtf8(path);
    RegCloseKey(k);
  }
  // The hives are separate trees.
  k = reinterpret_cast<HKEY>(1);
  // The handle was set to a non-null value first, so the null found afterwards shows that a failed
  // open clears it.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\A", 0, KEY_READ, &k));
  EXPECT_EQ(nullptr, k);
}

TEST(RegistryKeys, BadPathsAndHandles) {
  HKEY k = nullptr;
  // A backslash at the start is refused, and so is an empty name between two backslashes below.
  // One at the end of a path is allowed.
  EXPECT_EQ(ERROR_BAD_PATHNAME, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                nullptr, &k, nullptr));
  // One character more than the longest key name, which is 255.
  std::u16string longName(256, u'x');
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"A", 0, KEY_READ, &k));
  // A null path opens the root itself again under a new handle. Unlike the predefined root, that
  // handle can be closed once, and a second close finds it invalid.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(k));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));  // predefined roots stay open
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &k));
  RegCloseKey(k);
}

TEST(RegistryKeys, NamesKeepTheirCaseAndEnumerateSortedWithoutRegardToCase) {
  Key root(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order");
  // Each Key lives for one round of the loop. Its handle is closed at the end of the round, and
  // the key remains to be enumerated.
  for (const char16_t* name : {u"delta", u"Alpha", u"charlie", u"BRAVO", u"Écho", u"echo2"}) {
    Key k(root, name);
  }
  Key again(root, u"ALPHA");  // the same key: no new name, the first case kept
  // BRAVO between Alpha and charlie shows that case plays no part in the order; a plain comparison
  // of code units would put both capitalised ASCII names ahead of the small ones. Écho comes last
  // because its first letter lies beyond the ASCII letters, in either case.
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"BRAVO", u"charlie", u"delta", u"echo2", u"Écho"}), SubKeys(root));
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, u"éCHO", 0, KEY_READ, &k));  // non-ASCII letters fold too
  RegCloseKey(k);
}

TEST(RegistryValues, EnumerateInCreationOrderAndKeepTheirPlaceWhenRewritten) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values");
  for (const char16_t* name : {u"zeta", u"Alpha", u"mid"}) ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, name, 1));
  // Rewrites the value Alpha under another case and with another type. The data and type change,
  // while the name's first spelling and its second place in the list stay.
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, u"ALPHA", u"now a string"));
  EXPECT_EQ((std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}), ValueNames(k));
  std::u16string s;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"alpha", &s));
  EXPECT_EQ(u"now a string", s);
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"ZETA"));
  // The value is already gone through its other spelling, so a second deletion finds nothing.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(k, u"zeta"));
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"mid"}), ValueNames(k));
}

TEST(RegistryValues, EveryTypeRoundTripsByteForByte) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types");
  // A null name stands for the key's default value.
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Numbers are stored with the low byte first: the bytes 78 56 34 12 read back below as
  // 0x12345678, and 1 to 8 as 0x0807060504030201.
  const std::vector<Case> cases = {
      {u"sz", REG_SZ, qz::StringBytes(u"text")},
      {u"expand", REG_EXPAND_SZ, qz::StringBytes(u"%SystemRoot%\\x")},
      {u"multi", REG_MULTI_SZ, qz::MultiStringBytes({u"one", u"two"})},
      {u"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"binary", REG_BINARY, {0, 0xFF, 0, 0x10}},
      {u"empty binary", REG_BINARY, {}},
      {nullptr, REG_SZ, qz::StringBytes(u"default")},
  };
  // Everything is written before anything is read, so a write that disturbed another value would
  // show in the second loop.
  for (const auto& c : cases)
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
  for (const auto& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, qz::RegReadRaw(k, c.name, &type, &data)) << qz::ToUtf8(c.name);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data, data);
  }
  // The default value answers to an empty name as well as to a null one.
  std::u16string s;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"", &s));
  EXPECT_EQ(u"default", s);
  // REG_EXPAND_SZ is returned as stored, never expanded.
  DWORD type = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"expand", &s, &type));
  EXPECT_EQ(u"%SystemRoot%\\x", s);
  EXPECT_EQ(REG_EXPAND_SZ, type);
  DWORD dw = 0;
  ULONGLONG qw = 0;
  std::vector<std::u16string> multi;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, u"dword", &dw));
  EXPECT_EQ(0x12345678u, dw);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadQword(k, u"qword", &qw));
  EXPECT_EQ(0x0807060504030201ull, qw);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadMultiString(k, u"multi", &multi));
  EXPECT_EQ((std::vector<std::u16string>{u"one", u"two"}), multi);
}

TEST(RegistryValues, TypedReadersRefuseTheWrongTypeOrForm) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rules");
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, u"text", u"12"));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"number", 12));
  // Two UTF-16 units, a and b, with no zero unit after them. The raw write takes such data as
  // given; the form is checked by the typed readers.
  const BYTE unterminated[] = {'a', 0, 'b', 0};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"unterminated", 0, REG_SZ, unterminated, sizeof unterminated));
  // Two bytes, where a DWORD has four.
  const BYTE shortDword[] = {1, 2};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"short", 0, REG_DWORD, shortDword, sizeof shortDword));
  // Three bytes make one and a half UTF-16 units, so this cannot be a string whatever its last
  // byte is.
  const BYTE odd[] = {'a', 0, 0};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"odd", 0, REG_SZ, odd, sizeof odd));

  DWORD dw = 0;
  std::u16string s;
  // Text that looks like a number is not converted: the stored type decides.
  EXPECT_EQ(ERROR_INVALID_DATA, qz::RegReadDword(k, u"text", &dw));
  EXPECT_EQ(ERROR_INVALID_DATA, qz::RegReadDword(k, u"short", &dw));
  EXPECT_EQ(ERROR_INVALID_DATA, qz::RegReadString(k, u"number", &s));
  EXPECT_EQ(ERROR_INVALID_DATA, qz::RegReadString(k, u"unterminated", &s));
  EXPECT_EQ(ERROR_INVALID_DATA, qz::RegReadString(k, u"odd", &s));
  // A value that is absent has an error code of its own, so a caller can tell it from one with
  // unusable data.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(k, u"missing", &dw));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadString(k, u"missing", &s));
  // The raw query still gives such data as it was stored.
  DWORD type = 0;
  BYTE buf[8];
  DWORD size = sizeof buf;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"unterminated", nullptr, &type, buf, &size));
  // No terminator is added to the data or counted in its size.
  EXPECT_EQ(4u, size);
  EXPECT_EQ(REG_SZ, type);
}

TEST(RegistryValues, ShortBuffersGiveMoreDataWithTheSizeNeeded) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Sizes");
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, u"v", u"hello"));  // 12 bytes with the terminator

  DWORD type = 0, size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"v", nullptr, &type, nullptr, &size));  // size query
  EXPECT_EQ(12u, size);
  BYTE buf[16];
  size = 4;  // what a DWORD read of a string value passes
  // The size goes in as the buffer's capacity, 4, and comes out as the 12 bytes needed. The type
  // is filled in as well, so the caller learns that this is a string.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(k, u"v", nullptr, &type, buf, &size));
  EXPECT_EQ(12u, size);
  EXPECT_EQ(REG_SZ, type);
  size = 12;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"v", nullptr, &type, buf, &size));
  EXPECT_EQ(0, std::memcmp(buf, qz::StringBytes(u"hello").data(), 12));
  // A data buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(k, u"v", nullptr, &type, buf, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(k, u"missing", nullptr, &type, buf, &size));

  // Enumeration: a name buffer without room for the terminator, and a short data buffer.
  char16_t name[2];
  // The capacity counts the terminator, so the one-letter name v needs 2.
  DWORD nameLen = 1;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(k, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr));
  // Now the name fits and the data buffer is what falls short: 2 bytes offered for 12.
  nameLen = 2;
  size = 2;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(k, 0, name, &nameLen, nullptr, &type, buf, &size));
  EXPECT_EQ(12u, size);
  // The key holds one value, so index 1 is past the end.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(k, 1, name, &nameLen, nullptr, nullptr, nullptr, nullptr));

  Key sub(k, u"sixty-four-characters-long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  char16_t keyName[64];
  DWORD keyLen = 64;  // 64 characters need 65 with the terminator
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(k, 0, keyName, &keyLen, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(k, 1, keyName, &keyLen, nullptr, nullptr, nullptr, nullptr));
}

TEST(RegistryKeys, QueryInfoCountsAndLongestLengths) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info");
  Key a(k, u"a"), b(k, u"longer");
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, u"name7ch", u"0123456789"));  // 22 bytes
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"n", 1));
  DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME ft{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values,
                                            &maxName, &maxData, nullptr, &ft));
  EXPECT_EQ(2u, subkeys);
  // Name lengths are in characters without the terminator: 6 for "longer", and 7 for the longest
  // value name below. The longest data is in bytes and includes it: 11 units of 2 bytes make 22.
  EXPECT_EQ(6u, maxSub);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(7u, maxName);
  EXPECT_EQ(22u, maxData);
  // A FILETIME counts steps of 100 ns from 1601, and its low half runs over after about 430
  // seconds, so a present-day time has a high half other than zero.
  EXPECT_NE(0u, ft.dwHighDateTime);
}

// A key's last write time is when its values or sub-keys last changed, whatever the change: as the key itself
// tells it and as its parent's enumeration lists it.
TEST(RegistryKeys, TheLastWriteTimeFollowsEveryChangeOfTheKey) {
  qz::VirtualClock clock;
  // Put in place before the keys are made, and, being declared earlier, removed after their
  // handles are closed. Time then moves only when the test advances it, which allows exact
  // comparisons below.
  qz::ScopedTimeSource use(clock);
  Key parent(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Times");
  Key k(parent, u"Watched");
  auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // Makes or deletes the sub-key and returns the error code in either case. The handle of a new
  // sub-key is closed at once, so none is left open when the later entry deletes it.
  auto sub_key = [&](bool make) {
    if (!make) return RegDeleteKeyW(k, u"sub");
    HKEY made = nullptr;
    const LONG rc = RegCreateKeyExW(k, u"sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
    if (made) RegCloseKey(made);
    return rc;
  };
  // The entries build on each other and must stay in this order. A deletion is the telling case:
  // once b is gone, the newest value left is a, written 10 seconds earlier, so a time worked out
  // from the remaining values would go backwards.
  const struct {
    const char* change;
    std::function<LONG()> make;
  } kChanges[] = {
      {"a new value", [&] { return qz::RegWriteDword(k, u"a", 1); }},
      {"the value rewritten", [&] { return qz::RegWriteDword(k, u"a", 2); }},
      {"another value", [&] { return SetString(k, u"b", u"text"); }},
      {"the first value rewritten after the other", [&] { return qz::RegWriteDword(k, u"a", 3); }},
      {"a value deleted", [&] { return RegDeleteValueW(k, u"b"); }},
      {"a sub-key made", [&] { return sub_key(true); }},
      {"the sub-key deleted", [&] { return sub_key(false); }},
      {"a value written after the sub-key went", [&] { return qz::RegWriteDword(k, u"a", 4); }},
  };
  for (const auto& c : kChanges) {
    // Gives every change a time of its own; a change that failed to update the key would leave it
    // 10 seconds behind.
    clock.Advance(std::chrono::seconds(10));
    const uint64_t now = ticks(qz::CurrentFileTime());
    ASSERT_EQ(ERROR_SUCCESS, c.make()) << c.change;
    FILETIME own{}, listed{};
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &own));
    char16_t name[16];
    DWORD length = 16;
    // Watched is the parent's one sub-key, hence index 0.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, &listed));
    EXPECT_EQ(now, ticks(own)) << c.change;
    EXPECT_EQ(now, ticks(listed)) << c.change;
  }
}

TEST(RegistryKeys, DeleteRefusesKeysWithSubKeysAndTreeDeleteTakesEverything) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child\\Grandchild");
  Key sibling(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed2");  // shares the prefix, must survive
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"v", 1));
  // The handle has the rights for this; the refusal comes from the sub-key Child.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed"));
  // Takes the last key of the path alone. Doomed and Child stay, and the tree delete further down
  // removes them.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child\\Grandchild"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child\\Grandchild"));
  // The handle to the deleted key says so.
  DWORD dw = 0;
  // The handle is still open, so the answer is neither an invalid handle nor a missing value.
  EXPECT_EQ(ERROR_KEY_DELETED, qz::RegReadDword(k, u"v", &dw));
  EXPECT_EQ(ERROR_KEY_DELETED, qz::RegWriteDword(k, u"v", 1));

  Key again(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child\\Grandchild");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(again, u"v", 1));
  // With a path, the named key goes together with everything below it, unlike the call with a null
  // path at the end of this test.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed"));
  HKEY h = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed", 0, KEY_READ, &h));
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed2", 0, KEY_READ, &h));
  RegCloseKey(h);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed"));

  // Without a sub-key path the tree delete empties the key and keeps it.
  Key keep(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept\\Inner");
  // The key already exists as the parent of Inner; this gives a handle to it.
  Key kept(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(kept, u"v", 1));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(kept, nullptr));
  EXPECT_TRUE(SubKeys(kept).empty());
  EXPECT_TRUE(ValueNames(kept).empty());
  // Writing through the same handle shows that the key was emptied in place and not deleted and
  // made again.
  EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(kept, u"v", 2));
  // A hive cannot be deleted.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_CONFIG, u""));
}

TEST(RegistryKeys, AccessOfTheHandleIsChecked) {
  Key setup(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(setup, u"v", 1));
  // Rights belong to the handle: three handles to one key are open here, and each is held to what
  // it asked for.
  Key readOnly(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", KEY_READ);
  Key writeOnly(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", KEY_SET_VALUE);
  DWORD dw = 0;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(readOnly, u"v", &dw));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegWriteDword(readOnly, u"v", 2));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(readOnly, u"v"));
  HKEY h = nullptr;
  // Full access requested for the new key does not help, because the parent's handle lacks the
  // right to create sub-keys.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(readOnly, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegReadDword(writeOnly, u"v", &dw));
  char16_t name[8];
  DWORD n = 8;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExW(writeOnly, 0, name, &n, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(writeOnly, u"v", 3));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(readOnly, u"v", &dw));
  // The write through one handle is seen through the other, and the refused write of 2 left no
  // trace.
  EXPECT_EQ(3u, dw);
  // Generic rights map onto the key rights.
  Key generic(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", GENERIC_READ);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(generic, u"v", &dw));
  EXPECT_EQ(ERROR_ACCESS_DENIED, qz::RegWriteDword(generic, u"v", 2));
}

// Keys nest at most 512 levels below their hive, through the calls and through an import; a tree that deep
// is walked by qzreg (see its tests).
TEST(RegistryKeys, KeysNestAtMostFiveHundredTwelveLevels) {
  std::u16string path = u"SOFTWARE";
  // SOFTWARE is level 1 and the loop adds 511 more, which reaches the limit exactly.
  for (size_t level = 2; level <= 512; ++level) path += u"\\k";
  HKEY deepest = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deepest, nullptr));
  HKEY k = nullptr;
  // These would be levels 513 and 514. The path is refused as a whole, as the failed open of its
  // first part shows next.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(deepest, u"one\\two", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                                     nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(deepest, u"one", 0, KEY_READ, &k)) << "nothing was made";
  RegCloseKey(deepest);

  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Imported";
  // Imported is level 1 and 512 more follow, so the path is one level too deep.
  for (size_t level = 2; level <= 513; ++level) text += "\\k";
  text += "]\n";
  qz::RegTextError err;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, qz::ImportRegText(text, &err));
  // Even the top key is absent: the refused import did not make the part of the path that was
  // within the limit.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Imported", 0, KEY_READ, &k));
}

// Names that differ only in lone surrogate halves are different values.
TEST(RegistryValues, NamesWithLoneSurrogateHalvesStayApart) {
  Key k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halves");
  // A conversion that replaced unpaired halves by U+FFFD would turn the first four names into one.
  // The bare a would also collide with them if the halves were dropped.
  const std::u16string names[] = {u"a\xD800", u"a\xD801", u"a\xDC00", u"a\xFFFD", u"a"};
  // Each value holds its own index, so two names falling together would show as a wrong number.
  for (DWORD i = 0; i < std::size(names); ++i) ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, names[i].c_str(), i));
  EXPECT_EQ(std::vector<std::u16string>(std::begin(names), std::end(names)), ValueNames(k));
  for (DWORD i = 0; i < std::size(names); ++i) {
    // No index is 99, so a read that left the variable untouched cannot pass.
    DWORD value = 99;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, names[i].c_str(), &value));
    EXPECT_EQ(i, value) << i;
  }
}

}  // namespace
