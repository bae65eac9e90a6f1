// Enumeration by index of a key's values and sub-keys: a walk over 0, 1, 2, ... reads a row a step however
// many the key holds, and lists every row that stays the whole walk once while others are added or removed
// between the calls; each handle walks on its own; values of a registry command take no index; the key's
// counts; a store made before the enumeration's index gains it.
#include "registry/headend.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using qz::reg::KeyRow;
using qz::reg::Txn;

// One of a key's two enumerations, with the changes a walk meets between its calls.
struct Enumeration {
  const char* what;
  LONG (*ask)(HKEY key, DWORD index, DWORD chars, std::u16string* name);  // chars: the name buffer's size
  LONG (*add)(HKEY key, const std::u16string& name);
  LONG (*remove)(HKEY key, const std::u16string& name);
};

LONG AskValue(HKEY key, DWORD index, DWORD chars, std::u16string* name) {
  char16_t buf[64];
  LONG rc = RegEnumValueW(key, index, buf, &chars, nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) name->assign(buf, chars);
  return rc;
}

LONG AskSubkey(HKEY key, DWORD index, DWORD chars, std::u16string* name) {
  char16_t buf[64];
  LONG rc = RegEnumKeyExW(key, index, buf, &chars, nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) name->assign(buf, chars);
  return rc;
}

LONG AddValue(HKEY key, const std::u16string& name) { return qz::RegWriteDword(key, name.c_str(), 1); }
LONG RemoveValue(HKEY key, const std::u16string& name) { return RegDeleteValueW(key, name.c_str()); }

LONG AddSubkey(HKEY key, const std::u16string& name) {
  HKEY made = nullptr;
  LONG rc = RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(made);
  return rc;
}
LONG RemoveSubkey(HKEY key, const std::u16string& name) { return RegDeleteKeyW(key, name.c_str()); }

const Enumeration kValues{"values", &AskValue, &AddValue, &RemoveValue};
const Enumeration kSubkeys{"sub-keys", &AskSubkey, &AddSubkey, &RemoveSubkey};

std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

HKEY Create(HKEY root, const std::u16string& path) {
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  return k;
}

// Runs a walk's steps, separated by spaces, on a key through two handles of it (A and B):
//   2=c   handle A asks index 2 and is given c ("." for ERROR_NO_MORE_ITEMS); B2=c the same through B
//   2!    handle A asks index 2 with no room for a name and is told ERROR_MORE_DATA
//   -c    c is removed                  +c    c is added
void Walk(const Enumeration& e, HKEY a, HKEY b, std::string_view steps) {
  std::istringstream in{std::string(steps)};
  for (std::string step; in >> step;) {
    SCOPED_TRACE(step);
    if (step[0] == '-' || step[0] == '+') {
      const std::u16string name = Wide(step.substr(1));
      EXPECT_EQ(ERROR_SUCCESS, step[0] == '-' ? e.remove(a, name) : e.add(a, name));
      continue;
    }
    const HKEY through = step[0] == 'B' ? b : a;
    if (step[0] == 'B') step.erase(0, 1);
    const DWORD index = static_cast<DWORD>(std::stoul(step));
    const std::string expected = step.substr(step.find_first_not_of("0123456789"));
    std::u16string name;
    if (expected == "!") {
      EXPECT_EQ(ERROR_MORE_DATA, e.ask(through, index, 1, &name));
    } else if (expected == "=.") {
      EXPECT_EQ(ERROR_NO_MORE_ITEMS, e.ask(through, index, 64, &name));
    } else {
      EXPECT_EQ(ERROR_SUCCESS, e.ask(through, index, 64, &name));
      EXPECT_EQ(Wide(expected.substr(1)), name);
    }
  }
}

