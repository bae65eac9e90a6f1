// The ADO Command.
#include "command.h"

#include "connection.h"
#include "recordset.h"
#include "valueconv.h"

namespace qz::ado {

// The collection is made once here, so get_Parameters and Execute use parameters_ without a null
// check.
HRESULT CoCommand::FinalConstruct() { return CoParameters::CreateObject(&parameters_); }

void CoCommand::SetConnection(IUnknown* connection) {
  CoConnection* impl = nullptr;
  if (connection) {
    ComPtr<IQzAdoConnectionImpl> found;
    // A connection object without the private interface is refused before either field changes, so
    // the command keeps its earlier connection.
    if (FAILED(connection->QueryInterface(&found)) || !found) ThrowInvalidConnection();
    impl = found->ConnectionImpl();
  }
  std::lock_guard<std::mutex> g(lock_);
  // connection_ holds the reference that keeps the raw connectionImpl_ valid, so both must change
  // together under the lock.
  connection_ = impl;
  connectionImpl_ = impl;
}

HRESULT CoCommand::get_ActiveConnection(_Connection** ppvObject) {
  return Call(nullptr, [&] {
    CheckPointer(ppvObject);
    std::lock_guard<std::mutex> g(lock_);
    connection_.CopyTo(ppvObject);
  });
}

HRESULT CoCommand::putref_ActiveConnection(_Connection* pCon) {
  return Call(nullptr, [&] { SetConnection(pCon); });
}

HRESULT CoCommand::put_ActiveConnection(VARIANT vConn) {
  return Call(nullptr, [&] {
    Variant v;
    // Resolves a by-reference VARIANT first, so the type tests below see the value itself.
    if (FAILED(VariantCopyInd(&v, &vConn))) ThrowInvalidConnection();
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
      SetConnection(nullptr);
    } else if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
      // IDispatch derives from IUnknown, so punkVal reads both variant types; a null pointer
      // detaches the connection just as VT_EMPTY does.
      SetConnection(v.punkVal);
    } else {
      // A connection string would open a connection of the command's own; components always pass one.
      ThrowInvalidConnection();
    }
  });
}

HRESULT CoCommand::get_CommandText(BSTR* pbstr) {
  return Call(nullptr, [&] {
    CheckPointer(pbstr);
    std::lock_guard<std::mutex> g(lock_);
    *pbstr = SysAllocStringLen(text_->data(), static_cast<UINT>(text_->size()));
    // Empty text still yields a non-null BSTR, so null here means memory ran out.
    if (!*pbstr) throw std::bad_alloc();
  });
}

HRESULT CoCommand::put_CommandText(BSTR bstr) {
  return Call(nullptr, [&] {
    std::lock_guard<std::mutex> g(lock_);
    // Replaces the shared string rather than editing it, so an Execute already running keeps the
    // text it started with.
    text_ = std::make_shared<const std::u16string>(BstrView(bstr));
  });
}

HRESULT CoCommand::get_CommandTimeout(LONG* pl) {
  return Call(nullptr, [&] {
    CheckPointer(pl);
    std::lock_guard<std::mutex> g(lock_);
    *pl = timeout_;
  });
}

HRESULT CoCommand::put_CommandTimeout(LONG Timeout) {
  return Call(nullptr, [&] {
    // Zero is accepted and means no limit to the session.
    if (Timeout < 0) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    timeout_ = Timeout;
  });
}

HRESULT CoCommand::get_CommandType(CommandTypeEnum* plCmdType) {
  return Call(nullptr, [&] {
    CheckPointer(plCmdType);
    std::lock_guard<std::mutex> g(lock_);
    *plCmdType = type_;
  });
}

HRESULT CoCommand::put_CommandType(CommandTypeEnum lCmdType) {
  return Call(nullptr, [&] {
    if (lCmdType != adCmdText && lCmdType != adCmdStoredProc && lCmdType != adCmdUnknown &&
        lCmdType != adCmdUnspecified)
      ThrowMisuse(adErrFeatureNotAvailable, u"Only command texts and stored procedures are supported.");
    std::lock_guard<std::mutex> g(lock_);
    // adCmdUnspecified is stored as adCmdUnknown, so get_CommandType never returns the unspecified
    // value.
    type_ = lCmdType == adCmdUnspecified ? adCmdUnknown : lCmdType;
  });
}

