#include "coqzfilereceivertcp.h"

#include "com/bstr.h"
#include "com/persist.h"
#include "framework/qzerrors.h"
#include "framework/qzpersiststream.h"
#include "framework/qzsitecaller.h"
#include "transvyn/qzcommandsupport.h"
#include "qzservicesite.h"
#include "registry/classes.h"

#include <mutex>
#include <string>
#include <vector>

// The transfer, reporting through the process logger.
class CoQZFileReceiverTCP::Engine : public qz::beam::QZFileReceiverTCP {
 public:
  explicit Engine(std::shared_ptr<qz::beam::ServiceSite> site) : QZFileReceiverTCP(site), site_(site) {
    site->stopping = [this] { return stop_requested.load(); };
    accepts_command = true;
  }
  ~Engine() override { Stop(); }
  qz::beam::ServiceSite& Site() { return *site_; }
  std::atomic<bool> stop_requested{false};

 private:
  std::shared_ptr<qz::beam::ServiceSite> site_;

 protected:
  void Log(const qz::beam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZFileReceiverTCP, u"RunThread");
    qz::beam::LogReportItem(ctx, report);
  }
};

CoQZFileReceiverTCP::CoQZFileReceiverTCP()
    : engine_(std::make_unique<Engine>(std::make_shared<qz::beam::ServiceSite>(CLSID_QZFileReceiverTCP))) {}

CoQZFileReceiverTCP::~CoQZFileReceiverTCP() = default;

void CoQZFileReceiverTCP::FinalRelease() { engine_.reset(); }

HRESULT CoQZFileReceiverTCP::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    qz::ChainIfFailed(engine_->Run(), ctx, u"Start Thread");
  });
}
HRESULT CoQZFileReceiverTCP::Stop() {
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    engine_->stop_requested = true;
    engine_->Stop();
  });
}

HRESULT CoQZFileReceiverTCP::MyName(BSTR* pbstrName) {
  return MethodOf<IQZRegisterWithRxSvc>(u"MyName", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pbstrName != nullptr, u"pbstrName = null");
    *pbstrName = qz::Bstr(engine_->MyName()).Detach();
  });
}

HRESULT CoQZFileReceiverTCP::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileReceiverTCP, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // The stream is left just past the bytes the form took (a text may be held as count 0, which the
    // receiver would write back longer), where a carried object starts.
    qz::beam::LoadForm(pStm, ctx, [&](qz::beam::ByteReader& in) { return engine_->Load(in); });
    qz::ComPtr<IQZCommand> command;
    if (engine_->carries_command) {
      // An object whose class this site does not have is left out: the file still arrives, without it.
      // A class the site has but may not rebuild from the network is refused by the loader.
      ULARGE_INTEGER object_at{};
      qz::ChainIfFailed(pStm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &object_at), ctx, u"Finding the stream position");
      CLSID clsid{};
      {
        QZPersistStream peek(pStm, &ctx);
        peek >> clsid;
      }
      std::string library;
      if (FAILED(qz::InprocServerOf(clsid, &library))) {
        engine_->carries_command = false;
      } else {
        LARGE_INTEGER start{};
        start.QuadPart = static_cast<int64_t>(object_at.QuadPart);
        qz::ChainIfFailed(pStm->Seek(start, STREAM_SEEK_SET, nullptr), ctx, u"Setting the stream position");
        qz::ChainIfFailed(qz::beam::LoadSiteCommandObject(pStm, QZ_IID_PPV_ARGS(&command)), ctx,
                          u"Loading the arrival command object");
      }
    }
    std::lock_guard lock(engine_->Site().command_lock);
    engine_->Site().command = command;
  });
}

HRESULT CoQZFileReceiverTCP::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileReceiverTCP, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZCommand> command;
    {
      std::lock_guard lock(engine_->Site().command_lock);
      command = engine_->Site().command;
    }
    const std::vector<uint8_t> bytes = engine_->Save();
    qz::beam::SaveFormAndCommand(pStm, ctx, bytes, command.Get());
  });
}
