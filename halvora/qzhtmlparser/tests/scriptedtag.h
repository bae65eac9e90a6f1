// A tag object for the tests, written from the tag contract (IQZHTMLTag with IQZHTMLItemElement): its answers
// to begin and end requests are scripted per index, and it can be published as a registered markup tag so the
// parser's class object loads it like any tag of the library.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "coqzmarkupelement.h"
#include "framework/qzerrors.h"
#include "idl/halvora.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace parsertest {

// One scripted answer: the result, and whether a plain element (of type `type`) comes with it. A failure
// leaves an error item "Scripted failure" on the thread.
struct Answer {
  HRESULT hr = S_OK;
  bool element = true;
  tagQZMarkupElementType type = QZMET_PopContext_e;
};

inline constexpr CLSID CLSID_ScriptedTag = QZ_GUID("5C0E1A2B-7D3F-4E61-9A8B-1C2D3E4F5061");

class ScriptedTag : public qz::ComClass<ScriptedTag, IQZHTMLTag, IQZHTMLItemElement, ISupportErrorInfo> {
 public:
  explicit ScriptedTag(std::u16string name = u"SCRIPTED") : name_(std::move(name)) {}

  std::map<LONG, Answer> begin;  // by index; an index not scripted answers E_FAIL
  std::map<LONG, Answer> end;
  int begin_calls = 0;
  int end_calls = 0;
  bool keep = false;                              // keeps each element a begin request is made for
  std::vector<qz::ComPtr<IQZHTMLElement>> kept;

  HRESULT SetName(LPCWSTR pwszName) override {
    name_ = pwszName;
    return S_OK;
  }
  HRESULT GetName(BSTR* pbstrName) override {
    *pbstrName = qz::Bstr(name_).Detach();
    return S_OK;
  }
  HRESULT GetAttribute(LPCWSTR, REFIID, void**) override { return S_FALSE; }
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override {
    ++begin_calls;
    if (keep) kept.emplace_back(pElement);
    return Play(begin, nIndex, riid, ppvObject);
  }
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement*, REFIID riid, void** ppvObject) override {
    ++end_calls;
    return Play(end, nIndex, riid, ppvObject);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IQZHTMLItemElement || riid == IID_IQZHTMLTag ? S_OK : S_FALSE;
  }

 private:
  static HRESULT Play(const std::map<LONG, Answer>& script, LONG index, REFIID riid, void** ppvObject) {
    *ppvObject = nullptr;
    auto found = script.find(index);
    if (found == script.end()) return E_FAIL;
    const Answer& answer = found->second;
    if (FAILED(answer.hr)) {
      CQZMethodContext ctx(CLSID_ScriptedTag, IID_IQZHTMLItemElement, u"Play");
      qz::ComPtr<IQZErrorInfo> item = qz::ErrorItem(ctx, 0xC0001234, answer.hr, u"Scripted failure").Get();
      SetErrorInfo(0, item);
      return answer.hr;
    }
    if (answer.element) {
      qz::ComPtr<IQZMarkupElement> made;
      EXPECT_EQ(S_OK, CoQZMarkupElement::CreateInstance(nullptr, IID_IQZMarkupElement, made.ReleaseAndGetVoidAddress()));
      made->SetType(answer.type);
      made->QueryInterface(riid, ppvObject);
    }
    return answer.hr;
  }

  std::u16string name_;
};

// Hands out one ScriptedTag for every creation, running on_create first.
class ScriptedTagFactory : public qz::ComClass<ScriptedTagFactory, IClassFactory> {
 public:
  explicit ScriptedTagFactory(ScriptedTag* tag) : tag_(tag) {}
  std::function<void()> on_create;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (on_create) on_create();
    return tag_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::ComPtr<ScriptedTag> tag_;
};

// Publishes tag as the class CLSID_ScriptedTag and registers it as the markup tag `name` (the Tags sub-key,
// and the tag category unless inCategory is false) for the life of the object.
class ScopedScriptedTag {
 public:
  explicit ScopedScriptedTag(const std::string& name, bool inCategory = true) {
    EXPECT_EQ(S_OK, ScriptedTag::CreateObject(&tag_, qz::ToUtf16(name)));
    EXPECT_EQ(S_OK, ScriptedTagFactory::CreateObject(&factory_, tag_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_ScriptedTag, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
    const std::string clsid = qz::GuidToUtf8(CLSID_ScriptedTag);
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\HTML Parser\\Tags\\" + name + "]\n\"CLSID\"=\"" +
                       clsid + "\"\n";
    if (inCategory) {
      text += "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\Implemented Categories\\" +
              qz::GuidToUtf8(CATID_HalvoraHTMLTagObjects) + "]\n";
    }
    qz::testing::LoadRegistry(text);
  }
  ~ScopedScriptedTag() { CoRevokeClassObject(cookie_); }
  ScopedScriptedTag(const ScopedScriptedTag&) = delete;
  ScopedScriptedTag& operator=(const ScopedScriptedTag&) = delete;

  ScriptedTag& Tag() { return *tag_; }
  // Runs when the class is asked for an object (before the object is handed out).
  void OnCreate(std::function<void()> action) { factory_->on_create = std::move(action); }

 private:
  qz::ComPtr<ScriptedTag> tag_;
  qz::ComPtr<ScriptedTagFactory> factory_;
  DWORD cookie_ = 0;
};

}  // namespace parsertest
