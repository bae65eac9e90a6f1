// The enumerator template: cursor moves, argument checks, clones and their lifetime, record elements that
// the caller owns, and walking one enumerator from several threads.
#include "framework/qzenumimpl.h"

#include "base/utf.h"
#include "com/bstr.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Runs the enumerator template in two forms: over counted interface pointers and over records that
// own a string. A policy tells the template how to zero, take, copy and free one element; the
// helpers build elements with known ids, wrap them in an enumerator and read its position. What
// Next hands out belongs to the caller, so the tests release or free it before they count
// survivors. Clones share the elements but not the cursor, and one enumerator may be walked by
// several threads.
struct tagQZTestRecord {
  BSTR bstrName;
  LONG lValue;
};

}  // namespace

// An enumeration of objects declaring all nine operations, and one of records declaring only the first four.
QZ_INTERFACE(IQZEnumTestObjects, IUnknown, "7A3E5C10-2B4D-4F6A-9C8E-0D1F2A3B4C01") {
  virtual HRESULT Next(ULONG celt, IUnknown * *pElems, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumTestObjects * *ppEnum) = 0;
  virtual HRESULT InitElems(ULONG ulNumElems, IUnknown * *pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, IUnknown * *pElemsSrc, IUnknown * *pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, IUnknown * *pElems) = 0;
  // The count is signed: negative moves back, positive forward. pulNumReset receives the distance
  // actually covered, which is shorter when an end stops the move.
  virtual HRESULT ResetBy(LONG lNumToReset, ULONG * pulNumReset) = 0;
  virtual HRESULT CurrentPosition(ULONG * pulCurrent) = 0;
};

// The four element and position operations are absent here, yet the template has to compile for
// this interface too. The records test reaches them through the implementation class.
QZ_INTERFACE(IQZEnumTestRecords, IUnknown, "7A3E5C10-2B4D-4F6A-9C8E-0D1F2A3B4C02") {
  virtual HRESULT Next(ULONG celt, tagQZTestRecord * pElems, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumTestRecords * *ppEnum) = 0;
};

namespace {

inline constexpr CLSID CLSID_QZEnumTestObjects = QZ_GUID("7A3E5C10-2B4D-4F6A-9C8E-0D1F2A3B4C11");
inline constexpr CLSID CLSID_QZEnumTestRecords = QZ_GUID("7A3E5C10-2B4D-4F6A-9C8E-0D1F2A3B4C12");

struct RecordPolicy {
  static void Zero(tagQZTestRecord* e) { *e = tagQZTestRecord{}; }
  static void Take(tagQZTestRecord* e, const std::pair<std::u16string, LONG>& source) {
    // Detach hands the string over to the record. Without it the temporary would free the string
    // at the end of this statement and leave a dangling pointer.
    e->bstrName = qz::Bstr(source.first).Detach();
    e->lValue = source.second;
  }
  // Overwrites the target without freeing it, so the target may be raw memory, but one that still
  // owns a string would leak it. A null source string stays null, as SysAllocString returns null
  // for it.
  static void Copy(tagQZTestRecord* dst, const tagQZTestRecord& src) {
    dst->bstrName = SysAllocString(src.bstrName);
    dst->lValue = src.lValue;
  }
  static void Free(tagQZTestRecord* e) {
    // The string has to be freed before Zero runs, because Zero overwrites the only pointer to it.
    qz::ClearBstr(&e->bstrName);
    Zero(e);
  }
};

using QZEnumTestObjects =
    QZEnumXXXXImpl<IQZEnumTestObjects, CLSID_QZEnumTestObjects, IUnknown*, QZEnumInterfacePolicy<IUnknown>>;
using QZEnumTestRecords = QZEnumXXXXImpl<IQZEnumTestRecords, CLSID_QZEnumTestRecords, tagQZTestRecord, RecordPolicy>;

// A plain object that counts its live instances.
std::atomic<int> g_alive{0};
// IErrorInfo is used merely as an interface at hand: GetHelpContext carries the id, which lets a
// test recognise an element it holds only as IUnknown.
class Element : public qz::ComClass<Element, IErrorInfo> {
 public:
  explicit Element(int id) : id(id) { ++g_alive; }
  ~Element() override { --g_alive; }
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD* p) override {
    *p = static_cast<DWORD>(id);
    return S_OK;
  }
  const int id;
};

int IdOf(IUnknown* p) {
  DWORD id = 0;
  // The temporary pointers take and give back their own references, so the caller still owns p and
  // has to release it.
  qz::ComPtr<IUnknown>(p).As<IErrorInfo>()->GetHelpContext(&id);
  return static_cast<int>(id);
}

