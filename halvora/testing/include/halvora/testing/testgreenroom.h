// A test double of the green room, for the stage manager's tests: an aggregatable object answering
// IQZGreenRoom, IQZGreenRoomActNotify, IQZScheduleEvent and IQZAutomationDispatch (and ISupportErrorInfo for
// them), which records every call as one line ("Create <key>", "Destroy", "Execute refresh", ...) and fails
// the operations the test names with E_FAIL and an error item. ScopedTestGreenRoom publishes its class object
// under CLSID_QZGreenRoom for the life of the scope, so an object that aggregates the green room gets the
// double; each green room made shares the scope's recorder and failures.
// TestGreenRoom's constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoraframeworkdoubles (halvora/testing/doubles/): a test that makes one links halvoraframeworkdoubles.
#pragma once

#include "com/activation.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qz::testing {

struct TestGreenRoomState {
  CallRecorder calls;
  std::mutex mutex;
  std::set<std::string> failing;  // names of the operations that fail; guarded by mutex

  bool Fails(const std::string& operation) {
    std::lock_guard lock(mutex);
    return failing.count(operation) != 0;
  }
};

class TestGreenRoom
    : public qz::ComClass<TestGreenRoom, IQZGreenRoom, IQZGreenRoomActNotify, IQZScheduleEvent, IQZAutomationDispatch,
                          qz::SupportsErrorInfo<IQZGreenRoom, IQZGreenRoomActNotify, IQZScheduleEvent,
                                                IQZAutomationDispatch>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_QZGreenRoom};

  explicit TestGreenRoom(std::shared_ptr<TestGreenRoomState> state);
  ~TestGreenRoom() override;

  HRESULT Create(LPCWSTR wszRegKey) override {
    return Call<IQZGreenRoom>("Create", "Create " + Narrow(wszRegKey));
  }
  HRESULT Destroy() override { return Call<IQZGreenRoom>("Destroy", "Destroy"); }
  HRESULT Queue(IQZAct*) override { return Call<IQZGreenRoom>("Queue", "Queue"); }
  HRESULT GetActInSemaphoreName(BSTR* pbstrName) override {
    if (pbstrName) *pbstrName = nullptr;
    return Call<IQZGreenRoom>("GetActInSemaphoreName", "GetActInSemaphoreName");
  }
  HRESULT NotifyActStatus(IQZAct*, LONG lStatus) override {
    return Call<IQZGreenRoomActNotify>("NotifyActStatus", "NotifyActStatus " + std::to_string(lStatus));
  }
  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME) override {
    return Call<IQZScheduleEvent>("NotifyEvent", "NotifyEvent " + std::to_string(nType) + " " + std::to_string(nCookie));
  }
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME) override {
    return Call<IQZScheduleEvent>("MissedEvent", "MissedEvent " + std::to_string(nType) + " " + std::to_string(nCookie));
  }
  HRESULT Execute(LPWSTR method, VARIANT*) override {
    return Call<IQZAutomationDispatch>("Execute", "Execute " + Narrow(method));
  }

 private:
  static std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
  }
  template <class I>
  HRESULT Call(const char* operation, std::string line) {
    state_->calls.Add(std::move(line));
    CQZMethodContext ctx(CLSID_QZGreenRoom, qz::IidOf<I>(), u"TestGreenRoom");
    return qz::MethodFrame(ctx, [&] {
      if (state_->Fails(operation)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Test failure").Throw();
    });
  }

  std::shared_ptr<TestGreenRoomState> state_;
};

class TestGreenRoomFactory : public qz::ComClass<TestGreenRoomFactory, IClassFactory> {
 public:
  explicit TestGreenRoomFactory(std::shared_ptr<TestGreenRoomState> state) : state_(std::move(state)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    return TestGreenRoom::CreateInstance(outer, iid, ppv, state_);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<TestGreenRoomState> state_;
};

class ScopedTestGreenRoom {
 public:
  ScopedTestGreenRoom() : state_(std::make_shared<TestGreenRoomState>()) {
    qz::ComPtr<TestGreenRoomFactory> factory;
    EXPECT_EQ(S_OK, TestGreenRoomFactory::CreateObject(&factory, state_));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZGreenRoom, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedTestGreenRoom() { CoRevokeClassObject(cookie_); }
  ScopedTestGreenRoom(const ScopedTestGreenRoom&) = delete;
  ScopedTestGreenRoom& operator=(const ScopedTestGreenRoom&) = delete;

  CallRecorder& Calls() { return state_->calls; }
  // The named operation ("Create", "Destroy", "Execute", ...) fails from now on.
  void Fail(const std::string& operation) {
    std::lock_guard lock(state_->mutex);
    state_->failing.insert(operation);
  }

 private:
  std::shared_ptr<TestGreenRoomState> state_;
  DWORD cookie_ = 0;
};

}  // namespace qz::testing
