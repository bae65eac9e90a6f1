// The thread's error-info slot (hand-over, replacement, per-thread life) and the plain error item.
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// The slot tests pass Item objects through SetErrorInfo and GetErrorInfo and read this counter to
// see how many items are still held. Item raises it on construction and lowers it on destruction,
// so a count that is too high means a reference was kept and one that is too low means it was
// dropped early. The counting tests set it to zero first and leave the slot empty at the end,
// because the slot outlives a test. It is atomic because one test makes and destroys items on a
// second thread. The last test works on the library's own error object instead of Item.
std::atomic<int> g_items_alive{0};

// An item that counts its instances and can run code when it is destroyed.
class Item : public qz::ComClass<Item, IErrorInfo> {
 public:
  Item() { ++g_items_alive; }
  // The count falls before the callback runs, so an item made by the callback is counted on top:
  // 1, 0, then 1 again.
  ~Item() override {
    --g_items_alive;
    if (on_destroy) on_destroy();
  }
  // The returned pointer takes its own reference and the local one goes at return, so the caller
  // holds the only reference.
  static qz::ComPtr<IErrorInfo> Make(std::function<void()> destroy = {}) {
    qz::ComPtr<Item> item;
    EXPECT_EQ(S_OK, Item::CreateObject(&item));
    item->on_destroy = std::move(destroy);
    return qz::ComPtr<IErrorInfo>(item.Get());
  }
  // The slot tests compare pointers and count instances, so the content getters can stay stubs.
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }

  std::function<void()> on_destroy;
};

TEST(ErrorInfoSlot, GetHandsTheItemOverAndEmptiesTheSlot) {
  g_items_alive = 0;
  // Holds the address without a reference, for comparison only; it must not be dereferenced.
  IErrorInfo* raw = nullptr;
  {
    qz::ComPtr<IErrorInfo> item = Item::Make();
    raw = item.Get();
    ASSERT_EQ(S_OK, SetErrorInfo(0, item));
  }
  EXPECT_EQ(1, g_items_alive) << "the slot holds its own reference";

  qz::ComPtr<IErrorInfo> taken;
  EXPECT_EQ(S_OK, GetErrorInfo(0, &taken));
  EXPECT_EQ(raw, taken.Get());

  qz::ComPtr<IErrorInfo> again;
  // S_FALSE is a success code, so SUCCEEDED would not tell an empty slot from a full one.
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &again));
  EXPECT_FALSE(again);

  taken.Reset();
  EXPECT_EQ(0, g_items_alive) << "the caller's reference was the last one";
}

TEST(ErrorInfoSlot, SetReplacesAndReleasesThePreviousItem) {
  g_items_alive = 0;
  ASSERT_EQ(S_OK, SetErrorInfo(0, Item::Make()));
  // The second item is built before the call releases the first, so the count goes 1, 2, 1.
  ASSERT_EQ(S_OK, SetErrorInfo(0, Item::Make()));
  EXPECT_EQ(1, g_items_alive);
  ASSERT_EQ(S_OK, SetErrorInfo(0, nullptr));
  EXPECT_EQ(0, g_items_alive);
  qz::ComPtr<IErrorInfo> none;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &none));
}

TEST(ErrorInfoSlot, AnItemReleasedByAReplacementMayLeaveANewItem) {
  // A released item whose teardown reports its own failure: the new item must survive the replacement.
  g_items_alive = 0;
  ASSERT_EQ(S_OK, SetErrorInfo(0, Item::Make([] { SetErrorInfo(0, Item::Make()); })));
  // Clearing the slot destroys the outer item, whose destructor calls SetErrorInfo again inside
  // this call. The null must therefore be stored before the old item is released, or the new item
  // would be overwritten.
  ASSERT_EQ(S_OK, SetErrorInfo(0, nullptr));
  qz::ComPtr<IErrorInfo> left;
  EXPECT_EQ(S_OK, GetErrorInfo(0, &left));
  left.Reset();
  EXPECT_EQ(0, g_items_alive);
}

TEST(ErrorInfoSlot, RejectsBadArguments) {
  // Starts non-null so the check below proves that a failing call clears the output.
  IErrorInfo* p = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(E_INVALIDARG, GetErrorInfo(0, nullptr));
  EXPECT_EQ(E_INVALIDARG, GetErrorInfo(1, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_INVALIDARG, SetErrorInfo(1, nullptr));
}

TEST(ErrorInfoSlot, EachThreadHasItsOwnSlotAndEndingThreadsReleaseTheirs) {
  g_items_alive = 0;
  ASSERT_EQ(S_OK, SetErrorInfo(0, Item::Make()));

  // Starts as a value the test does not expect, so a thread that never reached the call is
  // noticed.
  HRESULT seen_by_other = E_FAIL;
  std::thread other([&] {
    qz::ComPtr<IErrorInfo> p;
    seen_by_other = GetErrorInfo(0, &p);
    // Leave an item behind whose release leaves yet another one: both must go with the thread.
    SetErrorInfo(0, Item::Make([] { SetErrorInfo(0, Item::Make()); }));
  });
  other.join();
  EXPECT_EQ(S_FALSE, seen_by_other) << "another thread's item is not visible";
  // Traced: the thread's item makes 2, its release 1, the item left by its destructor 2, and
  // releasing that one 1. Emptying the slot only once at thread end would leave 2.
  EXPECT_EQ(1, g_items_alive) << "the ended thread's items are released";

  qz::ComPtr<IErrorInfo> mine;
  EXPECT_EQ(S_OK, GetErrorInfo(0, &mine)) << "this thread's item is untouched";
}

TEST(CreateErrorInfo, OneObjectIsFilledThroughOneInterfaceAndReadThroughTheOther) {
  qz::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(S_OK, CreateErrorInfo(&create));
  constexpr GUID kGuid = QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693");
  // Writable arrays, because the setters take a non-const string pointer and a literal does not
  // convert to one.
  OLECHAR source[] = u"QZCommon.Thing";
  OLECHAR description[] = u"Checking Pointer";
  create->SetGUID(kGuid);
  create->SetSource(source);
  create->SetDescription(description);
  create->SetHelpFile(nullptr);
  create->SetHelpContext(7);

  qz::ComPtr<IErrorInfo> info = create.As<IErrorInfo>();
  ASSERT_TRUE(info);
  GUID guid{};
  EXPECT_EQ(S_OK, info->GetGUID(&guid));
  EXPECT_EQ(kGuid, guid);
  qz::Bstr text;
  EXPECT_EQ(S_OK, info->GetSource(&text));
  EXPECT_EQ(u"QZCommon.Thing", text.View());
  EXPECT_EQ(S_OK, info->GetDescription(&text));
  EXPECT_EQ(u"Checking Pointer", text.View());
  // The help file was set to null, which reads back as success with an empty string.
  EXPECT_EQ(S_OK, info->GetHelpFile(&text));
  EXPECT_TRUE(text.Empty());
  DWORD context = 0;
  EXPECT_EQ(S_OK, info->GetHelpContext(&context));
  EXPECT_EQ(7u, context);
  EXPECT_EQ(E_INVALIDARG, info->GetSource(nullptr));

  // The item travels through the slot like any other.
  ASSERT_EQ(S_OK, SetErrorInfo(0, info));
  qz::ComPtr<IErrorInfo> taken;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &taken));
  // The two pointers are of different interfaces, so the objects are compared by identity and not
  // by address.
  EXPECT_TRUE(qz::IsSameObject(taken, create));
}

}  // namespace
