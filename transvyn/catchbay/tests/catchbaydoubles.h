// Doubles for the receive service's tests: commands that write what happens to them into a journal, command
// receivers published as QZCmdReceiver (named as the real one names itself), and a compressor published as
// QZCompressor. The journal is what the tests compare.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "idl/transvyn.h"
#include "testing/callrecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace catchbaytest {

// A command with a name (registered by the service) or without one (run only).
class NamedCommand : public qz::ComClass<NamedCommand, IQZCommand, IQZRegisterWithRxSvc> {
 public:
  explicit NamedCommand(std::string label, HRESULT run_result = S_OK, std::string name = {})
      : label_(std::move(label)), name_(name.empty() ? label_ : std::move(name)), run_result_(run_result) {}
  ~NamedCommand() override { qz::testing::ProcessJournal().Add("gone " + label_); }
  HRESULT Run() override {
    qz::testing::ProcessJournal().Add("run " + label_);
    return run_result_;
  }
  HRESULT Stop() override {
    qz::testing::ProcessJournal().Add("stop " + label_);
    return S_OK;
  }
  HRESULT MyName(BSTR* name) override { return qz::Bstr(qz::ToUtf16(name_)).CopyTo(name); }

 private:
  const std::string label_;
  const std::string name_;  // the name it registers under
  const HRESULT run_result_;
};

class PlainCommand : public qz::ComClass<PlainCommand, IQZCommand> {
 public:
  explicit PlainCommand(std::string label) : label_(std::move(label)) {}
  HRESULT Run() override {
    qz::testing::ProcessJournal().Add("run " + label_);
    return S_OK;
  }
  HRESULT Stop() override {
    qz::testing::ProcessJournal().Add("stop " + label_);
    return S_OK;
  }

 private:
  const std::string label_;
};

// A command receiver as the service sees it: "rx <group>:<port>" in the journal, and the name the real
// receiver gives itself for those settings.
class FakeReceiver : public qz::ComClass<FakeReceiver, IQZCommand, IQZSocketProperties, IQZRegisterWithRxSvc> {
 public:
  HRESULT Run() override {
    qz::testing::ProcessJournal().Add("run " + Label());
    return S_OK;
  }
  HRESULT Stop() override {
    qz::testing::ProcessJournal().Add("stop " + Label());
    return S_OK;
  }
  HRESULT MyName(BSTR* name) override {
    return qz::Bstr(u"QZCmdReceiver_0.0.0.0:" + qz::ToUtf16(std::to_string(port_)) + u"_" + remote_ + u":0")
        .CopyTo(name);
  }
  HRESULT put_LocalAddress(BSTR) override { return S_OK; }
  HRESULT get_LocalAddress(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_LocalPort(LONG port) override {
    port_ = port;
    return S_OK;
  }
  HRESULT get_LocalPort(LONG* port) override {
    *port = port_;
    return S_OK;
  }
  HRESULT put_RemoteAddress(BSTR address) override {
    remote_ = address ? std::u16string(address) : std::u16string();
    return S_OK;
  }
  HRESULT get_RemoteAddress(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_RemotePort(LONG) override { return S_OK; }
  HRESULT get_RemotePort(LONG*) override { return E_NOTIMPL; }
  HRESULT put_MulticastScope(LONG) override { return S_OK; }
  HRESULT get_MulticastScope(LONG*) override { return E_NOTIMPL; }

 private:
  std::string Label() const { return "rx " + qz::ToUtf8(remote_) + ":" + std::to_string(port_); }
  std::u16string remote_;
  LONG port_ = 0;
};

class FakeCompressor : public qz::ComClass<FakeCompressor, IQZCompressor> {
 public:
  HRESULT Create(LPWSTR key) override {
    qz::testing::ProcessJournal().Add("compressor create " + qz::ToUtf8(key ? key : u""));
    return S_OK;
  }
  HRESULT Destroy() override {
    qz::testing::ProcessJournal().Add("compressor destroy");
    return S_OK;
  }
  HRESULT CompressFile(IQZCompressorEvent*, LONG, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT DecompressFile(IQZCompressorEvent*, LONG, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT CopyFile(IQZCompressorEvent*, LONG, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT DefragmentFile(IQZCompressorEvent*, LONG, LPWSTR) override { return E_NOTIMPL; }
  HRESULT CompressImmediate(LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT DecompressImmediate(LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT CopyImmediate(LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT DefragmentImmediate(LPWSTR) override { return E_NOTIMPL; }
};

// Publishes a class for in-process creation while it lives: every creation makes a new T.
template <class T>
class ScopedClass {
 public:
  explicit ScopedClass(const CLSID& clsid) {
    qz::ComPtr<Factory> factory;
    EXPECT_EQ(S_OK, Factory::CreateObject(&factory));
    EXPECT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie_));
  }
  ~ScopedClass() { CoRevokeClassObject(cookie_); }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  class Factory : public qz::ComClass<Factory, IClassFactory> {
   public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
      if (outer) return CLASS_E_NOAGGREGATION;
      qz::ComPtr<T> object;
      HRESULT hr = T::CreateObject(&object);
      return FAILED(hr) ? hr : object->QueryInterface(iid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  DWORD cookie_ = 0;
};

}  // namespace catchbaytest
