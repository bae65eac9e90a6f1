// Test doubles of a log sink and a log filter that write what happens to them into one journal, so tests see
// the order in which the logger and the filter chain reach them. Each double takes its name from the last
// part of its registry key and its behaviour from values beside its CLSID:
//   sink:    FailCreate, FailStart, FailStop, FailLogItem (REG_DWORD 1 = fail that call with E_FAIL);
//            FailWhenAsked (REG_DWORD 1 = LogItem fails while the test sets SinksFail()); RecordRuns
//            (REG_DWORD 1 = journal the runs the logger begins and ends); Hold (REG_DWORD 1 = LogItem waits,
//            before it records, until the test opens HeldSinks(), as a sink whose store does not answer
//            would); CostMs (REG_DWORD, ms = every item it records moves SinkClock() on by that much, as a
//            sink that takes that long an item would on the test's virtual clock); its filters sit under its
//            Filters key like any sink's
//   filter:  Result (REG_DWORD, the HRESULT FilterItem returns; S_OK when missing)
// Journal lines: "<name> <call>" for lifecycle calls, "<name> item <code> <first parameter value>" for an item a
// sink records ("<name> item 8000102D sink=<sink> <count>" for the logger's report of what a sink lost),
// "<name> dropped <code>" for one its filters dropped, "<name> filter <code>" for a filter call, "<name> begin
// run" and "<name> end run" around a run.
// A test may also see every item a sink records, after its line, on the thread that delivered it (RecordHook:
// set it while no logger thread runs).
#pragma once

#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "framework/iqzlogitemrun.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzlogfilterconsumer.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "registry/regvalue.h"
#include "testing/callrecorder.h"
#include "testing/doublereturns.h"
#include "testing/itemreader.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

inline constexpr CLSID CLSID_RecordingSink = QZ_GUID("5A7EF201-0000-4000-8000-00000000A001");
inline constexpr CLSID CLSID_RecordingFilter = QZ_GUID("5A7EF201-0000-4000-8000-00000000A002");
// The recording filter's code under a class identifier that is registered in no log category.
inline constexpr CLSID CLSID_UncategorisedFilter = QZ_GUID("5A7EF201-0000-4000-8000-00000000A003");

// Called with every item a recording sink records (empty: none).
inline std::function<void(IQZLogItem*)>& RecordHook() {
  static std::function<void(IQZLogItem*)> hook;
  return hook;
}

// The gate that sinks configured with Hold wait at in LogItem until the test opens it.
class Gate {
 public:
  // Waits (real time, at most 20 s) until a sink waits at the gate.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ > 0; });
  }
  void Open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --held_;
  }
  void Close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;       // guarded by mutex_
  bool open_ = false;  // guarded by mutex_
};

inline Gate& HeldSinks() {
  static Gate gate;
  return gate;
}

// The virtual clock that sinks configured with CostMs move on; none while null.
inline std::atomic<qz::VirtualClock*>& SinkClock() {
  static std::atomic<qz::VirtualClock*> clock{nullptr};
  return clock;
}

// While set, sinks configured with FailWhenAsked fail every item.
inline std::atomic<bool>& SinksFail() {
  static std::atomic<bool> fail{false};
  return fail;
}

// The name of a double: the last part of its key.
inline std::string NameOfKey(const std::u16string& key) { return qz::ToUtf8(key.substr(key.rfind(u'\\') + 1)); }

inline DWORD ReadKeyDword(const std::u16string& key, const char16_t* value, DWORD fallback) {
  HKEY h = nullptr;
  DWORD v = fallback;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
    if (qz::RegReadDword(h, value, &v) != ERROR_SUCCESS) v = fallback;
    RegCloseKey(h);
  }
  return v;
}

