// The field map: keys of row number and case-sensitive name, a repeated declaration keeping the first field,
// resolving every field against a table (a failing field logged and the walk going on), finding and
// removing fields, emptying the map, and declarations racing from several threads.
#include "teleprompterfixture.h"
#include "valuetable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qz::testing::LoggedWith;
using qz::testing::TakeThreadItem;
using qz::testing::ThreadHasErrorInfo;

qz::ComPtr<IQZFieldMap> NewMap() {
  qz::ComPtr<IQZFieldMap> map;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZFieldMap, &map, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, map->Create());
  return map;
}

// For keys that must exist. Tests that expect a miss call Find directly, because here a miss
// counts as a failure.
qz::ComPtr<IQZField> Found(IQZFieldMap* map, const char16_t* name, LONG row) {
  qz::ComPtr<IQZField> field;
  EXPECT_EQ(S_OK, map->Find(name, row, &field)) << qz::ToUtf8(name) << " row " << row;
  return field;
}

// The tests give declarations different defaults, so this text tells which declaration a field
// came from.
std::u16string DefaultOf(IQZField* field) {
  qz::Bstr text;
  EXPECT_EQ(S_OK, field->GetDefault(&text));
  return text.ToU16();
}

// Four declarations leave three fields, as the second has the same row and spelling as the first.
TEST(FieldMap, KeysAreRowAndCaseSensitiveName) {
  qz::ComPtr<IQZFieldMap> map = NewMap();
  ASSERT_EQ(S_OK, map->CreateField(u"title", 0, u"first"));
  ASSERT_EQ(S_OK, map->CreateField(u"title", 0, u"second")) << "a repeated declaration succeeds";
  ASSERT_EQ(S_OK, map->CreateField(u"Title", 0, u"upper"));
  ASSERT_EQ(S_OK, map->CreateField(u"title", 1, u"row one"));

  EXPECT_EQ(u"first", DefaultOf(Found(map, u"title", 0))) << "and keeps the first field";
  EXPECT_EQ(u"upper", DefaultOf(Found(map, u"Title", 0)));
  EXPECT_EQ(u"row one", DefaultOf(Found(map, u"title", 1)));

  // "TITLE" matches neither "title" nor "Title", though column lookup in a table ignores case.
  qz::ComPtr<IQZField> untouched;
  EXPECT_EQ(E_FAIL, map->Find(u"TITLE", 0, &untouched));
  EXPECT_FALSE(untouched);
  EXPECT_FALSE(ThreadHasErrorInfo()) << "a missing field is no error item";
}

TEST(FieldMap, RefusedArguments) {
  qz::ComPtr<IQZFieldMap> map = NewMap();
  qz::ComPtr<IQZField> out;
  std::vector<std::pair<HRESULT, std::u16string>> seen;
  // The refused call has returned before the lambda runs, so the item taken is its own, and it is
  // gone before the next call.
  auto record = [&](HRESULT hr) { seen.emplace_back(hr, TakeThreadItem().Param(u"PARAM")); };
  record(map->CreateField(u"n", -1, nullptr));
  record(map->CreateField(nullptr, 0, nullptr));
  record(map->DestroyField(u"n", -1));
  record(map->Find(nullptr, 0, &out));
  record(map->Find(u"n", -1, &out));
  record(map->Find(u"n", 0, nullptr));
  record(map->ResolveFields(nullptr));
  // In the order of the calls above. A null output pointer gives E_POINTER; a null input or a
  // negative row gives E_INVALIDARG.
  const std::vector<std::pair<HRESULT, std::u16string>> expected = {
      {E_INVALIDARG, u"lRowNum"}, {E_INVALIDARG, u"lpwsName"}, {E_INVALIDARG, u"lRowNum"},
      {E_INVALIDARG, u"lpwsName"}, {E_INVALIDARG, u"lRowNum"}, {E_POINTER, u"ppIQZField"},
      {E_INVALIDARG, u"pIQZTelePrompter"},
  };
  EXPECT_EQ(expected, seen);
  EXPECT_EQ(S_OK, map->CreateField(u"n", 0, nullptr)) << "row 0 is a row";
}

