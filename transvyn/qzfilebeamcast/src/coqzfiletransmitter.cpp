#include "coqzfiletransmitter.h"

#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "qzfilebeamcast/qzcommandsupport.h"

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

void CoQZFileTransmitter::FinalRelease() { tx_.Stop(); }

HRESULT CoQZFileTransmitter::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(tx_.Run(), ctx, u"Setting up socket parameters");
  });
}

HRESULT CoQZFileTransmitter::Stop() {
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext&) { tx_.Stop(); });
}

HRESULT CoQZFileTransmitter::put_SourcePath(BSTR bstrSourcePath) {
  return Method(u"put_SourcePath", [&](const CQZMethodContext&) { tx_.source_path = Text(bstrSourcePath); });
}
HRESULT CoQZFileTransmitter::get_SourcePath(BSTR* pbstrSourcePath) {
  return Method(u"get_SourcePath", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrSourcePath, u"pbstrSourcePath");
    *pbstrSourcePath = qz::Bstr(tx_.source_path).Detach();
  });
}
HRESULT CoQZFileTransmitter::put_FragmentSize(DWORD dwFragmentSize) {
  return Method(u"put_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, dwFragmentSize != 0, u"dwFragmentSize");
    tx_.fragment_size = dwFragmentSize;
  });
}
HRESULT CoQZFileTransmitter::get_FragmentSize(DWORD* pwFragmentSize) {
  return Method(u"get_FragmentSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pwFragmentSize, u"pwFragmentSize");
    *pwFragmentSize = tx_.fragment_size;
  });
}
HRESULT CoQZFileTransmitter::get_FragmentCount(DWORD* pwFragmentCount) {
  return Method(u"get_FragmentCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pwFragmentCount, u"pwFragmentCount");
    *pwFragmentCount = 0;
    qz::CheckPrecondition(ctx, tx_.fragment_size != 0, u"Fragment size is zero");
    uint32_t count = 0;
    qz::ChainIfFailed(tx_.GetFragmentCount(&count), ctx, u"Opening file for read");
    *pwFragmentCount = count;
  });
}
HRESULT CoQZFileTransmitter::get_FileSizeLow(DWORD* pdwSize) {
  return Method(u"get_FileSizeLow", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    *pdwSize = static_cast<DWORD>(tx_.FileSize());
  });
}
HRESULT CoQZFileTransmitter::get_FileSizeHigh(DWORD* pdwSize) {
  return Method(u"get_FileSizeHigh", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    *pdwSize = static_cast<DWORD>(tx_.FileSize() >> 32);
  });
}
HRESULT CoQZFileTransmitter::put_TransmissionID(LONG nTxID) {
  return Method(u"put_TransmissionID", [&](const CQZMethodContext&) { tx_.transmission_id = nTxID; });
}
HRESULT CoQZFileTransmitter::get_TransmissionID(LONG* pnTxID) {
  return Method(u"get_TransmissionID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTxID, u"pnTxID");
    *pnTxID = tx_.transmission_id;
  });
}
HRESULT CoQZFileTransmitter::SendFragment(DWORD dwFragmentNumber) {
  return Method(u"SendFragment", [&](const CQZMethodContext& ctx) {
    const HRESULT hr = tx_.SendFragment(dwFragmentNumber);
    if (hr == qzbeam::kPoolEmpty) qz::ErrorItem(ctx, 0xC0003033, hr, u"Getting buffer from transmission pool", 3).Throw();
    qz::ChainIfFailed(hr, ctx, u"Reading data from file");
  });
}

HRESULT CoQZFileTransmitter::SetData(IQZTelePrompter* pTelePrompter) {
  return MethodOf<IQZTelePrompterAccess>(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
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
        qzbeam::CheckAndGetOption(ctx, pTelePrompter, Text(name), kOptions[option], row, std::addressof(value),
                                  &found[option], u"GetValueFromTelePrompterBSTR - Value");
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
    if (missing.empty()) return S_OK;
    qz::ErrorItem(ctx, 0x8000303B, S_OK, u"Missing Command Params").Param(u"Param Names", missing).Log();
    return S_FALSE;
  });
}

HRESULT CoQZFileTransmitter::put_LocalAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_LocalAddress", [&](const CQZMethodContext& ctx) {
    if (!tx_.local_address.SetAddress(Text(bstrAddress))) {
      qz::ErrorItem(ctx, 0xC000301C, E_FAIL, u"Setting local address", 3).Throw();
    }
  });
}
HRESULT CoQZFileTransmitter::get_LocalAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_LocalAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(tx_.local_address.AddressText()).Detach();
  });
}
HRESULT CoQZFileTransmitter::put_LocalPort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0 && nPort <= 65535, u"nPort");
    tx_.local_address.SetPort(static_cast<uint16_t>(nPort));
  });
}
HRESULT CoQZFileTransmitter::get_LocalPort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = tx_.local_address.Port();
  });
}
HRESULT CoQZFileTransmitter::put_RemoteAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_RemoteAddress", [&](const CQZMethodContext& ctx) {
    if (!tx_.remote_address.SetAddress(Text(bstrAddress))) {
      qz::ErrorItem(ctx, 0xC000301C, E_FAIL, u"Setting remote address", 3).Throw();
    }
  });
}
HRESULT CoQZFileTransmitter::get_RemoteAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_RemoteAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(tx_.remote_address.AddressText()).Detach();
  });
}
HRESULT CoQZFileTransmitter::put_RemotePort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0 && nPort <= 65535, u"nPort");
    tx_.remote_address.SetPort(static_cast<uint16_t>(nPort));
  });
}
HRESULT CoQZFileTransmitter::get_RemotePort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = tx_.remote_address.Port();
  });
}
HRESULT CoQZFileTransmitter::put_MulticastScope(LONG nTTL) {
  return MethodOf<IQZSocketProperties>(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nTTL >= 0, u"nTTL");
    tx_.multicast_scope = nTTL;
  });
}
HRESULT CoQZFileTransmitter::get_MulticastScope(LONG* pnTTL) {
  return MethodOf<IQZSocketProperties>(u"get_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTTL, u"pnTTL");
    *pnTTL = tx_.multicast_scope;
  });
}

HRESULT CoQZFileTransmitter::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitter, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // Socket part (44 bytes), file part (version, two texts, size, reserved, fragment size), TransmissionID:
    // read as far as the stream holds, at most 1 MiB, then the stream is left just past the form.
    STATSTG stat{};
    ULARGE_INTEGER here{};
    qz::ChainIfFailed(pStm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &here), ctx, u"Finding the stream position");
    qz::ChainIfFailed(pStm->Stat(&stat, STATFLAG_NONAME), ctx, u"Getting Stream Statistics");
    const uint64_t left = stat.cbSize.QuadPart > here.QuadPart ? stat.cbSize.QuadPart - here.QuadPart : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
    ULONG read = 0;
    if (!bytes.empty()) qz::ChainIfFailed(pStm->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), ctx, u"Reading");
    bytes.resize(read);
    qz::ChainIfFailed(tx_.Load(bytes), ctx, u"Using socket parent class to load socket data");
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<int64_t>(here.QuadPart + tx_.Save().size());
    qz::ChainIfFailed(pStm->Seek(back, STREAM_SEEK_SET, nullptr), ctx, u"Setting the stream position");
  });
}

HRESULT CoQZFileTransmitter::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZFileTransmitter, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    const std::vector<uint8_t> bytes = tx_.Save();
    ULONG written = 0;
    qz::ChainIfFailed(pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), ctx, u"Writing");
  });
}