// Each walk starts on a key holding a, b, c, d, e and f, created in that order (so listed in that order both
// as values and as sub-keys). Where the two enumerations differ, `subkeys` holds the sub-keys' walk: values
// are listed in creation order, sub-keys in name order.
TEST(RegistryEnumeration, RowsAddedAndRemovedBetweenCallsLeaveEveryOtherRowListedOnce) {
  const struct {
    const char* what;
    const char* values;
    const char* subkeys;
  } cases[] = {
      {"a plain walk", "0=a 1=b 2=c 3=d 4=e 5=f 6=. 6=.", nullptr},
      {"the row just listed removed", "0=a 1=b 2=c -c 3=d 4=e 5=f 6=.", nullptr},
      {"it and the next removed", "0=a 1=b -b -c 2=d 3=e 4=f 5=.", nullptr},
      {"a row ahead removed", "0=a 1=b -e 2=c 3=d 4=f 5=.", nullptr},
      {"a row behind removed", "0=a 1=b 2=c -a 3=d 4=e 5=f 6=.", nullptr},
      {"every row removed", "0=a 1=b -a -b -c -d -e -f 2=. 0=.", nullptr},
      {"rows added", "0=a 1=b 2=c +bb +g 3=d 4=e 5=f 6=bb 7=g 8=.", "0=a 1=b 2=c +bb +g 3=d 4=e 5=f 6=g 7=."},
      {"a row added ahead", "0=a 1=b +cc 2=c 3=d 4=e 5=f 6=cc 7=.", "0=a 1=b +cc 2=c 3=cc 4=d 5=e 6=f 7=."},
      {"a row added once the end was reached", "5=f 6=. +g 6=g 7=.", nullptr},
      {"the same index asked again", "0=a 1=b 1=b 2=c 2=c -c 2=d 3=e 4=f 5=.", nullptr},
      {"a name too long asked again, or passed over", "0=a 1! 1=b 2! 3=d 3! -d 3=e 4=f 5=.", nullptr},
      {"a row behind removed before a name too long is asked again", "0=a 1=b 2! -a 2=c 3=d 4=e 5=f 6=.", nullptr},
      {"indexes asked backwards", "0=a 1=b 2=c 3=d 2=c 1=b 0=a 1=b 2=c 5=f 4=e 5=f 6=.", nullptr},
      {"each handle walks on its own",
       "0=a 1=b B0=a -b B1=c 2=c B2=d 3=d -d B3=e 4=e B4=f 5=f B5=. 6=.", nullptr},
  };
  for (const Enumeration* e : {&kValues, &kSubkeys}) {
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(e->what) + ": " + c.what);
      const std::u16string path = u"SOFTWARE\\Enumeration\\" + Wide(e->what) + u"\\" + Wide(std::to_string(n++));
      HKEY a = Create(HKEY_LOCAL_MACHINE, path), b = nullptr;
      ASSERT_NE(nullptr, a);
      for (const char* name : {"a", "b", "c", "d", "e", "f"}) ASSERT_EQ(ERROR_SUCCESS, e->add(a, Wide(name)));
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &b));
      Walk(*e, a, b, e == &kSubkeys && c.subkeys ? c.subkeys : c.values);
      RegCloseKey(b);
      RegCloseKey(a);
    }
  }
}

// Values a registry command set or deleted take no index, wherever they lie among the site's.
TEST(RegistryEnumeration, ValuesOfARegistryCommandTakeNoIndex) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enumeration\\Commands");
  ASSERT_NE(nullptr, k);
  const BYTE one[4] = {1, 0, 0, 0};
  for (const char* name : {"a", "x", "b", "y", "z", "c", "w"}) {
    const std::u16string wide = Wide(name);
    if (name[0] >= 'w') {
      ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(k, wide.c_str(), REG_DWORD, one, 4));
    } else {
      ASSERT_EQ(ERROR_SUCCESS, AddValue(k, wide));
    }
  }
  ASSERT_EQ(ERROR_SUCCESS, qz::RegDeleteValueByCommand(k, u"y"));
  Walk(kValues, k, nullptr, "0=a 1=b 2=c 3=. 1=b 0=a 2=c 1=b 2=c 3=.");
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  EXPECT_EQ(3u, values);
  RegCloseKey(k);
}

