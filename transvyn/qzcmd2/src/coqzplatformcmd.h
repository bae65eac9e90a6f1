// CoQZPlatformCmd (Transvyn.QZPlatformCmd): passes a text to a named data relay of the site, for whatever
// subscribes to it (the rendering service's automation channel, for one). The log item of each run names the
// relay and the automation object.method only, never the arguments.
#pragma once

#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "transvyn/qzcommandsupport.h"

class CoQZPlatformCmd
    : public qz::ComClass<CoQZPlatformCmd, IQZPlatformCmd, IQZTelePrompterAccess, IQZImmediateCommand,
                          QZPersistStreamImpl<CoQZPlatformCmd>,
                          qz::SupportsErrorInfo<IQZPlatformCmd, IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZPlatformCmd, IQZPlatformCmd> {
 public:
  static constexpr GUID kTypeLib = QZ_GUID("DABBC000-1998-11D1-B9E5-00805FCD9693");
  static constexpr qz::CategoryInfo kCategories[] = {kCategoryTransvynSiteCommandObjects};
  // The information item of a platform command received.
  static constexpr DWORD kMsgReceived = 0x00003097;
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZPlatformCmd,
      .progid = u"Transvyn.QZPlatformCmd.1",
      .version_independent_progid = u"Transvyn.QZPlatformCmd",
      .description = u"QZPlatformCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
      .aggregatable = false,
      .typelib = kTypeLib,
  };

  HRESULT Run() override;
  HRESULT Stop() override {
    return MethodOf<IQZCommand>(u"Stop", [&](const CQZMethodContext&) -> HRESULT { return E_NOTIMPL; });
  }
  HRESULT SetData(IQZTelePrompter* pTelePrompter) override;

  HRESULT get_RelayName(BSTR* out) override { return Get(u"get_RelayName", out, relay_, u"pbstrRelayName"); }
  HRESULT put_RelayName(BSTR value) override { return Put(u"put_RelayName", value, relay_, u"bstrRelayName"); }
  HRESULT get_CommandString(BSTR* out) override {
    return Get(u"get_CommandString", out, command_, u"pbstrCommandString");
  }
  HRESULT put_CommandString(BSTR value) override {
    return Put(u"put_CommandString", value, command_, u"bstrCommandString");
  }

  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  HRESULT Get(LPCWSTR method, BSTR* out, const qz::Bstr& field, std::u16string_view param) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, param);
      *out = field.Get() ? SysAllocStringLen(field.Get(), field.Length()) : nullptr;
    });
  }
  HRESULT Put(LPCWSTR method, BSTR value, qz::Bstr& field, std::u16string_view param) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, value != nullptr && SysStringLen(value) > 0, param);
      field = qz::Bstr(std::u16string_view(value, SysStringLen(value)));
    });
  }

  qz::Bstr relay_, command_;
};
