// The ADO Recordset.
#include "recordset.h"

#include "connection.h"
#include "fields.h"
#include "valueconv.h"

namespace qz::ado {

// Serves an ADO recordset from rows already held in memory. FromResult and Open hand an ExecResult
// to Attach, which places a shared Cursor on one of its result sets. The reading methods fetch
// that cursor through OpenCursor, which refuses a closed one, and then work on its row position.
// Two locks are in play: lock_ guards the recordset's pointers, and the cursor's own lock guards
// its row and open flag.
template <class Body>
HRESULT CoRecordset::Call(Body&& body) {
  CoErrors* errors = nullptr;
  {
    // Released before the body runs: bodies take lock_ themselves, and one thread must not lock a
    // std::mutex twice.
    std::lock_guard<std::mutex> g(lock_);
    if (connectionImpl_) errors = connectionImpl_->errors();
  }
  return AdoCall(IID__Recordset, u"ADODB.Recordset", errors, std::forward<Body>(body));
}

void CoRecordset::Attach(std::shared_ptr<const ExecResult> result, size_t set, CoConnection* connection) {
  std::lock_guard<std::mutex> g(lock_);
  // The size test runs before result is moved from. A command without result sets gives 0 < 0, so
  // cursor_ becomes null: State then says closed and OpenCursor throws.
  cursor_ = set < result->sets.size() ? std::make_shared<Cursor>(std::move(result), set) : nullptr;
  connection_ = connection;
  connectionImpl_ = connection;
}

void CoRecordset::FromResult(ExecResult&& result, CoConnection* connection, _Recordset** out) {
  ComPtr<CoRecordset> rs;
  if (FAILED(CoRecordset::CreateObject(&rs))) throw std::bad_alloc();
  rs->Attach(std::make_shared<const ExecResult>(std::move(result)), 0, connection);
  *out = rs.Detach();
}

// The shared pointer keeps the cursor alive even if Open replaces cursor_ meanwhile. No lock is
// held on return, so callers lock c->lock again before they touch row or open.
std::shared_ptr<Cursor> CoRecordset::OpenCursor() {
  std::shared_ptr<Cursor> c;
  {
    std::lock_guard<std::mutex> g(lock_);
    c = cursor_;
  }
  if (!c) ThrowObjectClosed();
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->open) ThrowObjectClosed();
  return c;
}

HRESULT CoRecordset::get_State(LONG* plObjState) {
  return Call([&] {
    CheckPointer(plObjState);
    // Reads cursor_ directly instead of through OpenCursor, because closed is an answer here and
    // not an error.
    std::shared_ptr<Cursor> c;
    {
      std::lock_guard<std::mutex> g(lock_);
      c = cursor_;
    }
    bool open = false;
    if (c) {
      std::lock_guard<std::mutex> g(c->lock);
      open = c->open;
    }
    *plObjState = open ? adStateOpen : adStateClosed;
  });
}

