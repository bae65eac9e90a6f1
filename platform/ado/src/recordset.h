// The ADO Recordset: forward-only, read-only reading of one result of a command, with its Fields, GetRows
// and NextRecordset to the command's next result. The rows were read completely when the command ran, so a
// recordset holds no database resources and the connection is free for other commands at once.
#pragma once

#include "adoframe.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "cursor.h"

namespace qz::ado {

class CoConnection;

class CoRecordset final : public ComClass<CoRecordset, _Recordset, ISupportErrorInfo> {
 public:
  static constexpr ClassInfo kClassInfo{
      .clsid = CLSID_Recordset,
      .progid = u"ADODB.Recordset",
      .description = u"ADODB.Recordset",
      .threading_model = ThreadingModel::kBoth,
  };

  // A recordset over the first result of a command run on the connection (closed when the command returned
  // no rows), handed to *out.
  static void FromResult(ExecResult&& result, CoConnection* connection, _Recordset** out);

  HRESULT get_State(LONG* plObjState) override;
  HRESULT get_BOF(VARIANT_BOOL* pb) override;
  HRESULT get_EOF(VARIANT_BOOL* pb) override;
  HRESULT get_Fields(Fields** ppvObject) override;
  HRESULT get_ActiveConnection(VARIANT* pvar) override;
  HRESULT Open(VARIANT Source, VARIANT ActiveConnection, CursorTypeEnum CursorType, LockTypeEnum LockType,
               LONG Options) override;
  HRESULT Close() override;
  HRESULT MoveNext() override;
  HRESULT GetRows(LONG Rows, VARIANT Start, VARIANT Fields, VARIANT* pvar) override;
  HRESULT NextRecordset(VARIANT* RecordsAffected, _Recordset** ppiRs) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID__Recordset ? S_OK : S_FALSE; }

 private:
  template <class Body>
  HRESULT Call(Body&& body);
  // The open cursor, or AdoMisuse adErrObjectClosed.
  std::shared_ptr<Cursor> OpenCursor();
  void Attach(std::shared_ptr<const ExecResult> result, size_t set, CoConnection* connection);

  std::mutex lock_;
  std::shared_ptr<Cursor> cursor_;   // guarded by lock_; null until opened
  ComPtr<_Connection> connection_;   // guarded by lock_
  CoConnection* connectionImpl_ = nullptr;  // guarded by lock_; the object connection_ holds
};

}  // namespace qz::ado
