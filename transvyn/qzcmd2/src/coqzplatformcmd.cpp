#include "coqzplatformcmd.h"

#include "base/asciicase.h"
#include "com/activation.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"

#include <memory>

HRESULT CoQZPlatformCmd::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    const std::u16string_view text = command_.View();
    qz::ErrorItem(ctx, kMsgReceived, S_OK, u"Received a platform command", 3)
        .Param(u"Relay", relay_.ToU16())
        .Param(u"Command", std::u16string(text.substr(0, text.find(u' '))))
        .Log();
    qz::ComPtr<IQZRelayServer> server;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZRelayServer, &server, u"CoCreate CLSID_QZRelayServer Object",
                              CLSCTX_LOCAL_SERVER);
    qz::ComPtr<IQZRelay> relay;
    qz::ChainIfFailed(server->GetRelay(relay_.Get(), &relay), server, ctx, u"Get named relay.");
    qz::Variant source, data;
    source.vt = VT_UNKNOWN;
    source.punkVal = GetUnknown();
    source.punkVal->AddRef();
    data.vt = VT_BSTR;
    data.bstrVal = command_.Get() ? SysAllocStringLen(command_.Get(), command_.Length()) : nullptr;
    qz::ChainIfFailed(relay->SendData(source, data), relay, ctx, u"Send data through relay.");
  });
}

HRESULT CoQZPlatformCmd::SetData(IQZTelePrompter* pTelePrompter) {
  return MethodOf<IQZTelePrompterAccess>(u"SetData", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pTelePrompter, u"pTelePrompter");
    LONG rows = 0;
    qz::ChainIfFailed(pTelePrompter->GetRowCount(&rows), pTelePrompter, ctx, u"Transfer option count");
    for (LONG row = 0; row < rows; ++row) {
      qz::Bstr name;
      qz::ChainIfFailed(pTelePrompter->GetBSTRValue(u"tro_name", row, name.GetAddress()), pTelePrompter, ctx,
                        u"GetBSTRValue - Name");
      const bool relay = qz::EqualsIgnoringAsciiCase(name.View(), u"RelayName");
      if (!relay && !qz::EqualsIgnoringAsciiCase(name.View(), u"CommandString")) continue;
      qz::Bstr value;
      qz::ChainIfFailed(pTelePrompter->GetBSTRValue(u"tro_value", row, value.GetAddress()), pTelePrompter, ctx,
                        relay ? u"GetBSTRValue - RelayName" : u"GetBSTRValue - CommandString");
      if (!value.Get()) value = qz::Bstr(u"");
      qz::ChainIfFailed(relay ? put_RelayName(value.Get()) : put_CommandString(value.Get()),
                        static_cast<IQZPlatformCmd*>(this), IID_IQZPlatformCmd, ctx,
                        relay ? u"put_RelayName" : u"put_CommandString");
    }
    for (auto [field, name] : {std::pair{std::addressof(relay_), u"RelayName"}, std::pair{std::addressof(command_), u"CommandString"}}) {
      if (field->Length() == 0) {
        qz::ErrorItem(ctx, qz::beam::kMissingParamsError, E_FAIL, u"SetData").Param(u"Param Name(s)", name).Throw();
      }
    }
  });
}

HRESULT CoQZPlatformCmd::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZPlatformCmd, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    QZPersistStream in(pStm, &ctx);
    qz::beam::CheckObjectHeader(ctx, in);
    BSTR relay = nullptr, command = nullptr;
    in >> relay;
    relay_.Attach(relay);
    in >> command;
    command_.Attach(command);
  });
}

HRESULT CoQZPlatformCmd::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZPlatformCmd, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    QZPersistStream out(pStm, &ctx);
    qz::beam::WriteObjectHeader(out);
    out << relay_ << command_;
  });
}