std::vector<qz::ComPtr<IUnknown>> Elements(int n) {
  std::vector<qz::ComPtr<IUnknown>> out;
  for (int i = 0; i < n; ++i) {
    qz::ComPtr<Element> e;
    EXPECT_EQ(S_OK, Element::CreateObject(&e, i));
    // The vector takes its own reference and e drops its own at the end of each pass, so
    // afterwards the vector alone keeps the elements alive.
    out.emplace_back(e->GetUnknown());
  }
  return out;
}

qz::ComPtr<IQZEnumTestObjects> EnumOf(const std::vector<qz::ComPtr<IUnknown>>& items) {
  qz::ComPtr<IQZEnumTestObjects> e;
  EXPECT_EQ(S_OK, QZEnumTestObjects::CreateEnum(items.begin(), static_cast<ULONG>(items.size()), &e));
  return e;
}

ULONG Position(IQZEnumTestObjects* e) {
  // 99 is a position none of these tests expects, so a call that succeeds without writing the
  // result is noticed.
  ULONG at = 99;
  EXPECT_EQ(S_OK, e->CurrentPosition(&at));
  return at;
}

TEST(Enumerator, CursorMovesStopAtTheEnds) {
  auto items = Elements(3);
  qz::ComPtr<IQZEnumTestObjects> e = EnumOf(items);
  IUnknown* got[5] = {};
  ULONG fetched = 0;

  EXPECT_EQ(0u, Position(e));
  // Asking for more than is left is no error: the three remaining elements are delivered, S_FALSE
  // marks the shortfall, and fetched tells how many slots are valid.
  EXPECT_EQ(S_FALSE, e->Next(5, got, &fetched));
  EXPECT_EQ(3u, fetched);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), (std::vector<int>{IdOf(got[0]), IdOf(got[1]), IdOf(got[2])}));
  // FreeElems releases the pointers and sets the slots to null, so the array can be passed to Next
  // again.
  EXPECT_EQ(S_OK, e->FreeElems(3, got));
  EXPECT_EQ(nullptr, got[0]);
  EXPECT_EQ(S_FALSE, e->Next(1, got, &fetched));
  EXPECT_EQ(0u, fetched);

  // (operation, argument, result, position after) from a reset enumerator at position 1.
  struct Case {
    const char* what;
    HRESULT (*run)(IQZEnumTestObjects*, ULONG*);
    HRESULT result;
    ULONG moved;
    ULONG position;
  };
  // With three elements and a start at position 1, Skip(2) lands exactly on the end and gives
  // S_FALSE, while ResetBy(2) makes the same move and gives S_OK, as it covered the whole
  // distance. INT32_MIN is included because its magnitude does not fit a signed 32-bit number; the
  // move still has to stop at 0 after one step.
  const Case cases[] = {
      {"Skip(2) to the end", [](IQZEnumTestObjects* x, ULONG*) { return x->Skip(2); }, S_FALSE, 0, 3},
      {"Skip(1)", [](IQZEnumTestObjects* x, ULONG*) { return x->Skip(1); }, S_OK, 0, 2},
      {"Skip(huge)", [](IQZEnumTestObjects* x, ULONG*) { return x->Skip(0xFFFFFFFF); }, S_FALSE, 0, 3},
      {"ResetBy(-2) stops at the start", [](IQZEnumTestObjects* x, ULONG* n) { return x->ResetBy(-2, n); }, S_FALSE, 1, 0},
      {"ResetBy(-1)", [](IQZEnumTestObjects* x, ULONG* n) { return x->ResetBy(-1, n); }, S_OK, 1, 0},
      {"ResetBy(0)", [](IQZEnumTestObjects* x, ULONG* n) { return x->ResetBy(0, n); }, S_OK, 0, 1},
      {"ResetBy(2)", [](IQZEnumTestObjects* x, ULONG* n) { return x->ResetBy(2, n); }, S_OK, 2, 3},
      {"ResetBy(5) stops at the end", [](IQZEnumTestObjects* x, ULONG* n) { return x->ResetBy(5, n); }, S_FALSE, 2, 3},
      {"ResetBy(INT_MIN)", [](IQZEnumTestObjects* x, ULONG* n) { return x->ResetBy(INT32_MIN, n); }, S_FALSE, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(S_OK, e->Reset());
    ASSERT_EQ(S_OK, e->Skip(1));
    // 77 marks a count that was never written. The Skip rows ignore the pointer, so their 0 in the
    // table is not compared.
    ULONG moved = 77;
    EXPECT_EQ(c.result, c.run(e, &moved));
    if (moved != 77) {
      EXPECT_EQ(c.moved, moved);
    }
    EXPECT_EQ(c.position, Position(e));
  }
}

