// Test doubles of the take pipeline's automation side, as the automation commands see it:
//   - TestAutomationDispatch: an IQZAutomationDispatch (the screenplay reader, the green room behind the stage
//     manager) that records every call as "<tag> <method> <arguments>" ("reader Stop", "stage SetDefVidFmt
//     [S:NTSC,I4:3]"); names compare without regard to case. The test may make a method fail (an error item
//     of the given HRESULT with the given text, left as the thread's error info) or run a hook before it
//     answers (to block, or to look at what happened so far).
//   - TestExecutiveDirector: the executive director's takes (ProcessTake, below) and the same as above for its
//     track commands ("ShowTrack 2"; the executive director takes VT_I4 for one track and no argument for all),
//     where a track the test marked as having no director fails with E_FAIL after the warning 0x8000205A
//     "Couldn't find a Director for the specified track." (parameter Track). It answers IQZDiagnostics with
//     the registry the test gives it (never null), in which the screenplay reader is registered as
//     "ScreenPlay Reader".
// Argument texts: "I4:7", "S:text", "[...]" for an array, "-" for a null pointer or VT_EMPTY.
// TestExecutiveDirector's constructors and destructor, and with them its vtable and virtual methods, are compiled once
// in halvoraframeworkdoubles (halvora/testing/doubles/): a test that makes one links halvoraframeworkdoubles.
#pragma once

#include "base/utf.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace qz::testing {

// "I4:7", "S:text", "[I4:1,S:x]", "-" (null or VT_EMPTY), "vt:<n>" for any other type.
inline std::string DescribeArguments(const VARIANT* v) {
  if (!v || v->vt == VT_EMPTY) return "-";
  if (v->vt == VT_I4) return "I4:" + std::to_string(v->lVal);
  if (v->vt == VT_BSTR) return "S:" + qz::ToUtf8(qz::BstrView(v->bstrVal));
  if (v->vt == (VT_ARRAY | VT_VARIANT) && v->parray) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v->parray, 1, &lower);
    SafeArrayGetUBound(v->parray, 1, &upper);
    std::string text = "[";
    for (LONG i = lower; i <= upper; ++i) {
      qz::Variant element;
      SafeArrayGetElement(v->parray, &i, &element);
      text += (i > lower ? "," : "") + DescribeArguments(&element);
    }
    return text + "]";
  }
  return "vt:" + std::to_string(v->vt);
}

// What a dispatch double shares: the recording, the failures and the hook.
class DispatchRecording {
 public:
  DispatchRecording(CallRecorder* calls, std::string tag) : calls_(calls), tag_(std::move(tag)) {}