// The code and first parameter value of an item, as journal lines show them; for the logger's record of a
// failed sink (a SINK parameter) the code, "sink=" the sink's name and the last step's text instead.
inline std::string Describe(IQZLogItem* item) {
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT hr = S_OK;
  if (FAILED(item->GetInfo(&time, &category, &code, &hr))) return "unreadable";
  if (qz::ComPtr<IQZErrorInfo> info = qz::ComPtr<IQZLogItem>(item).As<IQZErrorInfo>()) {
    const ItemRecord record = ReadItem(info.Get());
    const std::u16string sink = record.Param(u"SINK");
    const std::u16string dropped = record.Param(u"DROPPED");
    if (sink != u"<missing>" && dropped != u"<missing>")
      return Hex(static_cast<DWORD>(code)) + " sink=" + qz::ToUtf8(sink) + " " + qz::ToUtf8(dropped);
    if (sink != u"<missing>" && !record.contexts.empty())
      return Hex(static_cast<DWORD>(code)) + " sink=" + qz::ToUtf8(sink) + " " +
             qz::ToUtf8(record.contexts.back().description);
  }
  qz::Bstr name, value;
  item->GetParam(0, &name, &value);
  return Hex(static_cast<DWORD>(code)) + " " + value.ToUtf8();
}

class RecordingSink : public qz::ComClass<RecordingSink, IQZLogItemSink, IQZLogItemRun, IQZServiceImpl<RecordingSink>,
                                          IQZServiceManagerImpl<RecordingSink>, ISupportErrorInfo>,
                      public QZLogFilterConsumer<RecordingSink>,
                      public qz::ClassMethods<RecordingSink, IQZLogItemSink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_RecordingSink};
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) { return CreateInstance(outer, iid, ppv); }

  HRESULT LogItem(IQZLogItem* item) override {
    return Method(u"LogItem", [&](const CQZMethodContext& ctx) -> HRESULT {
      HRESULT hr = Filter(item);
      qz::ChainIfFailed(hr, ctx, u"Check Filters");
      if (hr != S_OK) {
        qz::testing::ProcessJournal().Add(name_ + " dropped " + Describe(item).substr(0, 8));
        return hr;
      }
      if (fail_log_item_ || (fail_when_asked_ && SinksFail()))
        qz::ErrorItem(ctx, 0xC0001039, E_FAIL, u"Record").Throw();
      if (hold_) HeldSinks().Pass();
      if (qz::VirtualClock* clock = SinkClock().load(); clock && cost_ms_ > 0)
        clock->Advance(std::chrono::milliseconds(cost_ms_));
      qz::testing::ProcessJournal().Add(name_ + " item " + Describe(item));
      if (RecordHook()) RecordHook()(item);
      return S_OK;
    });
  }
  HRESULT BeginRun() override {
    if (record_runs_) qz::testing::ProcessJournal().Add(name_ + " begin run");
    return S_OK;
  }
  HRESULT EndRun(ULONG* pcLost) override {
    *pcLost = 0;
    if (record_runs_) qz::testing::ProcessJournal().Add(name_ + " end run");
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 protected:
  HRESULT OnServiceCreate(IQZServiceManager*, LPCWSTR key) override {
    name_ = NameOfKey(key);
    qz::testing::ProcessJournal().Add(name_ + " Create");
    if (ReadKeyDword(key, u"FailCreate", 0)) return E_FAIL;
    record_runs_ = ReadKeyDword(key, u"RecordRuns", 0) != 0;
    fail_start_ = ReadKeyDword(key, u"FailStart", 0) != 0;
    fail_stop_ = ReadKeyDword(key, u"FailStop", 0) != 0;
    fail_log_item_ = ReadKeyDword(key, u"FailLogItem", 0) != 0;
    fail_when_asked_ = ReadKeyDword(key, u"FailWhenAsked", 0) != 0;
    hold_ = ReadKeyDword(key, u"Hold", 0) != 0;
    cost_ms_ = ReadKeyDword(key, u"CostMs", 0);
    DWORD count = 0;
    CQZMethodContext ctx(CLSID_RecordingSink, u"OnServiceCreate");
    return qz::FunctionFrame(ctx, [&] {
      qz::ChainIfFailed(CreateServices((std::u16string(key) + u"\\Filters").c_str(), &count), ctx, u"Create Filters");
    });
  }
  HRESULT OnServiceDestroy() override {
    qz::testing::ProcessJournal().Add(name_ + " Destroy");
    DestroyServices();
    return S_OK;
  }
  HRESULT OnServiceStart() override {
    qz::testing::ProcessJournal().Add(name_ + " Start");
    return fail_start_ ? E_FAIL : S_OK;
  }
  HRESULT OnServiceStop() override {
    qz::testing::ProcessJournal().Add(name_ + " Stop");
    return fail_stop_ ? E_FAIL : S_OK;
  }
  HRESULT OnServiceSuspend(LONG) override {
    qz::testing::ProcessJournal().Add(name_ + " Suspend");
    return S_OK;
  }
  HRESULT OnServiceResume() override {
    qz::testing::ProcessJournal().Add(name_ + " Resume");
    return S_OK;
  }

 private:
  std::string name_;
  bool fail_start_ = false;
  bool fail_stop_ = false;
  bool fail_log_item_ = false;
  bool fail_when_asked_ = false;
  bool hold_ = false;
  DWORD cost_ms_ = 0;
  bool record_runs_ = false;
};