TEST(Enumerator, OutPointersAreChecked) {
  auto items = Elements(3);
  qz::ComPtr<IQZEnumTestObjects> e = EnumOf(items);
  IUnknown* one = nullptr;
  EXPECT_EQ(S_OK, e->Next(1, &one, nullptr)) << "one element needs no count";
  one->Release();
  // One step in either direction needs no count. From two steps on, the move may be cut short, and
  // a null count pointer is refused.
  EXPECT_EQ(S_OK, e->ResetBy(-1, nullptr));

  struct Case {
    HRESULT result;
    const char16_t* param;
  };
  IUnknown* two[2];
  ULONG n;
  // The calls run while the array is being filled, in the order written, which braces guarantee.
  // Clone is therefore last, and its item is the one found on the thread afterwards.
  const Case cases[] = {
      {e->Next(2, two, nullptr), u"pulNumFetched"},
      {e->Next(1, nullptr, &n), u"pElems"},
      {e->ResetBy(2, nullptr), u"pulNumReset"},
      {e->CurrentPosition(nullptr), u"pulCurrent"},
      {e->Clone(nullptr), u"ppEnum"},
  };
  // Each call left its item; only the last is still on the thread, so check the results and that item.
  for (const Case& c : cases) EXPECT_EQ(E_POINTER, c.result) << qz::ToUtf8(c.param);
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000100Eu, r.code);
  EXPECT_EQ(CLSID_QZEnumTestObjects, r.contexts.at(0).clsid);
  EXPECT_EQ(IID_IQZEnumTestObjects, r.contexts.at(0).iid);
  EXPECT_EQ(u"Clone", r.contexts.at(0).function);
  EXPECT_EQ(u"ppEnum", r.Param(u"PARAM"));

  EXPECT_EQ(E_POINTER, e->ResetBy(-3, nullptr));
  EXPECT_EQ(u"pulNumReset", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

TEST(Enumerator, BeforeInitOnlySkipAndResetAnswer) {
  qz::ComPtr<QZEnumTestObjects> raw;
  // CreateObject alone leaves the enumerator without Init, the state this test needs. Next,
  // CurrentPosition and ResetBy report it as an error, while Skip acts as on an empty enumeration.
  ASSERT_EQ(S_OK, QZEnumTestObjects::CreateObject(&raw));
  IUnknown* got = nullptr;
  ULONG n = 0;
  EXPECT_EQ(QZ_HR(0xC0040400), raw->Next(1, &got, &n));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000101Du, r.code);
  EXPECT_EQ(u"Precondition Not Met", r.contexts.at(0).description);
  EXPECT_EQ(u"Object not initialized", r.Param(u"PARAM"));
  EXPECT_EQ(QZ_HR(0xC0040400), raw->CurrentPosition(&n));
  EXPECT_EQ(QZ_HR(0xC0040400), raw->ResetBy(1, &n));
  EXPECT_EQ(S_FALSE, raw->Skip(1));
  EXPECT_EQ(S_OK, raw->Reset());

  // An empty collection makes an initialised, empty enumerator.
  std::vector<qz::ComPtr<IUnknown>> none;
  // Init with no elements still counts as initialised: the same Next that failed above now gives
  // S_FALSE and a count of 0.
  ASSERT_EQ(S_OK, raw->Init(none.begin(), 0));
  EXPECT_EQ(S_FALSE, raw->Next(1, &got, &n));
  EXPECT_EQ(0u, n);
}

TEST(Enumerator, InitRunsOnceAndKeepsTheFirstContent) {
  auto first = Elements(2), second = Elements(3);
  qz::ComPtr<QZEnumTestObjects> e;
  ASSERT_EQ(S_OK, QZEnumTestObjects::CreateObject(&e));
  ASSERT_EQ(S_OK, e->Init(first.begin(), 2));
  EXPECT_EQ(E_FAIL, e->Init(second.begin(), 3));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0x80001037u, r.code);
  EXPECT_EQ(u"Initialization only allowed once.", r.contexts.at(0).description);
  // Init is a method of the class and not of the enumerated interface, and its report carries
  // IID_NULL.
  EXPECT_EQ(IID_NULL, r.contexts.at(0).iid);
  EXPECT_EQ(S_OK, e->Skip(1));
  // Two steps reach the end of two elements, hence S_FALSE. Had the second Init replaced the
  // content, position 2 of 3 would give S_OK.
  EXPECT_EQ(S_FALSE, e->Skip(1)) << "still the two first elements";
}