// The key's counts and longest lengths, of an empty key and of one with classes.
TEST(RegistryEnumeration, QueryInfoOfAnEmptyKeyAndOfSubkeysWithClasses) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enumeration\\Info");
  ASSERT_NE(nullptr, k);
  auto info = [&](DWORD* subkeys, DWORD* maxSub, DWORD* maxClass, DWORD* values, DWORD* maxName, DWORD* maxData) {
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, subkeys, maxSub, maxClass, values,
                                              maxName, maxData, nullptr, nullptr));
  };
  DWORD subkeys = 9, maxSub = 9, maxClass = 9, values = 9, maxName = 9, maxData = 9;
  info(&subkeys, &maxSub, &maxClass, &values, &maxName, &maxData);
  EXPECT_EQ((std::vector<DWORD>{0, 0, 0, 0, 0, 0}),
            (std::vector<DWORD>{subkeys, maxSub, maxClass, values, maxName, maxData}));
  for (const auto& [name, cls] : {std::pair{u"first", u"a class"}, std::pair{u"second one", u"cls"}}) {
    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(k, name, 0, const_cast<LPWSTR>(cls), 0, KEY_ALL_ACCESS, nullptr, &sub,
                                             nullptr));
    RegCloseKey(sub);
  }
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"empty", 0, REG_BINARY, nullptr, 0));
  info(&subkeys, &maxSub, &maxClass, &values, &maxName, &maxData);
  EXPECT_EQ((std::vector<DWORD>{2, 10, 7, 1, 5, 0}),
            (std::vector<DWORD>{subkeys, maxSub, maxClass, values, maxName, maxData}));
  RegCloseKey(k);
}

// The name of the n-th row of a key of many, sorting as the rows were made.
std::u16string RowName(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "r%06d", n);
  return Wide(text);
}

// A walk over a key of many rows reads a row a step: a walk that counted each index from the first row
// would take minutes here, not the seconds allowed (the bound is wide enough for the sanitized build).
TEST(RegistryEnumeration, AWalkOverManyRowsReadsARowAStep) {
  constexpr int kRows = 20000;
  for (const Enumeration* e : {&kValues, &kSubkeys}) {
    SCOPED_TRACE(e->what);
    const std::u16string name = Wide(e->what);
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Many\\" + name);
    ASSERT_NE(nullptr, k);
    // The rows are written in one transaction: a write each would spend the time on the disk.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::reg::Store::Instance().Write([&](Txn& txn) -> DWORD {
      std::optional<KeyRow> key = txn.Root("HKEY_LOCAL_MACHINE");
      for (std::u16string_view step : {std::u16string_view(u"SOFTWARE"), std::u16string_view(u"Many"),
                                       std::u16string_view(name)}) {
        key = txn.Child(*key, step);
      }
      const BYTE one[4] = {1, 0, 0, 0};
      for (int i = 0; i < kRows; ++i) {
        if (e == &kValues) {
          txn.SetValue(*key, RowName(i), REG_DWORD, one, 4);
        } else {
          txn.CreateChild(*key, RowName(i), {});
        }
      }
      return ERROR_SUCCESS;
    }));
    const auto start = std::chrono::steady_clock::now();
    DWORD index = 0;
    for (std::u16string row; e->ask(k, index, 64, &row) == ERROR_SUCCESS; ++index) {
      if (row != RowName(static_cast<int>(index))) {
        ADD_FAILURE() << "index " << index << " is another row";
        break;
      }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(static_cast<DWORD>(kRows), index);
    EXPECT_LT(std::chrono::duration<double>(took).count(), 10.0);
    RegCloseKey(k);
  }
}

// A store made before the enumeration's index gains it when it is opened: without it every step of a walk
// over a key's values would sort all of them.
TEST(RegistryEnumeration, AStoreOfThePreviousSchemaGainsTheIndex) {
  const char* path = std::getenv("QZ_REGISTRY");
  pid_t child = fork();  // the store is made by another process, so this one opens it afresh
  if (child == 0) _exit(qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 1) == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(0, WEXITSTATUS(status));
  auto exec = [&](const char* sql, int* found) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path, &db));
    auto count = [](void* out, int, char** row, char**) {
      *static_cast<int*>(out) = std::atoi(row[0]);
      return 0;
    };
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, found ? +count : nullptr, found, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  const char* kIndexes = "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'vals'";
  int before = 0, after = 0;
  exec(kIndexes, &before);
  exec("DROP INDEX vals_by_origin; PRAGMA user_version = 2", nullptr);
  Walk(kValues, HKEY_LOCAL_MACHINE, nullptr, "0=v 1=.");
  exec(kIndexes, &after);
  EXPECT_EQ(before, after);
  EXPECT_GE(after, 2);  // the one of its unique names, and the enumeration's
}

}  // namespace