class RecordingFilter
    : public qz::ComClass<RecordingFilter, IQZLogItemFilter, IQZServiceImpl<RecordingFilter>, ISupportErrorInfo> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_RecordingFilter};
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) { return CreateInstance(outer, iid, ppv); }

  HRESULT FilterItem(IQZLogItem* item, LONG) override {
    qz::testing::ProcessJournal().Add(name_ + " filter " + Describe(item).substr(0, 8));
    return result_;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 protected:
  HRESULT OnServiceCreate(IQZServiceManager*, LPCWSTR key) override {
    name_ = NameOfKey(key);
    result_ = static_cast<HRESULT>(ReadKeyDword(key, u"Result", S_OK));
    qz::testing::ProcessJournal().Add(name_ + " Create");
    return S_OK;
  }
  HRESULT OnServiceDestroy() override {
    qz::testing::ProcessJournal().Add(name_ + " Destroy");
    return S_OK;
  }

 private:
  std::string name_;
  HRESULT result_ = S_OK;
};

// Publishes the two doubles' class objects and registers them in the log sink and log filter categories
// (the uncategorised filter identifier gets the filter's class object but no category) for the life of the
// object.
class ScopedRecorders {
 public:
  ScopedRecorders() {
    Publish(CLSID_RecordingSink, &RecordingSink::Make);
    Publish(CLSID_RecordingFilter, &RecordingFilter::Make);
    Publish(CLSID_UncategorisedFilter, &RecordingFilter::Make);
    qz::testing::LoadRegistry(
        "[HKEY_CLASSES_ROOT\\CLSID\\" + qz::GuidToUtf8(CLSID_RecordingSink) + "\\Implemented Categories\\" +
        qz::GuidToUtf8(CATID_QZCommonLogSinkObjects) + "]\n[HKEY_CLASSES_ROOT\\CLSID\\" +
        qz::GuidToUtf8(CLSID_RecordingFilter) + "\\Implemented Categories\\" +
        qz::GuidToUtf8(CATID_QZCommonLogFilterObjects) + "]\n[HKEY_CLASSES_ROOT\\CLSID\\" +
        qz::GuidToUtf8(CLSID_UncategorisedFilter) + "]\n");
    qz::testing::ProcessJournal().Clear();
    HeldSinks().Close();
  }
  ~ScopedRecorders() {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  }
  ScopedRecorders(const ScopedRecorders&) = delete;
  ScopedRecorders& operator=(const ScopedRecorders&) = delete;

 private:
  void Publish(REFCLSID clsid, qz::ObjectCreator make) {
    qz::ComPtr<qz::ClassFactory> factory;
    ASSERT_EQ(S_OK, qz::ClassFactory::CreateObject(&factory, make, false));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    cookies_.push_back(cookie);
  }
  std::vector<DWORD> cookies_;
};

// A service manager that accepts every report and writes it to the journal as "manager <status>".
class RecordingManager : public qz::ComClass<RecordingManager, IQZServiceManagerImpl<RecordingManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000A004")};

 protected:
  HRESULT OnServiceStatusReport(IQZService*, tagQZServiceStatusCode status) override {
    qz::testing::ProcessJournal().Add("manager " + std::to_string(status));
    return S_OK;
  }
};

inline qz::ComPtr<IQZServiceManager> MakeManager() {
  qz::ComPtr<RecordingManager> manager;
  EXPECT_EQ(S_OK, RecordingManager::CreateObject(&manager));
  return qz::ComPtr<IQZServiceManager>(static_cast<IQZServiceManager*>(manager.Get()));
}

}  // namespace qz::testing