TEST(Enumerator, ClonesShareElementsAndKeepThemAlive) {
  g_alive = 0;
  qz::ComPtr<IQZEnumTestObjects> source, clone, clone_of_clone;
  {
    // The vector ends with this block, so any element alive after it is held by the enumerator
    // alone.
    auto items = Elements(4);
    source = EnumOf(items);
  }
  EXPECT_EQ(4, g_alive) << "the enumerator holds its own copies";
  ASSERT_EQ(S_OK, source->Skip(1));
  ASSERT_EQ(S_OK, source->Clone(&clone));
  EXPECT_EQ(1u, Position(clone)) << "a clone starts where its source stands";
  ASSERT_EQ(S_OK, clone->Skip(2));
  EXPECT_EQ(1u, Position(source)) << "moving one cursor leaves the other";
  ASSERT_EQ(S_OK, clone->Clone(&clone_of_clone));

  source = nullptr;
  clone = nullptr;
  EXPECT_EQ(4, g_alive) << "the last clone keeps the elements";
  IUnknown* got = nullptr;
  // The position went 1, then 3 in the clone, and the second clone started from there, so this is
  // the last of the four elements, id 3.
  ASSERT_EQ(S_OK, clone_of_clone->Next(1, &got, nullptr));
  EXPECT_EQ(3, IdOf(got));
  // This reference has to go before the last clone does, otherwise one element would survive and
  // the final count would be 1.
  got->Release();
  clone_of_clone = nullptr;
  EXPECT_EQ(0, g_alive);
}

TEST(Enumerator, RecordsHandedOutAreTheCallersOwn) {
  const std::vector<std::pair<std::u16string, LONG>> rows = {{u"alpha", 1}, {u"beta", 2}};
  qz::ComPtr<IQZEnumTestRecords> e;
  ASSERT_EQ(S_OK, QZEnumTestRecords::CreateEnum(rows.begin(), 2, &e));
  // The cast is valid because CreateEnum of this very class made the object. It is needed since
  // IQZEnumTestRecords does not declare InitElems, CopyElems or FreeElems.
  qz::ComPtr<QZEnumTestRecords> impl(static_cast<QZEnumTestRecords*>(e.Get()));

  tagQZTestRecord got[2];
  // The array starts with undefined content; after this its strings are null and FreeElems may be
  // called on it even if nothing was fetched.
  ASSERT_EQ(S_OK, impl->InitElems(2, got));
  EXPECT_EQ(nullptr, got[1].bstrName);
  ULONG n = 0;
  ASSERT_EQ(S_OK, e->Next(2, got, &n));
  EXPECT_EQ(u"beta", qz::BstrView(got[1].bstrName));
  tagQZTestRecord copies[2];
  ASSERT_EQ(S_OK, impl->CopyElems(2, got, copies));
  // The originals are freed before the copies are read, so a copy that shared a string would show
  // here.
  ASSERT_EQ(S_OK, impl->FreeElems(2, got));
  EXPECT_EQ(0, got[0].lValue);
  EXPECT_EQ(u"alpha", qz::BstrView(copies[0].bstrName)) << "copies own fresh strings";
  impl->FreeElems(2, copies);

  ASSERT_EQ(S_OK, e->Reset());
  ASSERT_EQ(S_OK, e->Next(1, got, nullptr));
  EXPECT_EQ(u"alpha", qz::BstrView(got[0].bstrName)) << "the enumerator's own copy is unaffected";
  impl->FreeElems(1, got);

  qz::ComPtr<ISupportErrorInfo> support = e.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZEnumTestRecords));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZEnumTestObjects));
}

TEST(Enumerator, HoldsALockOnItsLibrary) {
  // Other objects may already hold locks on the module, so the test compares with this starting
  // value and not with fixed numbers.
  const LONG before = qz::ThisModule().GetLockCount();
  auto items = Elements(1);
  qz::ComPtr<IQZEnumTestObjects> e = EnumOf(items);
  EXPECT_EQ(before + 2, qz::ThisModule().GetLockCount()) << "the element and the enumerator";
  e = nullptr;
  EXPECT_EQ(before + 1, qz::ThisModule().GetLockCount());
}

TEST(Enumerator, ThreadsWalkingOneEnumeratorSeeEachElementOnce) {
  auto items = Elements(2000);
  qz::ComPtr<IQZEnumTestObjects> e = EnumOf(items);
  // Each thread appends only to its own inner vector, so the results need no lock and the
  // enumerator is the only object the threads contend for.
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      IUnknown* got[3];
      ULONG n = 0;
      // S_FALSE counts as success, so the loop ends on the count and not on the result. The last
      // batch may be short: 2000 elements in threes leave 2 over, and those are still read.
      while (SUCCEEDED(e->Next(3, got, &n)) && n > 0) {
        for (ULONG i = 0; i < n; ++i) {
          seen[t].push_back(IdOf(got[i]));
          got[i]->Release();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  // Which thread gets which element is not fixed, so the ids are sorted first. Comparing every
  // value then catches an element delivered twice in place of a lost one, which the total alone
  // would miss.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(2000u, all.size());
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(i, all[static_cast<size_t>(i)]);
}

}  // namespace