  // The method (any case) fails with hr and an error item of that text.
  void Fail(const std::u16string& method, HRESULT hr, std::u16string text) {
    std::lock_guard lock(mutex_);
    failures_[Lower(method)] = {hr, std::move(text)};
  }
  // Runs before every call is answered, with the method name as given.
  void SetHook(std::function<void(const std::u16string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 protected:
  // Records the call and raises a failure the test asked for.
  void Record(const CQZMethodContext& ctx, LPWSTR method, const VARIANT* args) {
    const std::u16string name = method ? method : u"";
    calls_->Add(tag_ + " " + qz::ToUtf8(name) + " " + DescribeArguments(args));
    std::function<void(const std::u16string&)> hook;
    std::pair<HRESULT, std::u16string> failure{S_OK, {}};
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
      auto it = failures_.find(Lower(name));
      if (it != failures_.end()) failure = it->second;
    }
    if (hook) hook(name);
    if (FAILED(failure.first)) qz::ErrorItem(ctx, 0xC0002088, failure.first, failure.second, 3).Throw();
  }
  static std::u16string Lower(std::u16string s) {
    for (auto& c : s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
  }

  CallRecorder* calls_;
  const std::string tag_;

 private:
  std::mutex mutex_;
  std::map<std::u16string, std::pair<HRESULT, std::u16string>> failures_;  // guarded by mutex_
  std::function<void(const std::u16string&)> hook_;                        // guarded by mutex_
};

class TestAutomationDispatch : public qz::ComClass<TestAutomationDispatch, IQZAutomationDispatch,
                                                   qz::SupportsErrorInfo<IQZAutomationDispatch>>,
                               public qz::ClassMethods<TestAutomationDispatch, IQZAutomationDispatch>,
                               public DispatchRecording {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000C1")};
  using DispatchRecording::DispatchRecording;

  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override {
    return Method(u"Execute", [&](const CQZMethodContext& ctx) { Record(ctx, method, pvarArgs); });
  }
};

class TestExecutiveDirector : public qz::ComClass<TestExecutiveDirector, IQZExecutiveDirector, IQZAutomationDispatch,
                                                  IQZDiagnostics,
                                                  qz::SupportsErrorInfo<IQZExecutiveDirector, IQZAutomationDispatch>>,
                              public qz::ClassMethods<TestExecutiveDirector, IQZAutomationDispatch>,
                              public DispatchRecording {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000C2")};
  TestExecutiveDirector(CallRecorder* calls, IQZDiagnostics* diagnostics);
  ~TestExecutiveDirector() override;

  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override {
    return Method(u"Execute", [&](const CQZMethodContext& ctx) {
      Record(ctx, method, pvarArgs);
      const std::u16string name = Lower(method ? method : u"");
      if (name == u"showtrack" || name == u"hidetrack" || name == u"flushtrack") {
        qz::CheckParameter(ctx, pvarArgs && pvarArgs->vt == VT_I4, u"pvarArgs");
        std::lock_guard lock(mutex_);
        if (!without_director_.count(pvarArgs->lVal)) return;
        qz::ErrorItem(ctx, 0x8000205A, S_OK, u"Couldn't find a Director for the specified track.", 3)
            .Param(u"Track", pvarArgs->lVal)
            .Log();
        qz::ErrorItem(ctx, 0x8000205A, E_FAIL, u"Couldn't find a Director for the specified track.", 3)
            .Param(u"Track", pvarArgs->lVal)
            .Throw();
      }
      if (name == u"showalltracks" || name == u"hidealltracks" || name == u"flushalltracks") {
        qz::CheckParameter(ctx, !pvarArgs || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
      }
    });
  }
  // IQZExecutiveDirector: ProcessTake records "director ProcessTake <track> <act> <priority> <promo> <ms> <sp>"
  // (promo in the fixed date-time text, duration as the take holds it). A late take (promo time not zero and
  // before now, one 64-bit value) is logged (0x40002065, category 4, Scheduled, Current, Track) and dropped
  // with S_FALSE. A track the test named fails (an error item) or throws a C++ exception.
  HRESULT Create(IQZProducer*, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetProducer(REFIID, void** ppvObject) override {
    if (ppvObject) *ppvObject = nullptr;
    return E_NOTIMPL;
  }
  HRESULT ProcessTake(IQZTake* pTake) override {
    CQZMethodContext ctx(kClassInfo.clsid, IID_IQZExecutiveDirector, u"ProcessTake");
    LONG track = 0, act = 0, priority = 0, duration = 0;
    FILETIME promo{};
    qz::Bstr sp;
    if (!pTake || FAILED(pTake->GetTrack(&track)) || FAILED(pTake->GetActID(&act)) ||
        FAILED(pTake->GetPriority(&priority)) || FAILED(pTake->GetPromoTime(&promo)) ||
        FAILED(pTake->GetDuration(&duration)) || FAILED(pTake->GetStoredProcedure(&sp))) {
      return E_POINTER;
    }
    bool throws = false;
    {
      std::lock_guard lock(mutex_);
      throws = throwing_tracks_.count(track) > 0;
      if (failing_tracks_.count(track)) {
        return qz::MethodFrame(ctx, [&] { qz::ErrorItem(ctx, 0xC0002066, E_FAIL, u"Refused take", 3).Throw(); });
      }
    }
    if (throws) throw std::runtime_error("a director threw");
    const CQZDateTime when(promo), now;
    if (when.GetTicks() != 0 && when.GetTicks() < now.GetTicks()) {
      qz::ErrorItem(ctx, 0x40002065, S_OK, u"", 4)
          .Param(u"Scheduled", when.Format())
          .Param(u"Current", now.Format())
          .Param(u"Track", track)
          .Log();
      return S_FALSE;
    }
    calls_->Add("director ProcessTake " + std::to_string(track) + " " + std::to_string(act) + " " +
                std::to_string(priority) + " " + qz::ToUtf8(when.Format()) + " " + std::to_string(duration) + " " +
                qz::ToUtf8(sp.View()));
    return S_OK;
  }
  void FailTakesOn(LONG track) {
    std::lock_guard lock(mutex_);
    failing_tracks_.insert(track);
  }
  void ThrowOnTakesOn(LONG track) {
    std::lock_guard lock(mutex_);
    throwing_tracks_.insert(track);
  }

  // IQZDiagnostics: the registry the test gave, under the director's own identity (as the real executive
  // director answers with the registry it aggregates).
  HRESULT EnumObjects(IQZEnumObjects** ppEnumObjects) override { return diagnostics_->EnumObjects(ppEnumObjects); }
  HRESULT AddObject(LPCWSTR pwszName, IUnknown* pUnknown) override { return diagnostics_->AddObject(pwszName, pUnknown); }
  HRESULT ReleaseObject(LPCWSTR pwszName) override { return diagnostics_->ReleaseObject(pwszName); }
  HRESULT GetObject(LPCWSTR pwszName, REFIID riid, void** ppvObject) override {
    return diagnostics_->GetObject(pwszName, riid, ppvObject);
  }
  HRESULT ReleaseAllObjects() override { return diagnostics_->ReleaseAllObjects(); }

  // The track has no director: its track commands fail.
  void WithoutDirector(LONG track) {
    std::lock_guard lock(mutex_);
    without_director_.insert(track);
  }

 private:
  qz::ComPtr<IQZDiagnostics> diagnostics_;
  std::mutex mutex_;
  std::set<LONG> without_director_;  // guarded by mutex_
  std::set<LONG> failing_tracks_;    // guarded by mutex_
  std::set<LONG> throwing_tracks_;   // guarded by mutex_
};

}  // namespace qz::testing
