// CoQZPhoneHomeCmd (Transvyn.QZPhoneHomeCmd): a queued command that announces a future phone-home feature.
#pragma once

#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "qzcmdframe.h"
#include "transvyn/qzcommandsupport.h"

class CoQZPhoneHomeCmd
    : public qz::ComClass<CoQZPhoneHomeCmd, IQZPhoneHomeCmd, IQZTelePrompterAccess, IQZObjectDescription,
                          QZPersistStreamImpl<CoQZPhoneHomeCmd>,
                          qz::SupportsErrorInfo<IQZPhoneHomeCmd, IQZCommand, IPersistStream, IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZPhoneHomeCmd, IQZPhoneHomeCmd> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZPhoneHomeCmd,
      .progid = u"Transvyn.QZPhoneHomeCmd",
      .version_independent_progid = u"Transvyn.QZPhoneHomeCmd",
      .description = u"QZPhoneHomeCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynSiteCommandCategories,
  };

  // The notice goes to the operator through the process log; nothing waits for anyone.
  HRESULT Run() override {
    return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
      qz::ErrorItem(ctx, qz::cmd1::kPhoneHomeLater, S_OK, u"In future will actually phone home now.", 3)
          .Param(u"Caption", u"QZPhoneHomeCmd")
          .Log();
    });
  }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT SetData(IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT GetDescription(BSTR* out) override { return qz::cmd1::Describe(out, u"QZPhoneHomeCmd", instance_, u""); }

  HRESULT LoadData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZPhoneHomeCmd, u"LoadData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream in(pStm, &ctx);
      qz::beam::CheckObjectHeader(ctx, in);
    });
  }
  HRESULT SaveData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZPhoneHomeCmd, u"SaveData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream out(pStm, &ctx);
      qz::beam::WriteObjectHeader(out);
    });
  }

 private:
  LONG instance_ = qz::cmd1::NextInstance<CoQZPhoneHomeCmd>();
};
