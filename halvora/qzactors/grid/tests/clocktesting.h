// What the clock's tests share: a stage of the shared doubles (stage surface, stage manager with its
// scheduler, take, an act or the grid act) around the clock's real off-screen buffer, on the virtual clock,
// time zones through TZ, and a recordset of one date column for the countdown's target.
#pragma once

#include "halvora/testing/basictesting.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzactorhelpers.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/testgridact.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testtake.h"
#include "testing/wait.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace clocktest {

using qz::testing::SiteScene;
using qz::testing::TestAct;
using qz::testing::TestGridAct;
using qz::testing::TestStageManager;
using qz::testing::TestStageSurface;
using qz::testing::TestTake;

constexpr LONG kTrack = 1;
constexpr RECT kBox{40, 30, 240, 80};  // 200 x 50, parent (scene) relative; the scene covers the stage
constexpr RECT kStage{0, 0, 720, 480};

inline FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return CQZDateTime(st).GetValue();
}

// A recordset of one date column, for the countdown's target.
class DateTable : public qz::ComClass<DateTable, IQZTelePrompter> {
 public:
  DateTable(std::u16string column, LONG row, DATE value) : column_(std::move(column)), row_(row), value_(value) {}
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetValue(LPCWSTR szColName, LONG lRow, VARIANT* pvarValue) override {
    if (std::u16string_view(szColName) != column_) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    if (lRow != row_) return QZ_E_TELEPROMPTER_ROW_NOT_FOUND;
    reads_.push_back(lRow);
    if (as_text_) {
      pvarValue->vt = VT_BSTR;
      pvarValue->bstrVal = SysAllocString(u"not a date");
    } else {
      pvarValue->vt = VT_DATE;
      pvarValue->date = value_;
    }
    return S_OK;
  }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }

  std::vector<LONG> reads_;
  bool as_text_ = false;

 private:
  std::u16string column_;
  LONG row_;
  DATE value_;
};

class ClockTest : public ::testing::Test, protected qz::testing::TimeZoneKeeper {
 protected:
  ClockTest() : use_clock_(clock_) {}

  void SetUp() override {
    qz::testing::StartFontEngine();
  }
  void TearDown() override {
    for (auto& a : actors_) a->Destroy();
    actors_.clear();
  }

