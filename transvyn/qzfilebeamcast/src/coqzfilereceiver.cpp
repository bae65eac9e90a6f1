/*
 * Exposes a file-receiving engine as a COM object: Run and Stop check the caller and then drive
 * the engine, while LoadData and SaveData move its state through a stream. Engine and its base
 * class share one ServiceSite, which holds the arrival command under command_lock and asks the
 * engine whether to stop. In the stream the engine's form comes first, and the command object
 * follows if there is one.
 */
#include "coqzfilereceiver.h"
#include "qzservicesite.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzsitecaller.h"
#include "transvyn/qzcommandsupport.h"
#include "qzfilebeamcast/qzsitedatabase.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// The transfer, reporting through the process logger.
class CoQZFileReceiver::Engine : public qz::beam::QZFileReceiver {
 public:
  // The stopping callback captures this, so the site may call it only while the engine exists.
  explicit Engine(std::shared_ptr<qz::beam::ServiceSite> site) : QZFileReceiver(site), site_(site) {
    site->stopping = [this] { return Stopping() || stop_requested; };
    accepts_command = true;
  }
  qz::beam::ServiceSite& Site() { return *site_; }
  // Stopping here rather than leaving it to the base destructor keeps site_, stop_requested and
  // this class's Log usable while the transfer winds down.
  ~Engine() override { Stop(); }
  // Set by Stop on one thread and read through stopping on others; nothing here sets it back to
  // false.
  std::atomic<bool> stop_requested{false};

 private:
  std::shared_ptr<qz::beam::ServiceSite> site_;

 protected:
  void Log(const qz::beam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZFileReceiver, u"QZFileReceiver");
    qz::beam::LogReportItem(ctx, report);
  }
};

CoQZFileReceiver::CoQZFileReceiver() : engine_(std::make_unique<Engine>(std::make_shared<qz::beam::ServiceSite>())) {}

CoQZFileReceiver::~CoQZFileReceiver() = default;

// Destroying the engine stops the transfer at the last release. engine_ is null from then on, so
// no other method may follow.
void CoQZFileReceiver::FinalRelease() { engine_.reset(); }

HRESULT CoQZFileReceiver::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::RequireSiteCaller(ctx);
    const HRESULT hr = engine_->Run();
    if (FAILED(hr)) {
      // The run's own result, and its step when the engine left none.
      qz::beam::LogReport failure = engine_->RunFailure();
      if (failure.code == 0) failure.code = 0xC0003017u;
      if (failure.text.empty()) failure.text = u"Run";
      failure.hr = hr;
      qz::beam::ThrowReportItem(ctx, failure);
    }
    return hr;
  });
}

HRESULT CoQZFileReceiver::Stop() {
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::RequireSiteCaller(ctx);
    // Raised before the engine's own Stop, so work that polls stopping sees the request while that
    // call is still running.
    engine_->stop_requested = true;
    return SUCCEEDED(engine_->Stop()) ? S_OK : S_OK;
  });
}

HRESULT CoQZFileReceiver::MyName(BSTR* pbstrName) {
  return MethodOf<IQZRegisterWithRxSvc>(u"MyName", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pbstrName != nullptr, u"pbstrName");
    *pbstrName = qz::Bstr(engine_->MyName()).Detach();
  });
}

HRESULT CoQZFileReceiver::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileReceiver, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // The form is read from what is left of the stream, and the stream left just past it.
    qz::beam::LoadForm(pStm, ctx, [&](qz::beam::ByteReader& in) { return engine_->Load(in); });
    // Stays null when the form carries no command, so a load also clears a command set earlier.
    qz::ComPtr<IQZCommand> command;
    if (engine_->carries_command) {
      qz::ChainIfFailed(qz::beam::LoadSiteCommandObject(pStm, QZ_IID_PPV_ARGS(&command)), ctx,
                        u"Loading the arrival command object");
    }
    // Taken only after the object is rebuilt: the lock is not held during stream reads, and a
    // failed load leaves the site's earlier command in place.
    std::lock_guard lock(engine_->Site().command_lock);
    engine_->Site().command = command;
  });
}

HRESULT CoQZFileReceiver::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileReceiver, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    const std::vector<uint8_t> bytes = engine_->Save();
    qz::ComPtr<IQZCommand> command;
    {
      // The copy holds its own reference, so the command outlives a concurrent replacement while
      // it is written without the lock.
      std::lock_guard lock(engine_->Site().command_lock);
      command = engine_->Site().command;
    }
    qz::beam::SaveFormAndCommand(pStm, ctx, bytes, command.Get());
  });
}
