// A test double of the STB Rurer card device (Halvora.QZSTBCard) as the check-out workbench uses it:
// IQZDevice, whose Initialize makes the card's MPEG decoder (TestMpegDecoder) and its two video windows
// (TestVideoWindow) and registers them as "Decoder", "ScalableVideo" and "NonScalableVideo" in the card's
// named-object registry (IQZDiagnostics: AddObject, GetObject, ReleaseObject, ReleaseAllObjects). The card,
// the decoder and the scalable window record into one shared log, so a test reads their calls as one
// sequence ("Initialize <key>", "Connect", "Hide", "Load ...", "Play", "Show", "Stop", "Destroy"). Header-only.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "halvora/testing/testdevices.h"
#include "halvora/testing/testvideowindow.h"

#include <map>
#include <mutex>
#include <string>

namespace qz::testing {

class TestSTBCard : public qz::ComClass<TestSTBCard, IQZDevice, IQZDiagnostics>, public DeviceLog {
 public:
  TestSTBCard() { SetSharedLog(&log_); }

  // ---- IQZDevice ---------------------------------------------------------------------------------------------
  HRESULT Initialize(LPWSTR key, IUnknown*) override {
    Record("Initialize " + NarrowText(key));
    if (FAILED(fail_initialize_)) return fail_initialize_;
    if (!decoder_) {
      TestMpegDecoder::CreateObject(&decoder_);
      TestVideoWindow::CreateObject(&scalable_);
      TestVideoWindow::CreateObject(&non_scalable_);
      decoder_->SetSharedLog(&log_);
      scalable_->SetSharedLog(&log_);
    }
    AddObject(u"Decoder", static_cast<IQZMpegDecoder2*>(decoder_.Get()));
    AddObject(u"ScalableVideo", static_cast<IQZSizePos*>(scalable_.Get()));
    AddObject(u"NonScalableVideo", static_cast<IQZSizePos*>(non_scalable_.Get()));
    return S_OK;
  }
  HRESULT Connect() override {
    Record("Connect");
    return S_OK;
  }
  HRESULT DisConnect() override {
    Record("DisConnect");
    return S_OK;
  }
  HRESULT Destroy() override {
    Record("Destroy");
    ReleaseAllObjects();
    return S_OK;
  }

  // ---- IQZDiagnostics ------------------------------------------------------------------------------------------
  HRESULT EnumObjects(IQZEnumObjects**) override { return E_NOTIMPL; }
  HRESULT AddObject(LPCWSTR name, IUnknown* object) override {
    if (!name || !*name || !object) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    return objects_.emplace(name, qz::ComPtr<IUnknown>(object)).second ? S_OK : E_FAIL;
  }
  HRESULT ReleaseObject(LPCWSTR name) override {
    std::lock_guard lock(mutex_);
    return objects_.erase(name ? name : u"") ? S_OK : E_FAIL;
  }
  HRESULT GetObject(LPCWSTR name, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    qz::ComPtr<IUnknown> object;
    {
      std::lock_guard lock(mutex_);
      auto found = objects_.find(name);
      if (found == objects_.end()) return E_FAIL;
      object = found->second;
    }
    return object->QueryInterface(iid, ppv);
  }
  HRESULT ReleaseAllObjects() override {
    std::lock_guard lock(mutex_);
    objects_.clear();
    return S_OK;
  }

  // ---- for the test --------------------------------------------------------------------------------------------
  void FailInitialize(HRESULT hr) { fail_initialize_ = hr; }
  TestMpegDecoder* Decoder() { return decoder_.Get(); }
  TestVideoWindow* Window() { return scalable_.Get(); }
  // The card's, the decoder's and the scalable window's calls, in order.
  CallRecorder& Log() { return log_; }

 private:
  CallRecorder log_;
  HRESULT fail_initialize_ = S_OK;
  qz::ComPtr<TestMpegDecoder> decoder_;
  qz::ComPtr<TestVideoWindow> scalable_, non_scalable_;
  std::mutex mutex_;
  std::map<std::u16string, qz::ComPtr<IUnknown>> objects_;  // guarded by mutex_
};

}  // namespace qz::testing
