// CoQZAutomationScreenplayCommands (Halvora.QZAutomationScreenplayCommands): the automation object
// "Screenplay". Start, Stop and Pause go to the screenplay reader's automation dispatch; Stop then flushes
// every track through the executive director's. Both dispatches come from the producer's diagnostics
// registry at Create. In QZAutomation's object map: QZ_OBJECT_ENTRY(CoQZAutomationScreenplayCommands).
#pragma once

#include "com/classinfo.h"
#include "com/variant.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

class CoQZAutomationScreenplayCommands
    : public qz::ComClass<CoQZAutomationScreenplayCommands, IQZAutomationCommand,
                          qz::SupportsErrorInfo<IQZAutomationCommand>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                    // IMarshal
      public qz::ClassMethods<CoQZAutomationScreenplayCommands, IQZAutomationCommand> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAutomationScreenplayCommands,
      .progid = u"Halvora.QZAutomationScreenplayCommands.1",
      .version_independent_progid = u"Halvora.QZAutomationScreenplayCommands",
      .description = u"QZAutomationScreenplayCommands Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  HRESULT Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) override;
  HRESULT Destroy() override { return S_OK; }
  HRESULT Execute(LPCWSTR pwsMethod, VARIANT varArgs) override;

 private:
  // Written by Create only; Execute comes from the channel's thread after it.
  qz::ComPtr<IQZAutomationDispatch> reader_;    // the screenplay reader
  qz::ComPtr<IQZAutomationDispatch> director_;  // the executive director
};
