#include "coqzcmdtransmitter.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "transvyn/qzcommandsupport.h"
#include "transvyn/qzsockethandler.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

}  // namespace

class CoQZCmdTransmitter::Engine : public qz::beam::QZSocketHandlerImpl {
 public:
  Engine() : QZSocketHandlerImpl(u"QZCmdTransmitter") {}
  ~Engine() override { Destroy(); }

  HRESULT RuntimeSocketSetup() {
    DWORD buffers = 6, fragment_size = 1024, value = 0;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\CmdTx") == ERROR_SUCCESS) {
      if (qz::RegReadDword(key.Get(), u"Buffers", &value) == ERROR_SUCCESS) buffers = value;
      if (qz::RegReadDword(key.Get(), u"FragmentSize", &value) == ERROR_SUCCESS) fragment_size = value;
    }
    return Create(1, static_cast<int32_t>(buffers), 0, static_cast<int32_t>(fragment_size), -1);
  }

 protected:
  void Log(const qz::beam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZCmdTransmitter, u"QZCmdTransmitter");
    qz::beam::LogReportItem(ctx, report);
  }
};

CoQZCmdTransmitter::CoQZCmdTransmitter() : engine_(std::make_unique<Engine>()) {}
CoQZCmdTransmitter::~CoQZCmdTransmitter() = default;

void CoQZCmdTransmitter::FinalRelease() {
  CQZErrorInfoKeeper keep;
  engine_.reset();
}

HRESULT CoQZCmdTransmitter::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    HRESULT hr = engine_->RuntimeSocketSetup();
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Calling Create in parent, QZSocketHandlerImpl").Throw();
    }
    hr = engine_->Start();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Starting socket reception").Throw();
  });
}

HRESULT CoQZCmdTransmitter::Stop() {
  return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext& ctx) {
    HRESULT hr = engine_->Stop();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Stoping socket reception").Throw();
    hr = engine_->Destroy();
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Calling Destroy on parent, QZSocketHandlerImpl").Throw();
  });
}

HRESULT CoQZCmdTransmitter::put_Command(IQZCommand* pCmd) {
  return Method(u"put_Command", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pCmd != nullptr, u"pCmd");
    command_ = pCmd;
  });
}

HRESULT CoQZCmdTransmitter::Send() {
  return Method(u"Send", [&](const CQZMethodContext& ctx) {
    qz::beam::CQZSocketBuffer* buffer = nullptr;
    HRESULT hr = engine_->GetTransmitBuffer(&buffer, 10);
    if (FAILED(hr) || !buffer) {
      qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, FAILED(hr) ? hr : E_FAIL,
                    u"Getting buffer from transmission pool")
          .Throw();
    }
    // From here on the buffer goes back to the pool unless the send takes it.
    struct Holder {
      Engine* engine;
      qz::beam::CQZSocketBuffer* buffer;
      ~Holder() {
        if (buffer) engine->ReleaseTransmitBuffer(buffer);
      }
    } holder{engine_.get(), buffer};
    qz::ComPtr<IQZStreamBuffer> stream_buffer;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZStreamBuffer, &stream_buffer, u"Create instance of QZStreamBuffer");
    qz::ChainIfFailed(stream_buffer->SetDataPtr(buffer->data.get(), static_cast<DWORD>(buffer->data_capacity)),
                      stream_buffer, ctx, u"Setting existing memory pointer as buffer in QZStreamBuffer");
    qz::ComPtr<IStream> stream;
    hr = stream_buffer->QueryInterface(&stream);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IStream from IQZStreamBuffer")
          .Param(u"IID", IID_IStream)
          .Throw();
    }
    qz::ComPtr<IPersistStream> persist;
    if (!command_ || FAILED(command_->QueryInterface(&persist))) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Getting IPersistStream interface from command")
          .Param(u"IID", IID_IPersistStream)
          .Throw();
    }
    hr = OleSaveToStream(persist.Get(), stream.Get());
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::beam::kWriteObjectFailed, hr, u"Writing command object to stream").Throw();
    DWORD size = 0;
    qz::ChainIfFailed(stream_buffer->GetDataSize(&size), stream_buffer, ctx, u"Getting data size from QZStreamBuffer");
    buffer->header_length = 0;
    buffer->data_length = static_cast<int32_t>(size);
    hr = engine_->SendTo(buffer);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Sending data via socket").Throw();
    holder.buffer = nullptr;
  });
}

HRESULT CoQZCmdTransmitter::put_LocalAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_LocalAddress", [&](const CQZMethodContext& ctx) {
    if (!engine_->local_address.SetAddress(Text(bstrAddress))) {
      qz::ErrorItem(ctx, qz::beam::kAddressRefused, E_FAIL, u"Setting local address", 3).Throw();
    }
  });
}
HRESULT CoQZCmdTransmitter::get_LocalAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_LocalAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->local_address.AddressText()).Detach();
  });
}
HRESULT CoQZCmdTransmitter::put_LocalPort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0 && nPort <= 65535, u"nPort");
    engine_->local_address.SetPort(static_cast<uint16_t>(nPort));
  });
}
HRESULT CoQZCmdTransmitter::get_LocalPort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->local_address.Port();
  });
}
HRESULT CoQZCmdTransmitter::put_RemoteAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_RemoteAddress", [&](const CQZMethodContext& ctx) {
    if (!engine_->remote_address.SetAddress(Text(bstrAddress))) {
      qz::ErrorItem(ctx, qz::beam::kAddressRefused, E_FAIL, u"Setting remote address", 3).Throw();
    }
  });
}
HRESULT CoQZCmdTransmitter::get_RemoteAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_RemoteAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->remote_address.AddressText()).Detach();
  });
}
HRESULT CoQZCmdTransmitter::put_RemotePort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0 && nPort <= 65535, u"nPort");
    engine_->remote_address.SetPort(static_cast<uint16_t>(nPort));
  });
}
HRESULT CoQZCmdTransmitter::get_RemotePort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->remote_address.Port();
  });
}
HRESULT CoQZCmdTransmitter::put_MulticastScope(LONG nTTL) {
  return MethodOf<IQZSocketProperties>(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nTTL >= 0, u"nTTL");
    engine_->multicast_scope = nTTL;
  });
}
HRESULT CoQZCmdTransmitter::get_MulticastScope(LONG* pnTTL) {
  return MethodOf<IQZSocketProperties>(u"get_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTTL, u"pnTTL");
    *pnTTL = engine_->multicast_scope;
  });
}
