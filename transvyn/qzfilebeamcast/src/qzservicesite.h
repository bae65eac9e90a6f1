// The site as a file receiver meets it inside the receive service's process: CommandFinished and the
// compressor through the receive service (QZCatchbay, created in process), the database calls through the
// site database, and the arrival command object the receiver carries.
#pragma once

#include "com/object.h"
#include "idl/transvyn.h"
#include "qzfilebeamcast/qzfilereceiver.h"
#include "qzfilebeamcast/qzsitedatabase.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzprogramwatch.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace qz::beam {

// The compressor's completion sink: a counted object of its own, so a late Complete never reaches a
// receiver that is gone.
class CompletionSink : public qz::ComClass<CompletionSink, IQZCompressorEvent> {
 public:
  HRESULT Complete(LONG, HRESULT hrStatus) override {
    std::lock_guard lock(mutex_);
    status_ = hrStatus;
    done_ = true;
    changed_.notify_all();
    return S_OK;
  }
  // Waits for the job; false when the receiver stops first.
  bool Wait(const std::function<bool()>& stopping, HRESULT* status) {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (stopping()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    *status = status_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;       // guarded by mutex_
  HRESULT status_ = E_FAIL;  // guarded by mutex_
};

// The site as the receive service's process offers it.
class ServiceSite : public ReceiverSite {
 public:
  explicit ServiceSite(const CLSID& owner = CLSID_QZFileReceiver) : owner_(owner) {}
  std::function<bool()> stopping;
  std::mutex command_lock;
  qz::ComPtr<IQZCommand> command;  // the arrival command object; guarded by command_lock

  void CommandFinished(const std::u16string& name) override {
    qz::ComPtr<IQZReceiveService> service;
    CQZMethodContext ctx(owner_, u"NotifyFinished");
    HRESULT hr = qz::CreateInstance(CLSID_QZCatchbay, &service, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = service->CommandFinished(qz::Bstr(name));
    qz::LogIfFailed(hr, ctx, u"Notifying Catchbay that command is finished");
  }
  HRESULT DeletePendingRequest(const std::u16string& file_name) override {
    return database_.DeletePendingRequest(file_name);
  }
  HRESULT AddPacketData(const std::u16string& file_name, int32_t version, const std::u16string& system_id,
                        int32_t transmission_id, const std::vector<uint8_t>& bitmask) override {
    return database_.AddPacketData(file_name, version, system_id, transmission_id, bitmask);
  }
  HRESULT RunArrivalCall(const qz::ado::ExecCall& call) override { return database_.RunArrivalCall(call); }
  HRESULT RunCommandObject(const std::u16string& arrival) override {
    qz::ComPtr<IQZCommand> held;
    {
      std::lock_guard lock(command_lock);
      held = command;
    }
    // A program the command starts is the file's: its failure names it.
    qz::ProgramArrival scope(arrival);
    return held ? held->Run() : kPreconditionNotMet;
  }
  HRESULT DefragmentFile(const std::string& path) override {
    qz::ComPtr<IQZReceiveService> service;
    qz::ComPtr<IQZCompressor> compressor;
    HRESULT hr = qz::CreateInstance(CLSID_QZCatchbay, &service, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = service->GetCompressor(&compressor);
    if (FAILED(hr)) return hr;
    qz::ComPtr<CompletionSink> sink;
    if (FAILED(hr = CompletionSink::CreateObject(&sink))) return hr;
    std::u16string file = qz::ToUtf16(path);
    if (FAILED(hr = compressor->DefragmentFile(sink.Get(), 0, file.data()))) return hr;
    HRESULT status = E_FAIL;
    if (!sink->Wait(stopping, &status)) return E_ABORT;
    return status;
  }
  HRESULT DecompressFile(const std::string& source, const std::string& destination) override {
    qz::ComPtr<IQZReceiveService> service;
    qz::ComPtr<IQZCompressor> compressor;
    HRESULT hr = qz::CreateInstance(CLSID_QZCatchbay, &service, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = service->GetCompressor(&compressor);
    if (FAILED(hr)) return hr;
    qz::ComPtr<CompletionSink> sink;
    if (FAILED(hr = CompletionSink::CreateObject(&sink))) return hr;
    std::u16string from = qz::ToUtf16(source), to = qz::ToUtf16(destination);
    hr = compressor->DecompressFile(sink.Get(), 0, from.data(), to.data());
    if (FAILED(hr)) return hr;
    HRESULT status = E_FAIL;
    if (!sink->Wait(stopping, &status)) return E_ABORT;
    return status;
  }

 private:
  const CLSID owner_;
  SiteDatabase database_;
};

}  // namespace qz::beam
