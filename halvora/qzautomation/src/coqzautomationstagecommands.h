// CoQZAutomationStageCommands (Halvora.QZAutomationStageCommands): the automation object "Stage".
// SetDefVidFmt and Refresh go to the automation dispatch the producer's stage manager hands out (answered by
// the green room it aggregates). In QZAutomation's object map: QZ_OBJECT_ENTRY(CoQZAutomationStageCommands).
#pragma once

#include "com/classinfo.h"
#include "com/variant.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

class CoQZAutomationStageCommands
    : public qz::ComClass<CoQZAutomationStageCommands, IQZAutomationCommand,
                          qz::SupportsErrorInfo<IQZAutomationCommand>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                    // IMarshal
      public qz::ClassMethods<CoQZAutomationStageCommands, IQZAutomationCommand> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAutomationStageCommands,
      .progid = u"Halvora.QZAutomationStageCommands.1",
      .version_independent_progid = u"Halvora.QZAutomationStageCommands",
      .description = u"QZAutomationStageCommands Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  HRESULT Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) override;
  HRESULT Destroy() override { return S_OK; }
  HRESULT Execute(LPCWSTR pwsMethod, VARIANT varArgs) override;

 private:
  qz::ComPtr<IQZAutomationDispatch> stage_;  // written by Create only
};
