// The take: its values after construction and after Create (duration conversion, text trimming), the
// setters, and the failures of its getters.
#include "coqztake.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Activates the class through COM, as a client would, so each test also depends on the class being
// creatable under CLSID_QZTake. The check is an EXPECT because gtest's ASSERT macros need a
// function that returns void; a failed activation is therefore reported but the test carries on.
qz::ComPtr<IQZTake> NewTake() {
  qz::ComPtr<IQZTake> take;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZTake, nullptr, CLSCTX_INPROC_SERVER, IID_IQZTake,
                                   take.ReleaseAndGetVoidAddress()));
  return take;
}

// Reads the text through the getter and copies it out, so tests can compare by content instead of
// by pointer.
std::u16string StoredProcedure(IQZTake* take) {
  qz::Bstr sp;
  EXPECT_EQ(S_OK, take->GetStoredProcedure(&sp));
  EXPECT_NE(nullptr, sp.Get());  // an empty text is an empty string, never null
  return sp.ToU16();
}

TEST(Take, FreshTakeHoldsItsInitialValues) {
  auto take = NewTake();
  // Each variable starts at a value other than the one expected (0 where -1 is due, 7 where 0 is
  // due), so a getter that returns S_OK without writing fails the comparison.
  LONG track = 0, act = 0, priority = 0, duration = 7, paging = 7;
  FILETIME promo{1, 1};
  EXPECT_EQ(S_OK, take->GetTrack(&track));
  EXPECT_EQ(S_OK, take->GetActID(&act));
  EXPECT_EQ(S_OK, take->GetPriority(&priority));
  EXPECT_EQ(S_OK, take->GetPromoTime(&promo));
  EXPECT_EQ(S_OK, take->GetDuration(&duration));
  EXPECT_EQ(S_OK, take->GetPaging(&paging));
  EXPECT_EQ(-1, track);
  EXPECT_EQ(-1, act);
  EXPECT_EQ(-1, priority);
  // The OR of the two halves is zero only when both are.
  EXPECT_EQ(0u, promo.dwLowDateTime | promo.dwHighDateTime);
  EXPECT_EQ(0, duration);
  EXPECT_EQ(0, paging);
  EXPECT_EQ(u"", StoredProcedure(take.Get()));
}

TEST(Take, CreateConvertsTheDurationInSixtyFourBits) {
  // The expected value is thirtieths * 1000 / 30, rounded to nearest: 1 gives 33.3 and so 33, 2
  // gives 66.7 and so 67. Negative inputs come back unscaled: -30 stays -30 and does not become
  // -1000.
  struct Case {
    LONG thirtieths;
    LONG milliseconds;
  } cases[] = {
      {0, 0}, {-1, -1}, {-30, -30}, {1, 33}, {2, 67}, {30, 1000}, {45, 1500}, {90, 3000},
      {2147483, 71582767},       // the last that fits the 32-bit product
      {2147484, 71582800},       // the first that does not
      {0x7FFFFFFF, 0x7FFFFFFF},  // beyond 0x7FFFFFFF ms: held there
  };
  auto take = NewTake();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thirtieths);
    // The same take is filled again for every case, so each Create has to replace the duration the
    // last one left.
    ASSERT_EQ(S_OK, take->Create(1, 2, 3, FILETIME{}, c.thirtieths, nullptr));
    LONG ms = 0;
    EXPECT_EQ(S_OK, take->GetDuration(&ms));
    EXPECT_EQ(c.milliseconds, ms);
  }
  // SetDuration stores milliseconds unconverted.
  EXPECT_EQ(S_OK, take->SetDuration(45));
  // A converting setter would answer 1500 here, as Create does for 45.
  LONG ms = 0;
  take->GetDuration(&ms);
  EXPECT_EQ(45, ms);
}

TEST(Take, CreateTrimsOnlySpacesAndTabsAtTheEnds) {
  struct Case {
    // Whitespace inside the text stays, and a line break at an end stops the trimming, which is
    // why the last case comes back whole.
    const char16_t* given;
    const char16_t* stored;
  } cases[] = {
      {nullptr, u""},
      {u"", u""},
      {u" \t \t", u""},
      {u" exec usp_x 1 \t", u"exec usp_x 1"},
      {u"\texec  usp_x\t'a b'", u"exec  usp_x\t'a b'"},
      {u"\nexec usp_x\r\n", u"\nexec usp_x\r\n"},
  };
  auto take = NewTake();
  for (const Case& c : cases) {
    // Null gets its own label so that a failure can be told from one with the empty text.
    SCOPED_TRACE(c.given ? qz::Bstr(c.given).ToUtf8() : std::string("null"));
    ASSERT_EQ(S_OK, take->Create(1, 2, 3, FILETIME{}, 0, c.given));
    EXPECT_EQ(c.stored, StoredProcedure(take.Get()));
  }
}

