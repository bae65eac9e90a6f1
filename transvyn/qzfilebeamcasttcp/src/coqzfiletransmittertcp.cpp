#include "coqzfiletransmittertcp.h"

#include "base/paths.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzpersiststream.h"
#include "qzfilebeamcast/qzcommandsupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// The option's text as an unsigned number of the given type; "VariantChangeType" (0xC0001057) when it is not.
ULONG Convert(const CQZMethodContext& ctx, const qz::Bstr& text, VARTYPE type) {
  VARIANT in{}, out{};
  VariantInit(&in);
  VariantInit(&out);
  in.vt = VT_BSTR;
  in.bstrVal = text;
  const HRESULT hr = VariantChangeType(&out, &in, 0, type);
  if (FAILED(hr)) qz::ErrorItem(ctx, 0xC0001057, hr, u"VariantChangeType").Throw();
  return type == VT_UI2 ? out.uiVal : out.ulVal;
}

}  // namespace

// The transfer, reporting through the process logger.
class CoQZFileTransmitterTCP::Engine : public qzbeam::QZFileTransmitterTCP {
 protected:
  void Log(const qzbeam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZFileTransmitterTCP, u"RunThread");
    qz::ErrorItem item(ctx, report.code, report.hr, report.text, report.category);
    for (const auto& [name, value] : report.params) item.Param(name, value);
    item.Log();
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
    const std::u16string path = Text(bstrSourcePath);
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
    const bool too_large = engine_->fragment_size > qzbeam::kChunkBuffer;
    const HRESULT hr = engine_->SendFragment(dwFragmentNumber);
    if (SUCCEEDED(hr)) return;
    qz::CheckPrecondition(ctx, !too_large, u"BufferSize >= m_dwFragmentSize");
    qz::CheckPrecondition(ctx, hr != qzbeam::kPreconditionNotMet, u"Working socket was not connected");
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
    LONG rows = 0;
    qz::ChainIfFailed(pTelePrompter->GetRowCount(&rows), pTelePrompter, IID_IQZTelePrompter, ctx,
                      u"Transfer option count");
    constexpr const char16_t* kOptions[] = {u"SourcePath", u"FragmentSize", u"DataAddress", u"DataPort"};
    bool found[4] = {};
    for (LONG row = 0; row < rows; ++row) {
      BSTR raw = nullptr;
      qz::ChainIfFailed(pTelePrompter->GetBSTRValue(u"tro_name", row, &raw), pTelePrompter, IID_IQZTelePrompter, ctx,
                        u"GetValueFromTelePrompterBSTR - Name");
      qz::Bstr name;
      name.Attach(raw);
      for (int option = 0; option < 4; ++option) {
        if (found[option]) continue;
        qz::Bstr value;
        qz::ChainIfFailed(qzbeam::CheckAndGetOption(ctx, pTelePrompter, Text(name), kOptions[option], row,
                                                    std::addressof(value), &found[option],
                                                    u"GetValueFromTelePrompterBSTR - Value"),
                          ctx, u"CheckAndGetOption");
        if (!found[option]) continue;
        switch (option) {
          case 0:
            qz::ChainIfFailed(put_SourcePath(value), ctx, u"SetSourcePath");
            break;
          case 1:
            qz::ChainIfFailed(put_FragmentSize(Convert(ctx, value, VT_UI4)), ctx, u"Set FragmentSize");
            break;
          case 2:
            qz::ChainIfFailed(put_RemoteAddress(value), ctx, u"Set Remote Address");
            break;
          default:
            qz::ChainIfFailed(put_RemotePort(static_cast<LONG>(Convert(ctx, value, VT_UI2))), ctx, u"Set Remote Port");
            break;
        }
      }
    }
    std::u16string missing;
    for (int option : {0, 2, 3}) {
      if (found[option]) continue;
      if (!missing.empty()) missing += u"; ";
      missing += kOptions[option];
    }
    if (!missing.empty()) {
      qz::ErrorItem(ctx, 0xC0003048, E_FAIL, u"Missing Command Params").Param(u"Param Names", missing).Throw();
    }
  });
}