TEST(FieldMap, ResolveFieldsBindsEveryFieldAndGoesOnPastFailures) {
  qz::testing::ScopedFakeLogger log;
  qz::ComPtr<_Connection> connection = qz::testing::OpenShowsConnection();
  // The ORDER BY fixes the row numbers that the cases below rely on: News is row 0 and Film is row
  // 2.
  qz::ComPtr<IQZTelePrompter> table =
      qz::testing::LoadedTable(connection.Get(), u"SELECT id, title, minutes FROM show ORDER BY id");
  qz::ComPtr<IQZFieldMap> map = NewMap();
  EXPECT_EQ(S_OK, map->ResolveFields(table)) << "an empty map";
  for (auto [name, row] : {std::pair{u"title", 0}, {u"TITLE", 2}, {u"minutes", 1}, {u"title", 3}, {u"nope", 0}})
    ASSERT_EQ(S_OK, map->CreateField(name, row, nullptr));
  // Succeeds although two of the five fields find nothing; whether a field got a value shows only
  // in its own status.
  ASSERT_EQ(S_OK, map->ResolveFields(table));

  struct Case {
    const char16_t* name;
    LONG row;
    LONG status;
    const char16_t* text;
  };
  for (const Case& c : {Case{u"title", 0, 1, u"News"}, Case{u"TITLE", 2, 1, u"Film"}, Case{u"minutes", 1, 1, u"15"},
                        Case{u"title", 3, 0, nullptr}, Case{u"nope", 0, 0, nullptr}}) {
    SCOPED_TRACE(qz::ToUtf8(c.name));
    qz::ComPtr<IQZField> field = Found(map, c.name, c.row);
    LONG status = -1;
    ASSERT_EQ(S_OK, field->GetStatus(&status));
    EXPECT_EQ(c.status, status);
    qz::Bstr text;
    // A case without text expects S_FALSE, the getter's answer for a field with no value.
    EXPECT_EQ(c.text ? S_OK : S_FALSE, field->GetBSTRValue(&text));
    if (c.text) {
      EXPECT_EQ(c.text, text.View());
    }
  }

  // A field whose Resolve fails (the index form on a table without groups) is logged, the others are still
  // resolved, and the failing field stays in the map.
  ASSERT_EQ(S_OK, map->CreateField(u"1.title", 0, nullptr));
  // Resolves the earlier fields again too, so "minutes" at row 1 changes from 15 to the new
  // table's "plain".
  ASSERT_EQ(S_OK, map->ResolveFields(qz::testing::NewValueTable(qz::Variant(u"plain"))));
  auto failed = LoggedWith(log, u"Resolve QZField");
  // One entry for six fields: only the index form failed.
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(u"Get teleprompter group", failed[0].contexts.at(0).description);
  qz::Bstr text;
  EXPECT_EQ(S_OK, Found(map, u"minutes", 1)->GetBSTRValue(&text));
  EXPECT_EQ(u"plain", text.View());
  EXPECT_TRUE(Found(map, u"1.title", 0));
}

TEST(FieldMap, FieldsLiveFromCreateFieldToDestroy) {
  qz::ComPtr<IQZFieldMap> map = NewMap();
  ASSERT_EQ(S_OK, map->CreateField(u"a", 0, u"old"));
  ASSERT_EQ(S_OK, map->CreateField(u"b", 0, nullptr));
  // A second reference, held across the removal to see what becomes of the field itself.
  qz::ComPtr<IQZField> held = Found(map, u"a", 0);

  ASSERT_EQ(S_OK, map->DestroyField(u"a", 0));
  qz::ComPtr<IQZField> none;
  EXPECT_EQ(E_FAIL, map->Find(u"a", 0, &none));
  // The default was "old" and now reads empty, so removal resets the field and does not merely
  // drop the map's reference.
  EXPECT_EQ(u"", DefaultOf(held)) << "a removed field has been destroyed; the caller's reference keeps it";
  ASSERT_EQ(S_OK, map->CreateField(u"a", 0, u"new"));
  EXPECT_EQ(u"new", DefaultOf(Found(map, u"a", 0)));
  // Declaring a removed key again makes a new object; the one still held is not put back.
  EXPECT_FALSE(qz::IsSameObject(held.Get(), Found(map, u"a", 0).Get()));

  EXPECT_EQ(E_FAIL, map->DestroyField(u"zzz", 0));
  EXPECT_FALSE(ThreadHasErrorInfo());
  EXPECT_TRUE(Found(map, u"b", 0)) << "an unknown key changes nothing";

  ASSERT_EQ(S_OK, map->Destroy());
  EXPECT_EQ(S_OK, map->Destroy()) << "twice";
  EXPECT_EQ(E_FAIL, map->Find(u"b", 0, &none));
  ASSERT_EQ(S_OK, map->CreateField(u"b", 0, nullptr)) << "an emptied map fills again";
}

// Threads that declare the same keys at once all succeed, and each key ends with one field.
TEST(FieldMap, RacingDeclarationsOfOneKeySucceed) {
  // Eight threads declare the same 50 keys in the same order, 400 calls in all, so that they
  // collide on a key as often as possible.
  qz::ComPtr<IQZFieldMap> map = NewMap();
  constexpr int kThreads = 8;
  constexpr LONG kRows = 50;
  std::vector<std::thread> threads;
  // One counter per thread, each written by its own thread only, so the counting needs no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; what is captured by
    // reference lives until after the join.
    threads.emplace_back([&, t] {
      for (LONG row = 0; row < kRows; ++row)
        if (map->CreateField(u"shared", row, nullptr) != S_OK) ++failures[static_cast<size_t>(t)];
    });
  }
  // Must come before the counters are read, and before the map and vectors used by the threads go
  // out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
  // Checks that every key can be found and carries its name, whichever thread declared it first.
  for (LONG row = 0; row < kRows; ++row) {
    qz::Bstr name;
    ASSERT_EQ(S_OK, Found(map, u"shared", row)->GetName(&name));
    EXPECT_EQ(u"shared", name.View());
  }
}

}  // namespace
