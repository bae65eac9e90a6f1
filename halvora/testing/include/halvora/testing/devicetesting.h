// What the device actors' tests share: an act on a take of track 1 (priority 5) with the stage manager double,
// which holds the device sources the test adds and the scheduler double, a producer with a costume factory and
// a property manager, the act's autonomous-actor notification (optional), and a scene with a play time and a
// duration. Device calls and the stage manager's handle calls are recorded in one shared log.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/variant.h"
#include "base/clock.h"
#include "framework/qzdatetime.h"
#include "testing/callrecorder.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testdevices.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "halvora/testing/testscene.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/testtake.h"
#include "halvora/testing/testvideowindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz::testing {

constexpr LONG kTrack = 1;
constexpr LONG kPriority = 5;
constexpr LONG kSceneDuration = 10000;


inline std::vector<qz::testing::ItemRecord> Logged(qz::testing::ScopedFakeLogger& logger) {
  std::vector<qz::testing::ItemRecord> out;
  for (auto& item : logger.Items()) {
    qz::ComPtr<IQZErrorInfo> info = item.As<IQZErrorInfo>();
    if (info) out.push_back(qz::testing::ReadItem(info));
  }
  return out;
}

// A recordset table of text cells by column name and row; a missing cell (std::nullopt) is a NULL value, and a
// cell given as a number (SetNumber) is an integer.
class RowTable : public qz::ComClass<RowTable, IQZTelePrompter> {
 public:
  void Set(const std::u16string& column, LONG row, std::optional<std::u16string> value) {
    cells_[{column, row}] = std::move(value);
  }
  void SetNumber(const std::u16string& column, LONG row, LONG value) { numbers_[{column, row}] = value; }

  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetValue(LPCWSTR col, LONG row, VARIANT* v) override {
    if (!col || !v) return E_POINTER;
    VariantInit(v);
    if (auto n = numbers_.find({col, row}); n != numbers_.end()) {
      v->vt = VT_I4;
      v->lVal = n->second;
      return S_OK;
    }
    auto it = cells_.find({col, row});
    if (it == cells_.end()) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    if (!it->second) {
      v->vt = VT_NULL;
      return S_OK;
    }
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(it->second->data(), static_cast<UINT>(it->second->size()));
    return S_OK;
  }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR col, LONG row, BSTR* out) override {
    if (!col || !out) return E_POINTER;
    *out = nullptr;
    auto it = cells_.find({col, row});
    if (it == cells_.end()) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    if (!it->second) return S_FALSE;
    *out = SysAllocStringLen(it->second->data(), static_cast<UINT>(it->second->size()));
    return S_OK;
  }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }

 private:
  std::map<std::pair<std::u16string, LONG>, std::optional<std::u16string>> cells_;
  std::map<std::pair<std::u16string, LONG>, LONG> numbers_;
};