HRESULT CoCommand::get_Parameters(Parameters** ppvObject) {
  return Call(nullptr, [&] {
    CheckPointer(ppvObject);
    Parameters* p = parameters_.Get();
    // This reference is the caller's to release; the command keeps its own.
    p->AddRef();
    *ppvObject = p;
  });
}

// The new parameter is not added to this command's collection; the caller has to append it.
HRESULT CoCommand::CreateParameter(BSTR Name, DataTypeEnum Type, ParameterDirectionEnum Direction, LONG Size,
                                   VARIANT Value, _Parameter** ppiprm) {
  return Call(nullptr, [&] {
    CheckPointer(ppiprm);
    *ppiprm = nullptr;
    ComPtr<CoParameter> p;
    if (FAILED(CoParameter::CreateObject(&p))) throw std::bad_alloc();
    // A setter's failure becomes an exception, so p releases the half-built parameter and the
    // caller's pointer stays null.
    auto check = [](HRESULT hr) {
      if (FAILED(hr)) ThrowInvalidArgument();
    };
    check(p->put_Name(Name));
    check(p->put_Type(Type));
    check(p->put_Direction(Direction));
    check(p->put_Size(Size));
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how automation marks an omitted argument, so the
    // parameter then keeps its initial value.
    if (!(Value.vt == VT_ERROR && Value.scode == DISP_E_PARAMNOTFOUND)) check(p->put_Value(Value));
    *ppiprm = p.Detach();
  });
}

// Copies the command's state under the lock and runs without it, so other threads can change the
// command meanwhile without affecting this run. The local reference keeps the connection alive
// until the end, even if the command is given another one.
HRESULT CoCommand::Execute(VARIANT* RecordsAffected, VARIANT* ParameterValues, LONG Options, _Recordset** ppiRs) {
  ComPtr<_Connection> keep;
  CoConnection* connection;
  std::shared_ptr<const std::u16string> text;
  LONG timeout;
  CommandTypeEnum type;
  {
    std::lock_guard<std::mutex> g(lock_);
    keep = connection_;
    connection = connectionImpl_;
    text = text_;
    timeout = timeout_;
    type = type_;
  }
  // The Errors collection is needed before the body starts, so a missing connection passes null
  // here and is reported inside the frame.
  return Call(connection ? connection->errors() : nullptr, [&] {
    if (ppiRs) *ppiRs = nullptr;
    if (ParameterValues && !(ParameterValues->vt == VT_EMPTY ||
                             (ParameterValues->vt == VT_ERROR && ParameterValues->scode == DISP_E_PARAMNOTFOUND)))
      ThrowMisuse(adErrFeatureNotAvailable, u"Parameter values are given through the Parameters collection.");
    if (!connection) ThrowInvalidConnection();
    if (text->empty()) ThrowMisuse(adErrInvalidArgument, u"Command text was not set for the command object.");

    LONG kind = CommandTypeOf(Options, type);
    if (kind != adCmdText && kind != adCmdUnknown && kind != adCmdStoredProc)
      ThrowMisuse(adErrFeatureNotAvailable, u"Only command texts and stored procedures can be executed.");

    std::vector<ProcArg> args;
    std::vector<std::pair<size_t, ComPtr<CoParameter>>> receivers;
    parameters_->TakeArgs(args, receivers);
    // With the type unknown, the text "usp_name" and one parameter run as a procedure call;
    // without parameters the type stays unknown and Run is told it is no procedure. An explicit
    // adCmdText is never changed.
    if (kind == adCmdUnknown && !args.empty()) kind = adCmdStoredProc;  // a name with parameters

    ExecResult result = connection->Run(*text, kind == adCmdStoredProc, &args, timeout);

    // Each receiver pairs a parameter with its index in args, which Run has filled in place. If
    // Run throws, this loop is skipped and the parameters keep their old values.
    for (const auto& [i, parameter] : receivers) {
      const ProcArg& a = args[i];
      Variant out;
      ToParameterVariant(a.value, a.type, &out);
      parameter->SetResult(out);
    }
    if (RecordsAffected) {
      // Frees what the VARIANT held, so the caller must pass an initialised one. The count is -1
      // when no statement changed rows.
      VariantClear(RecordsAffected);
      RecordsAffected->vt = VT_I4;
      RecordsAffected->lVal = static_cast<LONG>(result.recordsAffected);
    }
    // Comes last because the result is moved away here. When the options ask for no records, the
    // caller's pointer stays null as set at the start.
    if (ppiRs && !WantsNoRecords(Options)) CoRecordset::FromResult(std::move(result), connection, ppiRs);
  });
}

}  // namespace qz::ado
