#include "coqzfiletransmittertcp.h"

#include "base/paths.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzpersiststream.h"
#include "transvyn/qzcommandsupport.h"

#include <algorithm>
#include <string>
#include <vector>

// The transfer, reporting through the process logger.
class CoQZFileTransmitterTCP::Engine : public qz::beam::QZFileTransmitterTCP {
 protected:
  void Log(const qz::beam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZFileTransmitterTCP, u"RunThread");
    qz::beam::LogReportItem(ctx, report);
  }
};

CoQZFileTransmitterTCP::CoQZFileTransmitterTCP() : engine_(std::make_unique<Engine>()) {}

CoQZFileTransmitterTCP::~CoQZFileTransmitterTCP() = default;

void CoQZFileTransmitterTCP::FinalRelease() { engine_.reset(); }

HRESULT CoQZFileTransmitterTCP::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(engine_->Run(), ctx, u"Start Thread");
  });
}

HRESULT CoQZFileTransmitterTCP::Stop() {
  // Closing the sockets and the file cannot fail in a way the caller could act on.
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext&) { engine_->Stop(); });
}

HRESULT CoQZFileTransmitterTCP::put_SourcePath(BSTR bstrSourcePath) {
  return Method(u"put_SourcePath", [&](const CQZMethodContext& ctx) {
    const std::u16string path = qz::beam::BstrText(bstrSourcePath);
    const HRESULT hr = engine_->PutSourcePath(path);
    if (FAILED(hr)) {
      std::string mapped;
      qz::ChainIfFailed(hr, ctx,
                        FAILED(qz::MapPath(path, &mapped)) ? u"Failed to set source path name" : u"Failed to open for read");
    }
  });
}
HRESULT CoQZFileTransmitterTCP::get_SourcePath(BSTR* pbstrSourcePath) {
  return Method(u"get_SourcePath", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrSourcePath, u"pbstrSourcePath");
    *pbstrSourcePath = qz::Bstr(engine_->SourcePath()).Detach();
  });
}
HRESULT CoQZFileTransmitterTCP::put_FragmentSize(DWORD dwFragmentSize) {
  return Method(u"put_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, dwFragmentSize != 0, u"nFragmentSize");
    engine_->fragment_size = dwFragmentSize;
  });
}
HRESULT CoQZFileTransmitterTCP::get_FragmentSize(DWORD* pdwFragmentSize) {
  return Method(u"get_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwFragmentSize, u"dwFragmentSize");
    *pdwFragmentSize = engine_->fragment_size;
  });
}
HRESULT CoQZFileTransmitterTCP::get_FragmentCount(DWORD* pdwFragmentCount) {
  return Method(u"get_FragmentCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwFragmentCount, u"pdwFragmentCount");
    *pdwFragmentCount = engine_->FragmentCount();
  });
}
HRESULT CoQZFileTransmitterTCP::get_FileSizeLow(DWORD* pdwSize) {
  return Method(u"get_FileSizeLow", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    *pdwSize = static_cast<DWORD>(engine_->FileSize());
  });
}
HRESULT CoQZFileTransmitterTCP::get_FileSizeHigh(DWORD* pdwSize) {
  return Method(u"get_FileSizeHigh", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    *pdwSize = static_cast<DWORD>(engine_->FileSize() >> 32);
  });
}
HRESULT CoQZFileTransmitterTCP::put_TransmissionID(LONG nTxID) {
  return Method(u"put_TransmissionID", [&](const CQZMethodContext&) { engine_->transmission_id = nTxID; });
}
HRESULT CoQZFileTransmitterTCP::get_TransmissionID(LONG* pnTxID) {
  return Method(u"get_TransmissionID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTxID, u"pnTxID");
    *pnTxID = engine_->transmission_id;
  });
}
HRESULT CoQZFileTransmitterTCP::SendFragment(DWORD dwFragmentNumber) {
  return Method(u"SendFragment", [&](const CQZMethodContext& ctx) {
    const bool too_large = engine_->fragment_size > qz::beam::kChunkBuffer;
    const HRESULT hr = engine_->SendFragment(dwFragmentNumber);
    if (SUCCEEDED(hr)) return;
    qz::CheckPrecondition(ctx, !too_large, u"BufferSize >= m_dwFragmentSize");
    qz::CheckPrecondition(ctx, hr != qz::beam::kPreconditionNotMet, u"Working socket was not connected");
    qz::ChainIfFailed(hr, ctx, u"Error sending file fragment.");
  });
}

HRESULT CoQZFileTransmitterTCP::InitiateSocket() {
  return MethodOf<IQZFileTransmitterTCP>(u"InitiateSocket", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(engine_->InitiateSocket(), ctx, u"Failed to Initiate socket");
  });
}

HRESULT CoQZFileTransmitterTCP::SetData(IQZTelePrompter* pTelePrompter) {
  return MethodOf<IQZTelePrompterAccess>(u"SetData", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pTelePrompter, u"pTelePrompter");
    const std::u16string missing = qz::beam::ApplyTransferOptions(ctx, pTelePrompter, *this);
    if (!missing.empty()) {
      qz::ErrorItem(ctx, qz::beam::kMissingParamsError, E_FAIL, u"Missing Command Params")
          .Param(u"Param Names", missing)
          .Throw();
    }
  });
}

HRESULT CoQZFileTransmitterTCP::put_LocalPort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_LocalPort", [&](const CQZMethodContext&) {
    engine_->local_port = static_cast<uint16_t>(nPort & 0xFFFF);
  });
}

HRESULT CoQZFileTransmitterTCP::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitterTCP, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // The stream is left just past the form. Loading opens no file: the source path is given again before
    // sending.
    qz::beam::LoadForm(pStm, ctx, [&](qz::beam::ByteReader& in) { return engine_->Load(in); });
  });
}

HRESULT CoQZFileTransmitterTCP::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitterTCP, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    qz::beam::SaveFormAndCommand(pStm, ctx, engine_->Save(), nullptr);
  });
}
