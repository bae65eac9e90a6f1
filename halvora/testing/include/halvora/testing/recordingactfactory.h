// Test doubles of the act factory and its acts for the take pipeline: the factory makes plain acts
// (CreateInstance) and proxy acts (CreateProxyActInstance, with the row count of the table it is given); each
// act records the rows and the first "label" value of the table its ProcessTake gets, and its Destroy. Every
// call goes to one CallRecorder, in order. Header-only.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <string>

namespace qz::testing {

namespace detail {
inline std::string NarrowText(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}
}  // namespace detail

// An act that records what it is given.
class RecordingAct : public qz::ComClass<RecordingAct, IQZAct> {
 public:
  explicit RecordingAct(qz::testing::CallRecorder* calls) : calls_(calls) {}
  HRESULT Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override {
    calls_->Add("Act Destroy");
    return S_OK;
  }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter* table) override {
    LONG rows = 0;
    table->GetRowCount(&rows);
    qz::Bstr label;
    table->GetBSTRValue(u"label", 0, &label);
    calls_->Add("ProcessTake rows=" + std::to_string(rows) + " label=" + detail::NarrowText(label.View()));
    return S_OK;
  }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer**) override { return E_NOTIMPL; }
  HRESULT GetProducer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRect(RECT*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetTake(IQZTake**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(IQZStageManager**) override { return E_NOTIMPL; }
  HRESULT GetTrack(LONG*) override { return E_NOTIMPL; }

 private:
  qz::testing::CallRecorder* calls_;
};

// The act factory: plain acts and proxy acts, recorded.
class RecordingActFactory : public qz::ComClass<RecordingActFactory, IQZFactory2> {
 public:
  explicit RecordingActFactory(qz::testing::CallRecorder* calls) : calls_(calls) {}
  HRESULT CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) override {
    calls_->Add("CreateInstance " + std::to_string(lNodeID));
    return Make(riid, ppvObject);
  }
  HRESULT CreateProxyActInstance(LONG lNodeID, REFIID riid, IQZTake*, IQZTelePrompter* table, IUnknown* connection,
                                 void** ppvObject) override {
    LONG rows = 0;
    table->GetRowCount(&rows);
    calls_->Add("CreateProxyActInstance " + std::to_string(lNodeID) + " rows=" + std::to_string(rows) +
                (connection ? " connection" : " none"));
    return Make(riid, ppvObject);
  }
  HRESULT CreateChildInstances(IUnknown*, GUID, LONG, IQZEnumFactoryObjects**) override { return E_NOTIMPL; }
  HRESULT LoadAltMap() override { return E_NOTIMPL; }
  HRESULT EmptyAltMap() override { return E_NOTIMPL; }
  HRESULT SwitchToAltMap() override { return E_NOTIMPL; }
  HRESULT CreateProxyInstance(LONG, REFIID, IQZTake*, void**) override { return E_NOTIMPL; }
  HRESULT CreateProxyChildInstances(IUnknown*, GUID, LONG, IQZTake*, IQZProducer*, IQZTelePrompter*, IUnknown*,
                                    IQZEnumFactoryObjects**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxyActorInstance(IQZScene*, LONG, LONG, LONG, REFIID, IQZTake*, void**) override { return E_NOTIMPL; }
  HRESULT CreateProxyCostumeInstance(LONG, LONG, REFIID, void**) override { return E_NOTIMPL; }

 private:
  HRESULT Make(REFIID riid, void** ppv) {
    qz::ComPtr<RecordingAct> act;
    const HRESULT hr = RecordingAct::CreateObject(&act, calls_);
    return FAILED(hr) ? hr : act->QueryInterface(riid, ppv);
  }
  qz::testing::CallRecorder* calls_;
};

}  // namespace qz::testing
