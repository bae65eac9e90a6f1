#include "coqzfilereceivertcp.h"

#include "com/bstr.h"
#include "com/persist.h"
#include "framework/qzerrors.h"
#include "framework/qzpersiststream.h"
#include "qzfilebeamcast/qzcommandsupport.h"
#include "qzservicesite.h"
#include "registry/classes.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

}  // namespace

// The transfer, reporting through the process logger.
class CoQZFileReceiverTCP::Engine : public qzbeam::QZFileReceiverTCP {
 public:
  explicit Engine(std::shared_ptr<qzbeam::ServiceSite> site) : QZFileReceiverTCP(site), site_(site) {
    site->stopping = [this] { return stop_requested.load(); };
    accepts_command = true;
  }
  ~Engine() override { Stop(); }
  qzbeam::ServiceSite& Site() { return *site_; }
  std::atomic<bool> stop_requested{false};

 private:
  std::shared_ptr<qzbeam::ServiceSite> site_;

 protected:
  void Log(const qzbeam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZFileReceiverTCP, u"RunThread");
    qz::ErrorItem item(ctx, report.code, report.hr, report.text, report.category);
    for (const auto& [name, value] : report.params) item.Param(name, value);
    item.Log();
  }
};

CoQZFileReceiverTCP::CoQZFileReceiverTCP()
    : engine_(std::make_unique<Engine>(std::make_shared<qzbeam::ServiceSite>(CLSID_QZFileReceiverTCP))) {}

CoQZFileReceiverTCP::~CoQZFileReceiverTCP() = default;

void CoQZFileReceiverTCP::FinalRelease() { engine_.reset(); }

HRESULT CoQZFileReceiverTCP::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(engine_->Run(), ctx, u"Start Thread");
  });
}
HRESULT CoQZFileReceiverTCP::Stop() {
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext&) {
    engine_->stop_requested = true;
    engine_->Stop();
  });
}

HRESULT CoQZFileReceiverTCP::put_DestinationPath(BSTR bstrDestPath) {
  return Method(u"put_DestinationPath", [&](const CQZMethodContext&) { engine_->destination_path = Text(bstrDestPath); });
}
HRESULT CoQZFileReceiverTCP::get_DestinationPath(BSTR* pbstrDestPath) {
  return Method(u"get_DestinationPath", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrDestPath, u"pbstrDestPath");
    *pbstrDestPath = qz::Bstr(engine_->destination_path).Detach();
  });
}
HRESULT CoQZFileReceiverTCP::put_FragmentSize(LONG nFragmentSize) {
  return Method(u"put_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nFragmentSize != 0, u"nFragmentSize = 0");
    engine_->fragment_size = nFragmentSize;
  });
}
HRESULT CoQZFileReceiverTCP::put_FileSizeLow(DWORD dwSize) {
  return Method(u"put_FileSizeLow", [&](const CQZMethodContext&) {
    engine_->file_size = (engine_->file_size & 0xFFFFFFFF00000000ull) | dwSize;
  });
}
HRESULT CoQZFileReceiverTCP::put_FileSizeHigh(DWORD dwSize) {
  return Method(u"put_FileSizeHigh", [&](const CQZMethodContext&) {
    engine_->file_size = (engine_->file_size & 0xFFFFFFFFull) | (static_cast<uint64_t>(dwSize) << 32);
  });
}
HRESULT CoQZFileReceiverTCP::put_FileVersion(LONG nVersion) {
  return Method(u"put_FileVersion", [&](const CQZMethodContext&) { engine_->file_version = nVersion; });
}
HRESULT CoQZFileReceiverTCP::get_FileVersion(LONG* pnVersion) {
  return Method(u"get_FileVersion", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnVersion, u"pnVersion");
    *pnVersion = engine_->file_version;
  });
}
HRESULT CoQZFileReceiverTCP::put_TransmissionID(LONG nTxID) {
  return Method(u"put_TransmissionID", [&](const CQZMethodContext&) { engine_->transmission_id = nTxID; });
}
HRESULT CoQZFileReceiverTCP::get_TransmissionID(LONG* pnTxID) {
  return Method(u"get_TransmissionID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTxID, u"pnTxID");
    *pnTxID = engine_->transmission_id;
  });
}
HRESULT CoQZFileReceiverTCP::put_ArrivalCommand(BSTR bstrCommand) {
  return Method(u"put_ArrivalCommand", [&](const CQZMethodContext&) { engine_->arrival_command = Text(bstrCommand); });
}
HRESULT CoQZFileReceiverTCP::get_ArrivalCommand(BSTR* pbstrCommand) {
  return Method(u"get_ArrivalCommand", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrCommand, u"pbstrCommand");
    *pbstrCommand = qz::Bstr(engine_->arrival_command).Detach();
  });
}
HRESULT CoQZFileReceiverTCP::put_Command(IQZCommand* pCommand) {
  // Only a class a site may rebuild can travel inside the receiver.
  return Method(u"put_Command", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pCommand != nullptr, u"pCommand = null");
    qz::ComPtr<IPersistStream> persist;
    CLSID clsid{};
    if (FAILED(pCommand->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))) ||
        FAILED(persist->GetClassID(&clsid)) || !qzbeam::IsSiteCommandClass(clsid)) {
      qz::ErrorItem(ctx, qzbeam::kClassNotAllowed, E_ACCESSDENIED, u"Class not allowed", 3).Throw();
    }
    std::lock_guard lock(engine_->Site().command_lock);
    engine_->Site().command = pCommand;
    engine_->carries_command = true;
  });
}
HRESULT CoQZFileReceiverTCP::put_CompressionFlag(LONG bFlag) {
  return Method(u"put_CompressionFlag", [&](const CQZMethodContext&) { engine_->compression_flag = bFlag != 0; });
}
HRESULT CoQZFileReceiverTCP::get_CompressionFlag(LONG* pbFlag) {
  return Method(u"get_CompressionFlag", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbFlag, u"pbFlag");
    *pbFlag = engine_->compression_flag ? 1 : 0;
  });
}
HRESULT CoQZFileReceiverTCP::put_DefragmentFlag(LONG bFlag) {
  return Method(u"put_DefragmentFlag", [&](const CQZMethodContext&) { engine_->defragment_flag = bFlag != 0; });
}
HRESULT CoQZFileReceiverTCP::get_DefragmentFlag(LONG* pbFlag) {
  return Method(u"get_DefragmentFlag", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbFlag, u"pbFlag");
    *pbFlag = engine_->defragment_flag ? 1 : 0;
  });
}

