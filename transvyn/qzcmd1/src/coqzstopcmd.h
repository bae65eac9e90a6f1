// CoQZStopCmd (Transvyn.QZStopCmd): asks the receive service to stop and retire a running command, named
// directly or by a copy of the command itself.
#pragma once

#include "com/activation.h"
#include "com/guid.h"
#include "com/object.h"
#include "com/persist.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "qzcmdframe.h"
#include "transvyn/qzcommandsupport.h"
#include "registry/scopedregkey.h"

class CoQZStopCmd
    : public qz::ComClass<CoQZStopCmd, IQZStopCmd, IQZTelePrompterAccess, IQZImmediateCommand, IQZObjectDescription,
                          QZPersistStreamImpl<CoQZStopCmd>,
                          qz::SupportsErrorInfo<IQZStopCmd, IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZStopCmd, IQZStopCmd> {
 public:
  static constexpr GUID kTypeLib = QZ_GUID("DABBC004-1998-11D1-B9E5-00805FCD9693");
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZStopCmd,
      .progid = u"Transvyn.QZStopCmd.1",
      .version_independent_progid = u"Transvyn.QZStopCmd",
      .description = u"QZStopCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynSiteCommandCategories,
      .aggregatable = false,
      .typelib = kTypeLib,
  };

  HRESULT Run() override {
    return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
      if (!name_.empty()) {
        qz::ChainIfFailed(StopCommand(name_), ctx, u"Stopping command specified by object");
      }
      if (object_) {
        qz::ComPtr<IQZRegisterWithRxSvc> named;
        if (SUCCEEDED(object_->QueryInterface(&named))) {
          qz::Bstr name;
          qz::ChainIfFailed(named->MyName(name.GetAddress()), named, ctx, u"Getting name of object to stop");
          qz::ChainIfFailed(StopCommand(name.ToU16()), ctx, u"Stopping command specified by object");
        }
      }
    });
  }
  HRESULT Stop() override { return E_NOTIMPL; }

  HRESULT put_CommandName(BSTR bstrName) override {
    return Method(u"put_CommandName", [&](const CQZMethodContext&) {
      name_ = bstrName ? std::u16string(bstrName, SysStringLen(bstrName)) : u"";
    });
  }
  HRESULT get_CommandName(BSTR* pbstrName) override {
    return Method(u"get_CommandName", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pbstrName, u"pbstrName");
      *pbstrName = qz::Bstr(name_).Detach();
      if (!*pbstrName) *pbstrName = SysAllocString(u"");
    });
  }
  HRESULT put_CommandObject(IQZCommand* pCommand) override {
    return Method(u"put_CommandObject", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, pCommand != nullptr, u"pCommand");
      object_ = pCommand;
    });
  }
  HRESULT get_CommandObject(IQZCommand** pCommand) override {
    return Method(u"get_CommandObject", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pCommand, u"pCommand");
      *pCommand = object_.Get();
      if (*pCommand) (*pCommand)->AddRef();
    });
  }

  HRESULT SetData(IQZTelePrompter* pTelePrompter) override {
    return Method(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
      static constexpr const char16_t* kOptions[] = {u"CommandName"};
      const auto seen = qz::cmd1::FirstRows(ctx, pTelePrompter, kOptions, [&](size_t, LONG row) {
        qz::Bstr text(qz::cmd1::ReadValue(ctx, pTelePrompter, row, u"GetBSTRValue - CommandName"));
        qz::ChainIfFailed(put_CommandName(text.Get()), static_cast<IQZStopCmd*>(this), IID_IQZStopCmd, ctx, u"put_CommandName");
      });
      if (seen[0]) return S_OK;
      qz::ErrorItem(ctx, qz::cmd1::kMissingParamsInfo, S_OK, u"Missing Command Params")
          .Param(u"Param Names", u"Command Name -- Command will stop QZCommandReceiver that it is sent to.")
          .Log();
      return S_FALSE;
    });
  }

  HRESULT GetDescription(BSTR* out) override {
    return qz::cmd1::Describe(out, u"QZStopCmd", instance_, u"Command: " + name_);
  }

  HRESULT LoadData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZStopCmd, u"LoadData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream in(pStm, &ctx);
      qz::beam::CheckObjectHeader(ctx, in);
      std::u16string name;
      in >> name;
      name_ = name;
      uint8_t present = 0;
      in.ReadBytes(&present, 1);
      if (!present) return;
      // A class this machine does not know at all ends the load without an object; any other class goes
      // through the rules for classes that arrive from the network.
      CLSID clsid{};
      in >> clsid;
      qz::ScopedRegKey known;
      const std::u16string key = u"CLSID\\" + qz::GuidToString(clsid);
      if (known.OpenForRead(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS) return;
      LARGE_INTEGER back{};
      back.QuadPart = -16;
      qz::ChainIfFailed(pStm->Seek(back, STREAM_SEEK_CUR, nullptr), ctx, u"Setting the stream position");
      qz::ComPtr<IQZCommand> object;
      qz::ChainIfFailed(qz::beam::LoadSiteCommandObject(pStm, QZ_IID_PPV_ARGS(&object)), ctx,
                        u"Loading the command object to stop");
      object_ = object;
    });
  }
  HRESULT SaveData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZStopCmd, u"SaveData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream out(pStm, &ctx);
      qz::beam::WriteObjectHeader(out);
      out << std::u16string_view(name_);
      const uint8_t present = object_ ? 1 : 0;
      out.WriteBytes(&present, 1);
      if (!object_) return;
      qz::ComPtr<IPersistStream> persist;
      qz::ChainIfFailed(object_->QueryInterface(&persist), ctx,
                        u"Querying the command object to stop");
      qz::ChainIfFailed(OleSaveToStream(persist.Get(), pStm), ctx, u"Saving the command object to stop");
    });
  }

 private:
  HRESULT StopCommand(const std::u16string& name) {
    CQZMethodContext ctx(CLSID_QZStopCmd, u"StopCommand");
    return qz::FunctionFrame(ctx, [&] {
      qz::ComPtr<IQZReceiveService> service;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZCatchbay, &service, u"CoCreate CLSID_QZCatchbay Object");
      qz::Bstr text(name);
      qz::ChainIfFailed(service->CommandFinished(text.Get()), service, ctx,
                        u"Passing new IQZCommand to receive service");
    });
  }

  LONG instance_ = qz::cmd1::NextInstance<CoQZStopCmd>();
  std::u16string name_;
  qz::ComPtr<IQZCommand> object_;
};