  // A 720 x 480 stage (its surface with the given features); the act is the grid act when grid is set.
  void MakeStage(bool grid, unsigned features = 0) {
    ASSERT_EQ(S_OK, TestStageSurface::CreateObject(&surface_, features));
    ASSERT_EQ(S_OK, surface_->Create(720, 480, nullptr));
    ASSERT_EQ(S_OK, TestStageManager::CreateObject(&manager_, 3));
    manager_->SetGlobalSurface(kTrack, surface_);
    ASSERT_EQ(S_OK, TestTake::CreateObject(&take_, kTrack, 1));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    producer_->SetPropertyManager(properties_.Get());
    IQZAct* act = nullptr;
    if (grid) {
      ASSERT_EQ(S_OK, TestGridAct::CreateObject(&grid_act_, take_.Get(), manager_.Get()));
      grid_act_->SetProducer(producer_->GetUnknown());
      grid_act_->SetRect(kStage);
      act = grid_act_.Get();
    } else {
      ASSERT_EQ(S_OK, TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
      act_->SetProducer(producer_->GetUnknown());
      act_->SetRect(kStage);
      act = act_.Get();
    }
    ASSERT_EQ(S_OK, SiteScene::CreateObject(&scene_, act, kStage));
  }

  static std::map<std::u16string, std::u16string> Dress(std::map<std::u16string, std::u16string> extra) {
    std::map<std::u16string, std::u16string> c = {
        {u"font-family", u"DejaVu Sans"}, {u"font-size", u"24"}, {u"color", u"255 255 255"}};
    for (auto& [k, v] : extra) c[k] = v;
    return c;
  }

  // A created clock (or another self-drawing actor of clsid) with the costume (the stage's standard text
  // attributes under the given ones).
  qz::ComPtr<IQZActor> NewClock(std::map<std::u16string, std::u16string> costume, HRESULT expect = S_OK,
                                REFCLSID clsid = CLSID_QZAClock) {
    qz::ComPtr<qz::testing::TestCostume> c;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, Dress(std::move(costume))));
    costumes_->Add(++node_, c->GetUnknown());
    qz::ComPtr<IQZActor> a;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress()));
    RECT rc = kBox;
    const HRESULT hr = a->Create(scene_.Get(), nullptr, node_, CS_ParentRelative_e, &rc, 0, nullptr);
    EXPECT_EQ(expect, hr) << (FAILED(hr) ? Describe(qz::testing::TakeThreadItem()) : std::string());
    if (SUCCEEDED(expect)) actors_.push_back(a);
    return a;
  }

  // InitContent (an empty recordset; a clock reads nothing from it), then Build.
  HRESULT BuildClock(IQZActor* clock, FILETIME at) {
    qz::ComPtr<DateTable> none;
    EXPECT_EQ(S_OK, DateTable::CreateObject(&none, u"none", 0, 0.0));
    HRESULT hr = clock->InitContent(none.Get(), 0, 0, at);
    if (FAILED(hr)) return hr;
    return clock->Build(Graphic().Get(), at);
  }

  // A surface to hand the scene calls that want one (the clock never draws into it).
  qz::ComPtr<IQZGraphic> Graphic() {
    if (!graphic_) graphic_ = qz::testing::NewSurface(720, 480);
    return graphic_;
  }

  // What a plain text actor with the costume (the stage's standard text attributes under it) draws of text
  // in the clock's box, on a cleared stage-sized surface.
  qz::testing::Pixels PlainFrame(const std::map<std::u16string, std::u16string>& costume, const char16_t* text,
                                 FILETIME at) {
    std::map<std::u16string, std::u16string> with_text = costume;
    with_text[u"text-content"] = text;
    qz::ComPtr<qz::testing::TestCostume> dressed;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&dressed, Dress(with_text)));
    costumes_->Add(++node_, dressed->GetUnknown());
    qz::ComPtr<IQZActor> plain;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZAText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                     plain.ReleaseAndGetVoidAddress()));
    RECT rc = kBox;
    EXPECT_EQ(S_OK, plain->Create(scene_.Get(), nullptr, node_, CS_ParentRelative_e, &rc, 0, nullptr));
    auto surface = qz::testing::NewSurface(720, 480);
    EXPECT_EQ(S_OK, surface->Clear(0, 0, 720, 480, 0));
    EXPECT_EQ(S_OK, plain->Build(surface.Get(), at));
    EXPECT_EQ(S_OK, plain->Render(surface.Get(), at));
    plain->Destroy();
    return qz::testing::Read(surface.Get());
  }

  // The stage's pixels in the box against a plain frame made straight: how many the frame draws, and how
  // many of the stage's differ from it.
  struct StageComparison {
    int drawn = 0;
    int differing = 0;
  };
  StageComparison CompareStage(const qz::testing::Pixels& plain) const {
    StageComparison out;
    for (LONG y = kBox.top; y < kBox.bottom; ++y)
      for (LONG x = kBox.left; x < kBox.right; ++x) {
        const DWORD want = UnpremultiplyRGBA(plain.At(x, y));
        if (want >> 24) ++out.drawn;
        if (surface_->Pixel(x, y) != want) ++out.differing;
      }
    return out;
  }

  static std::u16string TextOf(IQZActor* clock) {
    qz::ComPtr<IQZAText> text;
    EXPECT_EQ(S_OK, clock->QueryInterface(IID_IQZAText, text.ReleaseAndGetVoidAddress()));
    tagQZATextStruct s{};
    s.dwValidFields = 1;
    EXPECT_EQ(S_OK, text->GetAttributes(&s));
    std::u16string out = s.bstrContent ? std::u16string(s.bstrContent) : std::u16string();
    qz::ClearBstr(&s.bstrContent);
    return out;
  }

  qz::testing::TestScheduler& Scheduler() { return manager_->Scheduler(); }

  // Waits in real time, at most 10 s, until the scheduler holds count events in all: the buffer's thread has
  // drawn and invalidated the next image.
  bool WaitForScheduled(size_t count) {
    return qz::testing::WaitUntil([&] { return Scheduler().Scheduled().size() >= count; }, std::chrono::seconds(10));
  }

  // Refresh, which draws the first image and schedules it.
  // Refreshes the clock and puts it on stage, as its act does with its scene before the first image is due.
  void RefreshClock(IQZActor* clock, FILETIME play) {
    ASSERT_EQ(S_OK, clock->Refresh(Graphic().Get(), play));
    ASSERT_EQ(S_OK, clock->OnStage());
    images_ = 1;
    ASSERT_TRUE(WaitForScheduled(images_));
  }

  // Moves the clock by ms and delivers what is due; waits for the next image when one is expected.
  void Step(int ms, bool expectImage = true) {
    clock_.Advance(std::chrono::milliseconds(ms));
    EXPECT_EQ(1, Scheduler().DeliverDue());
    if (expectImage) {
      ASSERT_TRUE(WaitForScheduled(++images_)) << "no next image after " << ms << " ms";
    }
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<TestStageSurface> surface_;
  qz::ComPtr<TestStageManager> manager_;
  qz::ComPtr<TestTake> take_;
  qz::ComPtr<TestAct> act_;
  qz::ComPtr<TestGridAct> grid_act_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<SiteScene> scene_;
  qz::ComPtr<IQZGraphic> graphic_;
  std::vector<qz::ComPtr<IQZActor>> actors_;
  LONG node_ = 100;
  size_t images_ = 0;  // images drawn and scheduled so far
};

}  // namespace clocktest
