// CoQZRebootCmd (Transvyn.QZRebootCmd): restarts the receiving machine after Delay seconds.
#pragma once

#include "base/lasterror.h"
#include "com/object.h"
#include "com/wstring.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "machinecontrol/machinecontrol.h"
#include "qzcmdframe.h"
#include "transvyn/qzcommandsupport.h"

class CoQZRebootCmd
    : public qz::ComClass<CoQZRebootCmd, IQZRebootCmd, IQZTelePrompterAccess, IQZImmediateCommand,
                          IQZObjectDescription, QZPersistStreamImpl<CoQZRebootCmd>,
                          qz::SupportsErrorInfo<IQZRebootCmd, IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZRebootCmd, IQZRebootCmd> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRebootCmd,
      .progid = u"Transvyn.QZRebootCmd",
      .version_independent_progid = u"Transvyn.QZRebootCmd",
      .description = u"QZRebootCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynSiteCommandCategories,
  };

  HRESULT Run() override {
    return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
      if (!InitiateSystemShutdownW(nullptr, nullptr, static_cast<DWORD>(delay_), TRUE, TRUE)) {
        qz::ErrorItem(ctx, qz::kMsgPrivilege, qz::HResultFromLastError(), u"Initiate System Shutdown", 3)
            .Throw();
      }
    });
  }
  HRESULT Stop() override { return E_NOTIMPL; }

  HRESULT put_Delay(LONG nDelay) override {
    return Method(u"put_Delay", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, nDelay >= 0, u"nDelay");
      delay_ = nDelay;
    });
  }
  HRESULT get_Delay(LONG* pnDelay) override {
    return Method(u"get_Delay", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, pnDelay != nullptr, u"pnDelay");
      *pnDelay = delay_;
    });
  }

  HRESULT SetData(IQZTelePrompter* pTelePrompter) override {
    return Method(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
      static constexpr const char16_t* kOptions[] = {u"Delay"};
      const auto seen = qz::cmd1::FirstRows(ctx, pTelePrompter, kOptions, [&](size_t, LONG row) {
        const std::u16string text = qz::cmd1::ReadValue(ctx, pTelePrompter, row, u"GetBSTRValue - Delay");
        qz::ChainIfFailed(put_Delay(qz::WToI(text)), static_cast<IQZRebootCmd*>(this), IID_IQZRebootCmd, ctx, u"put_Delay");
      });
      if (seen[0]) return S_OK;
      qz::ChainIfFailed(put_Delay(0), static_cast<IQZRebootCmd*>(this), IID_IQZRebootCmd, ctx, u"put_Delay");
      qz::ErrorItem(ctx, qz::cmd1::kMissingParamsInfo, S_OK, u"Missing Command Params", 3)
          .Param(u"Param Names", u"Delay -- Defaulted to 0")
          .Log();
      return S_FALSE;
    });
  }

  HRESULT GetDescription(BSTR* out) override {
    return qz::cmd1::Describe(out, u"QZRebootCmd", instance_, u"Delay: " + qz::DecimalText(delay_));
  }

  HRESULT LoadData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZRebootCmd, u"LoadData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream in(pStm, &ctx);
      qz::beam::CheckObjectHeader(ctx, in);
      int32_t delay = 0;
      in >> delay;
      // A delay the property would refuse is refused from the wire too.
      qz::CheckParameter(ctx, delay >= 0, u"nDelay");
      delay_ = delay;
    });
  }
  HRESULT SaveData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZRebootCmd, u"SaveData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream out(pStm, &ctx);
      qz::beam::WriteObjectHeader(out);
      out << static_cast<int32_t>(delay_);
    });
  }

 private:
  LONG instance_ = qz::cmd1::NextInstance<CoQZRebootCmd>();
  LONG delay_ = 0;
};