HRESULT CoQZFileReceiverTCP::put_LocalAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_LocalAddress",
                                       [&](const CQZMethodContext&) { engine_->local_address = Text(bstrAddress); });
}
HRESULT CoQZFileReceiverTCP::get_LocalAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_LocalAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->local_address).Detach();
  });
}
HRESULT CoQZFileReceiverTCP::put_LocalPort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0, u"nPort < 0");
    qz::CheckParameter(ctx, nPort <= 65535, u"nPort > 65535");
    engine_->local_port = static_cast<uint16_t>(nPort);
  });
}
HRESULT CoQZFileReceiverTCP::get_LocalPort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->local_port;
  });
}
HRESULT CoQZFileReceiverTCP::put_RemoteAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_RemoteAddress",
                                       [&](const CQZMethodContext&) { engine_->remote_address = Text(bstrAddress); });
}
HRESULT CoQZFileReceiverTCP::get_RemoteAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_RemoteAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->remote_address).Detach();
  });
}
HRESULT CoQZFileReceiverTCP::put_RemotePort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0, u"nPort < 0");
    qz::CheckParameter(ctx, nPort <= 65535, u"nPort > 65535");
    engine_->remote_port = static_cast<uint16_t>(nPort);
  });
}
HRESULT CoQZFileReceiverTCP::get_RemotePort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->remote_port;
  });
}
HRESULT CoQZFileReceiverTCP::put_MulticastScope(LONG nTTL) {
  return MethodOf<IQZSocketProperties>(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nTTL >= 0, u"nTTL < 0");
    engine_->multicast_scope = nTTL;
  });
}
HRESULT CoQZFileReceiverTCP::get_MulticastScope(LONG* pnTTL) {
  return MethodOf<IQZSocketProperties>(u"get_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTTL, u"pnTTL");
    *pnTTL = engine_->multicast_scope;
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
    STATSTG stat{};
    ULARGE_INTEGER here{};
    qz::ChainIfFailed(pStm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &here), ctx, u"Finding the stream position");
    qz::ChainIfFailed(pStm->Stat(&stat, STATFLAG_NONAME), ctx, u"Getting Stream Statistics");
    const uint64_t left = stat.cbSize.QuadPart > here.QuadPart ? stat.cbSize.QuadPart - here.QuadPart : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
    ULONG read = 0;
    if (!bytes.empty()) qz::ChainIfFailed(pStm->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), ctx, u"Reading");
    bytes.resize(read);
    const HRESULT hr = engine_->Load(bytes);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, hr == E_ACCESSDENIED ? qzbeam::kClassNotAllowed : 0xC000305Au, hr,
                    hr == E_ACCESSDENIED ? u"Class not allowed" : u"Checking version of received object", 3)
          .Throw();
    }
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<int64_t>(here.QuadPart + engine_->Save().size());
    qz::ChainIfFailed(pStm->Seek(back, STREAM_SEEK_SET, nullptr), ctx, u"Setting the stream position");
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
        qz::ChainIfFailed(qzbeam::LoadSiteCommandObject(pStm, IID_IQZCommand, reinterpret_cast<void**>(&command)), ctx,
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
    ULONG written = 0;
    qz::ChainIfFailed(pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), ctx, u"Writing");
    if (command) {
      qz::ComPtr<IPersistStream> persist;
      qz::ChainIfFailed(command->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), ctx,
                        u"Querying the arrival command object");
      qz::ChainIfFailed(OleSaveToStream(persist.Get(), pStm), ctx, u"Saving the arrival command object");
    }
  });
}