HRESULT CoRecordset::get_BOF(VARIANT_BOOL* pb) {
  return Call([&] {
    CheckPointer(pb);
    auto c = OpenCursor();
    // Reading only forwards, the position is before the first record only when there is none.
    *pb = c->rows().rows.empty() ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT CoRecordset::get_EOF(VARIANT_BOOL* pb) {
  return Call([&] {
    CheckPointer(pb);
    auto c = OpenCursor();
    std::lock_guard<std::mutex> g(c->lock);
    *pb = c->row >= c->rows().rows.size() ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT CoRecordset::get_Fields(Fields** ppvObject) {
  return Call([&] {
    CheckPointer(ppvObject);
    *ppvObject = nullptr;
    auto c = OpenCursor();
    ComPtr<CoFields> fields;
    if (FAILED(CoFields::CreateObject(&fields, std::move(c)))) throw std::bad_alloc();
    *ppvObject = fields.Detach();
  });
}

HRESULT CoRecordset::get_ActiveConnection(VARIANT* pvar) {
  return Call([&] {
    CheckPointer(pvar);
    VariantClear(pvar);
    std::lock_guard<std::mutex> g(lock_);
    if (connection_) {
      pvar->vt = VT_DISPATCH;
      pvar->pdispVal = connection_.Get();
      pvar->pdispVal->AddRef();
    }
  });
}

HRESULT CoRecordset::Open(VARIANT Source, VARIANT ActiveConnection, CursorTypeEnum CursorType, LockTypeEnum LockType,
                          LONG Options) {
  return Call([&] {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (cursor_) {
        // Locks nest in this order, lock_ and then the cursor's; taking them the other way round
        // elsewhere could deadlock.
        std::lock_guard<std::mutex> cg(cursor_->lock);
        if (cursor_->open) ThrowObjectOpen();
      }
    }
    Variant source;
    if (FAILED(VariantCopyInd(&source, &Source)) || source.vt != VT_BSTR || SysStringLen(source.bstrVal) == 0)
      ThrowInvalidArgument();
    Variant conn;
    if (FAILED(VariantCopyInd(&conn, &ActiveConnection))) ThrowInvalidConnection();
    if ((conn.vt != VT_DISPATCH && conn.vt != VT_UNKNOWN) || !conn.punkVal) ThrowInvalidConnection();
    ComPtr<IQzAdoConnectionImpl> impl;
    if (FAILED(conn.punkVal->QueryInterface(&impl)) || !impl) ThrowInvalidConnection();
    CoConnection* connection = impl->ConnectionImpl();
    {
      std::lock_guard<std::mutex> g(lock_);
      connection_ = connection;
      connectionImpl_ = connection;
    }
    const LONG type = CommandTypeOf(Options, adCmdUnknown);
    if (type != adCmdText && type != adCmdUnknown && type != adCmdStoredProc && type != adCmdTable)
      ThrowMisuse(adErrFeatureNotAvailable, u"Only command texts, tables and stored procedures can be opened.");
    LONG timeout = 30;
    connection->get_CommandTimeout(&timeout);
    ExecResult result = type == adCmdTable
                            ? connection->RunTable(BstrView(source.bstrVal), timeout)
                            : connection->Run(BstrView(source.bstrVal), type == adCmdStoredProc, nullptr, timeout);
    // Reached only when the command succeeded. After a throw the old cursor_, null or closed,
    // stays in place and State remains closed.
    Attach(std::make_shared<const ExecResult>(std::move(result)), 0, connection);
  });
}

HRESULT CoRecordset::Close() {
  return Call([&] {
    auto c = OpenCursor();
    std::lock_guard<std::mutex> g(c->lock);
    // The flag sits in the shared cursor, so whoever else holds it can see the closing too; a
    // second Close throws in OpenCursor.
    c->open = false;
  });
}

HRESULT CoRecordset::MoveNext() {
  return Call([&] {
    auto c = OpenCursor();
    std::lock_guard<std::mutex> g(c->lock);
    // row runs from 0 to the row count, and the count itself means EOF. With 3 rows, three calls
    // take row from 0 to 3 and the fourth throws.
    if (c->row >= c->rows().rows.size()) ThrowNoCurrentRecord();
    ++c->row;
  });
}

HRESULT CoRecordset::GetRows(LONG Rows, VARIANT Start, VARIANT FieldList, VARIANT* pvar) {
  return Call([&] {
    CheckPointer(pvar);
    auto missing = [](const VARIANT& v) {
      return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
    };
    if (!missing(Start) || !missing(FieldList))
      ThrowMisuse(adErrFeatureNotAvailable, u"GetRows reads from the current record with every field.");
    if (Rows == 0 || Rows < adGetRowsRest) ThrowInvalidArgument();
    auto c = OpenCursor();
    std::lock_guard<std::mutex> g(c->lock);
    const ResultSet& rs = c->rows();
    if (c->row >= rs.rows.size()) ThrowNoCurrentRecord();
    const size_t available = rs.rows.size() - c->row;
    // With 10 rows and row at 4, 6 are available: Rows 20 gives 6, Rows 2 gives 2 and
    // adGetRowsRest gives 6.
    const size_t count = Rows == adGetRowsRest ? available : std::min<size_t>(available, static_cast<size_t>(Rows));
    const size_t columns = rs.columns.size();

    // Fields are the first dimension and records the second, both counted from 0.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns), 0}, {static_cast<ULONG>(count), 0}};
    SafeArray array(SafeArrayCreate(VT_VARIANT, 2, bounds));
    if (!array) throw std::bad_alloc();
    for (size_t r = 0; r < count; ++r) {
      const auto& row = rs.rows[c->row + r];
      for (size_t col = 0; col < columns; ++col) {
        const LONG index[2] = {static_cast<LONG>(col), static_cast<LONG>(r)};
        void* element = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(array.Get(), index, &element))) throw std::bad_alloc();
        ToVariant(row[col], rs.columns[col].type, static_cast<VARIANT*>(element));
      }
    }
    // Moved only after every value was converted, so a throw in the loop leaves both the position
    // and *pvar as they were.
    c->row += count;
    VariantClear(pvar);
    pvar->vt = VT_ARRAY | VT_VARIANT;
    pvar->parray = array.Detach();
  });
}

HRESULT CoRecordset::NextRecordset(VARIANT* RecordsAffected, _Recordset** ppiRs) {
  return Call([&] {
    CheckPointer(ppiRs);
    *ppiRs = nullptr;
    // Needs an open recordset and closes it even when no further result follows; the caller then
    // sees a null *ppiRs.
    auto c = OpenCursor();
    CoConnection* connection;
    {
      std::lock_guard<std::mutex> g(c->lock);
      c->open = false;  // this result is done with
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      connection = connectionImpl_;
    }
    if (RecordsAffected) {
      VariantClear(RecordsAffected);
      RecordsAffected->vt = VT_I4;
      RecordsAffected->lVal = -1;
    }
    if (c->set + 1 < c->result->sets.size()) {
      ComPtr<CoRecordset> next;
      if (FAILED(CoRecordset::CreateObject(&next))) throw std::bad_alloc();
      // The next recordset shares the same ExecResult, so nothing runs again. With 3 sets,
      // successive calls go from set 0 to 1 to 2 and then yield null.
      next->Attach(c->result, c->set + 1, connection);
      *ppiRs = next.Detach();
    }
  });
}

}  // namespace qz::ado