class DeviceStage : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(S_OK, qz::testing::TestStageManager::CreateObject(&manager_, 4));
    manager_->SetSharedLog(&log_);
    ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take_, kTrack, kPriority));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    producer_->SetPropertyManager(properties_.Get());
    ASSERT_EQ(S_OK, qz::testing::TestActorNotification::CreateObject(&notification_));
    notification_->SetSharedLog(&log_);
    ASSERT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
    act_->SetProducer(producer_->GetUnknown());
    act_->SetRect(RECT{0, 0, 720, 480});
    act_->SetActorNotification(notification_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestScene::CreateObject(&scene_, act_->GetUnknown()));
    scene_->SetTimes(play_time_.GetValue(), kSceneDuration);
  }

  // A device source (track, index) whose device is the object given.
  void AddDevice(IUnknown* device, LONG index = 0, LONG track = kTrack) {
    tagQZDeviceSourceInfo info{};
    info.lTrack = track;
    info.lIndex = index;
    info.pIUnknown = device;
    manager_->AddDeviceSource(info);
  }

  // A new actor of the class, created in the scene at rect with the costume.
  qz::ComPtr<IQZActor> NewActor(REFCLSID clsid, std::map<std::u16string, std::u16string> costume, RECT rect,
                                HRESULT expect = S_OK) {
    qz::ComPtr<qz::testing::TestCostume> c;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(costume)));
    costumes_->Add(++node_, c->GetUnknown());
    qz::ComPtr<IQZActor> a;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress()));
    if (!a) return a;
    const HRESULT hr = a->Create(static_cast<IQZScene*>(scene_.Get()), nullptr, node_, CS_ParentRelative_e, &rect, 0,
                                 nullptr);
    EXPECT_EQ(expect, hr) << (FAILED(hr) ? Describe(qz::testing::TakeThreadItem()) : std::string());
    return a;
  }

  // A memory surface (the real one) for the calls that want one.
  IQZGraphic* Graphic() {
    if (!surface_) {
      EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface_, CLSCTX_INPROC_SERVER));
      if (surface_) {
        EXPECT_EQ(S_OK, surface_->Create(720, 480, nullptr));
      }
    }
    return surface_.Get();
  }

  // The shared log's lines from the first one starting with prefix on.
  std::vector<std::string> LogFrom(const std::string& prefix) const {
    std::vector<std::string> out;
    bool on = false;
    for (const auto& line : log_.Calls()) {
      on = on || line.rfind(prefix, 0) == 0;
      if (on) out.push_back(line);
    }
    return out;
  }

  CQZDateTime play_time_ = CQZDateTime().AddMilliseconds(60000);
  qz::testing::CallRecorder log_;
  qz::ComPtr<qz::testing::TestStageManager> manager_;
  qz::ComPtr<qz::testing::TestTake> take_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<qz::testing::TestActorNotification> notification_;
  qz::ComPtr<qz::testing::TestAct> act_;
  qz::ComPtr<qz::testing::TestScene> scene_;
  qz::ComPtr<IQZGraphic> surface_;
  LONG node_ = 0;
};

// The stage of the two device actors' tests (the insertion, the video): the actors made are destroyed at the
// end, each goes through the same preparation, and each waits for the one event it schedules.
class DeviceActorStage : public DeviceStage {
 public:
  void TearDown() override {
    for (auto& a : actors_) a->Destroy();
    actors_.clear();
  }

  // A new actor of the class (NewActor), destroyed at the end of the test.
  qz::ComPtr<IQZActor> NewDeviceActor(REFCLSID clsid, std::map<std::u16string, std::u16string> costume, RECT rect) {
    qz::ComPtr<IQZActor> a = NewActor(clsid, std::move(costume), rect);
    if (a) actors_.push_back(a);
    return a;
  }
  static DWORD StatusOf(IQZActor* a) {
    DWORD s = 0;
    a->GetStatus(&s);
    return s;
  }
  // InitContent (the rows_ table), Cue, Build and Refresh: the actor waits for its event.
  void Prepare(IQZActor* a) {
    ASSERT_EQ(S_OK, a->InitContent(rows_.Get(), 0, 1, play_time_.GetValue()));
    ASSERT_EQ(S_OK, a->Cue(manager_->GetUnknown(), play_time_.GetValue()));
    ASSERT_EQ(S_OK, a->Build(Graphic(), play_time_.GetValue()));
    ASSERT_EQ(S_OK, a->Refresh(Graphic(), play_time_.GetValue())) << Describe(qz::testing::TakeThreadItem());
  }
  // Moves the clock to the one scheduled event's time plus late and delivers it; waits until the worker has
  // told the act the outcome (its work on the event is over then).
  void DeliverTheEvent(qz::VirtualClock& clock, std::chrono::milliseconds late) {
    const auto events = manager_->Scheduler().Queue();
    ASSERT_EQ(1u, events.size());
    const uint64_t now = qz::FileTimeToTicks(qz::CurrentFileTime());
    const uint64_t due = events[0].target + static_cast<uint64_t>(late.count()) * 10000;
    if (due > now) clock.Advance(std::chrono::nanoseconds((due - now) * 100));
    const size_t posts = log_.CallsOf("PostEventNotify").size();
    ASSERT_EQ(1, manager_->Scheduler().DeliverDue());
    ASSERT_TRUE(log_.WaitFor("PostEventNotify", posts + 1));
  }

  qz::ComPtr<RowTable> rows_;
  std::vector<qz::ComPtr<IQZActor>> actors_;
};

}  // namespace qz::testing