HRESULT CoQZFileTransmitterTCP::put_LocalAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_LocalAddress",
                                       [&](const CQZMethodContext&) { engine_->local_address = Text(bstrAddress); });
}
HRESULT CoQZFileTransmitterTCP::get_LocalAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_LocalAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->local_address).Detach();
  });
}
HRESULT CoQZFileTransmitterTCP::put_LocalPort(LONG nPort) {
  // InitiateSocket always listens on a port the system chooses; the value given is only kept.
  return MethodOf<IQZSocketProperties>(u"put_LocalPort", [&](const CQZMethodContext&) {
    engine_->local_port = static_cast<uint16_t>(nPort & 0xFFFF);
  });
}
HRESULT CoQZFileTransmitterTCP::get_LocalPort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->local_port;
  });
}
HRESULT CoQZFileTransmitterTCP::put_RemoteAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_RemoteAddress",
                                       [&](const CQZMethodContext&) { engine_->remote_address = Text(bstrAddress); });
}
HRESULT CoQZFileTransmitterTCP::get_RemoteAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_RemoteAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->remote_address).Detach();
  });
}
HRESULT CoQZFileTransmitterTCP::put_RemotePort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0, u"nPort < 0");
    qz::CheckParameter(ctx, nPort <= 65535, u"nPort > 65535");
    engine_->remote_port = static_cast<uint16_t>(nPort);
  });
}
HRESULT CoQZFileTransmitterTCP::get_RemotePort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort = null");
    *pnPort = engine_->remote_port;
  });
}
HRESULT CoQZFileTransmitterTCP::put_MulticastScope(LONG nTTL) {
  return MethodOf<IQZSocketProperties>(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nTTL >= 0, u"nTTL < 0");
    engine_->multicast_scope = nTTL;
  });
}
HRESULT CoQZFileTransmitterTCP::get_MulticastScope(LONG* pnTTL) {
  return MethodOf<IQZSocketProperties>(u"get_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTTL, u"pnTTL");
    *pnTTL = engine_->multicast_scope;
  });
}

HRESULT CoQZFileTransmitterTCP::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitterTCP, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // The header is checked first; then the form is read as far as the stream holds (at most 1 MiB) and the
    // stream is left just past it. Loading opens no file: the source path is given again before sending.
    ULARGE_INTEGER here{};
    qz::ChainIfFailed(pStm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &here), ctx, u"Finding the stream position");
    {
      QZPersistStream header(pStm, &ctx);
      qzbeam::CheckObjectHeader(ctx, header);
    }
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<int64_t>(here.QuadPart);
    qz::ChainIfFailed(pStm->Seek(start, STREAM_SEEK_SET, nullptr), ctx, u"Setting the stream position");
    STATSTG stat{};
    qz::ChainIfFailed(pStm->Stat(&stat, STATFLAG_NONAME), ctx, u"Getting Stream Statistics");
    const uint64_t left = stat.cbSize.QuadPart > here.QuadPart ? stat.cbSize.QuadPart - here.QuadPart : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
    ULONG read = 0;
    if (!bytes.empty()) qz::ChainIfFailed(pStm->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), ctx, u"Reading");
    bytes.resize(read);
    qz::ChainIfFailed(engine_->Load(bytes), ctx, u"Reading the transmitter's fields");
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<int64_t>(here.QuadPart + engine_->Save().size());
    qz::ChainIfFailed(pStm->Seek(back, STREAM_SEEK_SET, nullptr), ctx, u"Setting the stream position");
  });
}

HRESULT CoQZFileTransmitterTCP::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitterTCP, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    const std::vector<uint8_t> bytes = engine_->Save();
    ULONG written = 0;
    qz::ChainIfFailed(pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), ctx, u"Writing");
  });
}
