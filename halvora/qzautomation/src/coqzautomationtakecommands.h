// CoQZAutomationTakeCommands (Halvora.QZAutomationTakeCommands): the automation object "Take". Its one method,
// Insert, takes the text of a stored-procedure call; every row the call returns (Track, ActID, Priority,
// Play_Time, Duration, Parameters) becomes a take handed to the executive director, in row order. Only a call
// of a procedure the site database defines runs: the text is checked before a connection is borrowed and the
// procedure after, and the call's values are bound, never run as SQL. Each row is guarded by itself: its
// failure is logged and the next row follows. The data source is the ConnectionString value of the object's
// command class key. In QZAutomation's object map: QZ_OBJECT_ENTRY(CoQZAutomationTakeCommands).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "com/variant.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "idl/qzcommon.h"

#include <string>

class CoQZAutomationTakeCommands
    : public qz::ComClass<CoQZAutomationTakeCommands, IQZAutomationCommand,
                          qz::SupportsErrorInfo<IQZAutomationCommand>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                    // IMarshal
      public qz::ClassMethods<CoQZAutomationTakeCommands, IQZAutomationCommand> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAutomationTakeCommands,
      .progid = u"Halvora.QZAutomationTakeCommands.1",
      .version_independent_progid = u"Halvora.QZAutomationTakeCommands",
      .description = u"QZAutomationTakeCommands Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  HRESULT Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) override;
  HRESULT Destroy() override { return S_OK; }
  HRESULT Execute(LPCWSTR pwsMethod, VARIANT varArgs) override;

 private:
  void ExecuteInsert(const CQZMethodContext& ctx, const VARIANT* args);
  void InsertRow(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG row);

  // Written by Create only; Execute comes from the channel's thread after it.
  qz::ComPtr<IQZProducer> producer_;
  qz::ComPtr<IQZExecutiveDirector> director_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  std::u16string connection_string_;  // an ODBC data source name, as the pool takes it
};