TEST(Take, CreateAndSettersStoreEveryValueAndDestroyEmptiesOnlyTheText) {
  auto take = NewTake();
  // The halves differ, so swapping or dropping one would show.
  const FILETIME promo{0x89ABCDEF, 0x01D12345};
  ASSERT_EQ(S_OK, take->Create(4, 4711, 9, promo, 30, u"exec usp_x"));
  ASSERT_EQ(S_OK, take->SetPaging(1));
  // Destroy runs before the reads: the numbers must survive it, and only the stored procedure may
  // come back empty.
  ASSERT_EQ(S_OK, take->Destroy());
  // None of the values expected below is 0, so a getter that writes nothing is caught.
  LONG track = 0, act = 0, priority = 0, duration = 0, paging = 0;
  FILETIME read{};
  take->GetTrack(&track);
  take->GetActID(&act);
  take->GetPriority(&priority);
  take->GetPromoTime(&read);
  take->GetDuration(&duration);
  take->GetPaging(&paging);
  EXPECT_EQ(4, track);
  EXPECT_EQ(4711, act);
  EXPECT_EQ(9, priority);
  EXPECT_EQ(promo.dwLowDateTime, read.dwLowDateTime);
  EXPECT_EQ(promo.dwHighDateTime, read.dwHighDateTime);
  EXPECT_EQ(1000, duration);
  EXPECT_EQ(1, paging);
  EXPECT_EQ(u"", StoredProcedure(take.Get()));

  // The setters are called on a take already destroyed and must still store; both halves differ
  // from the first time.
  const FILETIME later{0x1, 0x02000000};
  EXPECT_EQ(S_OK, take->SetPromoTime(later));
  take->GetPromoTime(&read);
  EXPECT_EQ(later.dwLowDateTime, read.dwLowDateTime);
  EXPECT_EQ(later.dwHighDateTime, read.dwHighDateTime);
  EXPECT_EQ(S_OK, take->SetPaging(0));
  take->GetPaging(&paging);
  EXPECT_EQ(0, paging);
}

TEST(Take, GetStoredProcedureFreesTheStringItIsGiven) {
  auto take = NewTake();
  take->Create(1, 2, 3, FILETIME{}, 0, u"exec usp_x");
  BSTR sp = SysAllocString(u"old text");  // freed by the take (the sanitizer sees a leak otherwise)
  ASSERT_EQ(S_OK, take->GetStoredProcedure(&sp));
  // This call is handed the string the first one returned and has to release it, while the take's
  // own text must stay intact for the comparison below.
  ASSERT_EQ(S_OK, take->GetStoredProcedure(&sp));
  EXPECT_EQ(std::u16string(u"exec usp_x"), std::u16string(sp));
  // The last string returned belongs to the caller.
  qz::ClearBstr(&sp);
}

TEST(Take, NullOutPointersAreCheckingPointerNamingTheArgument) {
  auto take = NewTake();
  struct Case {
    // Serves both as the trace label and as the PARAM value expected in the error record.
    const char16_t* param;
    std::function<HRESULT()> call;
  } cases[] = {
      {u"pnTrack", [&] { return take->GetTrack(nullptr); }},
      {u"pnActID", [&] { return take->GetActID(nullptr); }},
      {u"pnPriority", [&] { return take->GetPriority(nullptr); }},
      {u"pftPromoTime", [&] { return take->GetPromoTime(nullptr); }},
      {u"plDuration", [&] { return take->GetDuration(nullptr); }},
      {u"pfPaging", [&] { return take->GetPaging(nullptr); }},
      {u"pbstrSP", [&] { return take->GetStoredProcedure(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::Bstr(c.param).ToUtf8());
    EXPECT_EQ(E_POINTER, c.call());
    // Fetched inside the loop, right after the failing call, so each record is matched with the
    // getter that caused it.
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Eu, r.code);
    EXPECT_EQ(c.param, r.Param(u"PARAM"));
  }
}

}  // namespace
