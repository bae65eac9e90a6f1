// QZADOWrapper: stored procedures and SQL texts on a pooled ADO connection (see qzadowrapper.h).
#include "framework/qzadowrapper.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/variant.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "framework/qzcreateinstance.h"

#include <algorithm>
#include <source_location>

namespace {

// The precondition failures of this class report their message code as their HRESULT too.
constexpr HRESULT kPreconditionCode = static_cast<HRESULT>(qz::kMsgPreconditionNotMet);
constexpr LONG kOutputTextSize = 128;

// After an ADO call: a failure becomes a database item from the object's connection errors (thrown); error
// info a successful call left behind is dropped.
template <class I>
void AdoStep(HRESULT hr, const qz::ComPtr<I>& object, const CQZMethodContext& ctx, std::u16string_view step,
             std::source_location loc = std::source_location::current()) {
  // The default argument loc is evaluated where AdoStep is called, so the item names the calling
  // line and not this one.
  if (FAILED(hr)) qz::ChainAdoIfFailed(hr, object.Get(), qz::IidOf<I>(), ctx, step, loc);
  qz::DiscardErrorInfo();
}

// Throws, so it belongs inside a FunctionFrame, which hands the failure to the caller as an
// HRESULT. The noreturn mark lets callers go on as if the checked condition held.
[[noreturn]] void RaisePrecondition(const CQZMethodContext& ctx, std::u16string_view step,
                                    std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, kPreconditionCode, step, qz::kCategoryError, loc).Throw();
}

}  // namespace

QZADOWrapper::QZADOWrapper() = default;

QZADOWrapper::~QZADOWrapper() {
  CQZErrorInfoKeeper keep;  // the caller's error info survives the clean-up
  CQZMethodContext ctx(kObjectCLSID, u"Reset");
  // A destructor can return no failure, so a failed Close is dropped together with its error info.
  if (FAILED(Close())) qz::DiscardErrorInfo();
}

const CLSID& QZADOWrapper::GetObjectCLSID() const { return kObjectCLSID; }

// ---- connection and transactions ---------------------------------------------------------------------------

HRESULT QZADOWrapper::Connect(LPCWSTR pwszDSN, LPCWSTR pwszUID, LPCWSTR pwszPWD) {
  CQZMethodContext ctx(GetObjectCLSID(), u"Connect");
  bool borrowed_here = false;
  // Declared outside the lambda so that the clean-up below can drop this reference before the
  // connection goes back to the pool.
  qz::ComPtr<IUnknown> unknown;
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszDSN != nullptr, u"pwszDSN");
    qz::CheckParameter(ctx, pwszUID != nullptr, u"pwszUID");
    qz::CheckParameter(ctx, pwszPWD != nullptr, u"pwszPWD");
    // borrowed_ is tested as well because a Close whose release failed leaves connection_ null and
    // borrowed_ true. Connect then refuses until a Close succeeds, and the id still owed to the
    // pool is not overwritten.
    if (connection_ || borrowed_) RaisePrecondition(ctx, u"ADOConnection already exists");

    qz::ComPtr<IQZDBConnectionPool> pool;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool, u"CoCreate CLSID_QZDBConnectionPool Object");
    pool_ = pool;

    LONG id = 0;
    qz::ChainIfFailed(pool_->RequestConnection(pwszDSN, pwszUID, pwszPWD, &unknown, &id), pool_, ctx, u"Get Conn");
    connection_id_ = id;
    // Set as soon as the pool has lent the connection, so that a failing QueryInterface below
    // still leads to the release. borrowed_here separates this from a call refused because a
    // connection existed, which must leave that connection alone.
    borrowed_ = borrowed_here = true;

    HRESULT query = unknown ? unknown->QueryInterface(&connection_) : E_NOINTERFACE;
    if (FAILED(query)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, query, u"QI ADO").Param(u"IID", IID__Connection).Throw();
    }
  });
  if (FAILED(hr) && borrowed_here) {
    // Give back what was borrowed; the caller receives the failure that started this.
    CQZErrorInfoKeeper keep;
    // Both references go before the release, so this object holds nothing of a connection that is
    // the pool's again.
    connection_ = nullptr;
    unknown = nullptr;
    HRESULT released = pool_->ReleaseConnection(connection_id_);
    qz::LogIfFailed(released, pool_, ctx, u"Release Conn");  // nobody can receive it any more
    borrowed_ = false;
    connection_id_ = 0;
  }
  return hr;
}

// The common body of the three transaction methods. It checks connection_ before it runs the call,
// so the lambdas may use the pointer unchecked, and a failure is reported under the given step
// with the connection's own errors.
template <class Call>
HRESULT QZADOWrapper::OnConnection(LPCWSTR method, std::u16string_view step, Call&& call) {
  CQZMethodContext ctx(GetObjectCLSID(), method);
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, connection_ != nullptr, u"No Connection");
    AdoStep(call(), connection_, ctx, step);
  });
}

HRESULT QZADOWrapper::BeginTransaction() {
  return OnConnection(u"BeginTransaction", u"Begin Trans", [this] {
    LONG level = 0;  // the nesting level is not kept
    return connection_->BeginTrans(&level);
  });
}

HRESULT QZADOWrapper::CommitTransaction() {
  return OnConnection(u"CommitTransaction", u"Commit Trans", [this] { return connection_->CommitTrans(); });
}

HRESULT QZADOWrapper::RollbackTransaction() {
  return OnConnection(u"RollbackTransaction", u"Rollback Trans", [this] { return connection_->RollbackTrans(); });
}

HRESULT QZADOWrapper::SetConnectionTimeout(DWORD seconds) {
  connection_timeout_ = std::max(seconds, kMinConnectionTimeout);
  return S_OK;
}

// Takes effect at the next CreateCommand; a command that already exists keeps its time-out. Values
// under the minimum are raised to it.
HRESULT QZADOWrapper::SetCommandTimeout(DWORD seconds) {
  command_timeout_ = std::max(seconds, kMinCommandTimeout);
  return S_OK;
}

// ---- commands ------------------------------------------------------------------------------------------------

HRESULT QZADOWrapper::CreateCommand(LPCWSTR pwszCommandText, LONG lOptions) {
  CQZMethodContext ctx(GetObjectCLSID(), u"CreateCommand");
  // Tells a failed set-up from a refused call: when a command already exists, the refusal must not
  // destroy it.
  bool made_here = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    if (command_) RaisePrecondition(ctx, u"ADOCommand already exists");
    if (!connection_) RaisePrecondition(ctx, u"No ADOConnection");

    qz::CreateInstanceOrRaise(ctx, CLSID_Command, &command_, u"Create ADOCommand", CLSCTX_SERVER);
    made_here = true;
    // ActiveConnection accepts a connection string or an object. With the object, the command runs
    // on the borrowed connection and so inside a transaction begun there.
    qz::Variant connection(static_cast<IDispatch*>(connection_.Get()));
    AdoStep(command_->put_ActiveConnection(connection), command_, ctx, u"Set Connection");
    // A time-out beyond what ADO takes (a signed count of seconds) is the longest it takes.
    const LONG timeout = static_cast<LONG>(std::min<DWORD>(command_timeout_, 0x7FFFFFFF));
    // For example, a time-out of 0xFFFFFFFF arrives here as 2147483647, where a plain cast would
    // have made it -1.
    AdoStep(command_->put_CommandTimeout(timeout), command_, ctx, u"Cmd Timeout");
    AdoStep(command_->get_Parameters(&parameters_), command_, ctx, u"Get Parameters Collection");
    qz::Bstr text(pwszCommandText);
    AdoStep(command_->put_CommandText(text), command_, ctx, u"Set Command Text");
    // Kept for RunCommand, which passes it to Execute.
    options_ = lOptions;
  });
  if (FAILED(hr) && made_here) command_ = nullptr;  // CreateCommand may be called again
  return hr;
}

// Guards the methods that add parameters: after it returns, command_ and parameters_ can both be
// used. It reports by throwing, so it is called inside a FunctionFrame.
void QZADOWrapper::CheckCommand(const CQZMethodContext& ctx) const {
  if (!command_) RaisePrecondition(ctx, u"No ADOConnection");
  if (!parameters_) {
    qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"m_pCmdParameters").Throw();
  }
}

// The overload that does the work; the typed ones reach it through AddTyped with their value
// already in a VARIANT.
HRESULT QZADOWrapper::AddParameter(BSTR bstrName, const VARIANT& value, DataTypeEnum type, bool bOutput) {
  CQZMethodContext ctx(GetObjectCLSID(), u"AddParameter");
  return qz::FunctionFrame(ctx, [&] {
    CheckCommand(ctx);
    // An output text gets 128, the room for the value that comes back. Inputs and integers get -1,
    // which leaves the size unstated.
    const LONG size = bOutput && type != adInteger ? kOutputTextSize : -1;
    const ParameterDirectionEnum direction = bOutput ? adParamOutput : adParamInput;
    qz::ComPtr<_Parameter> parameter;
    AdoStep(command_->CreateParameter(bstrName, type, direction, size, value, &parameter), command_, ctx,
            u"Create Parameter");
    if (type == adVarBinary) {
      (void)parameter->AppendChunk(value);  // the value is set already; the chunk only repeats it
      qz::DiscardErrorInfo();
    }
    // Creating a parameter does not attach it; the command sends only what has been appended to
    // its collection.
    AdoStep(parameters_->Append(parameter.Get()), parameters_, ctx, u"Append To Command");
    // Output parameters alone are kept by name, so an input cannot be read back with
    // GetParameterValue. A second output of the same name replaces the first in this map.
    if (bOutput) outputs_[std::u16string(qz::BstrView(bstrName))] = parameter;
  });
}

template <class MakeValue>
HRESULT QZADOWrapper::AddTyped(LPCWSTR pwszName, DataTypeEnum type, bool bOutput, MakeValue&& make_value) {
  CQZMethodContext ctx(GetObjectCLSID(), u"AddParameter");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    CheckCommand(ctx);
    qz::Bstr name(pwszName);
    // The value is made inside the frame and after the checks, so an exception from make_value,
    // such as out of memory, also comes back as an HRESULT.
    qz::Variant value = make_value();
    qz::ChainIfFailed(AddParameter(name, value, type, bOutput), ctx, u"AddParameter");
  });
}

HRESULT QZADOWrapper::AddParameter(LPCWSTR pwszName, LONG lValue, bool bOutput) {
  return AddTyped(pwszName, adInteger, bOutput, [&] { return qz::Variant(int32_t{lValue}); });
}

HRESULT QZADOWrapper::AddParameter(LPCWSTR pwszName, LPCWSTR pwszValue, bool bOutput) {
  return AddTyped(pwszName, adVarChar, bOutput, [&] {
    qz::Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = pwszValue ? SysAllocString(pwszValue) : nullptr;  // a null text stays a null string
    // SysAllocString returns null for a non-null text only when memory runs out. Without this test
    // the failure would pass for a null string.
    if (pwszValue && !v.bstrVal) throw qz::ComError(E_OUTOFMEMORY);
    return v;
  });
}

HRESULT QZADOWrapper::AddParameter(LPCWSTR pwszName, const GUID& guidValue, bool bOutput) {
  // The GUID travels as its text form, with adGUID telling ADO the type.
  return AddTyped(pwszName, adGUID, bOutput, [&] { return qz::Variant(qz::GuidToString(guidValue)); });
}

// Call this before the AddParameter calls, since ADO expects the return value as the first
// parameter of the collection. After RunCommand it is read with GetParameterValue under the name
// RETURN_VALUE.
HRESULT QZADOWrapper::AddReturnValueParameter() {
  static constexpr char16_t kName[] = u"RETURN_VALUE";
  CQZMethodContext ctx(GetObjectCLSID(), u"AddReturnValueParameter");
  return qz::FunctionFrame(ctx, [&] {
    CheckCommand(ctx);
    qz::Bstr name(kName);
    qz::ComPtr<_Parameter> parameter;
    AdoStep(command_->CreateParameter(name, adInteger, adParamReturnValue, -1, qz::Variant(int32_t{0}), &parameter),
            command_, ctx, u"Create Parameter");
    AdoStep(parameters_->Append(parameter.Get()), parameters_, ctx, u"Append To Command");
    outputs_[kName] = parameter;
  });
}

HRESULT QZADOWrapper::RunCommand() {
  CQZMethodContext ctx(GetObjectCLSID(), u"RunCommand");
  return qz::FunctionFrame(ctx, [&] {
    if (!command_) RaisePrecondition(ctx, u"No ADOConnection");
    // The recordset is released when the lambda ends. Some providers fill output parameters only
    // once the results are closed, so it must not be kept beyond this call.
    qz::ComPtr<_Recordset> rows;  // results come back through the parameters only
    AdoStep(command_->Execute(nullptr, nullptr, options_, &rows), command_, ctx, u"Execute Command");
  });
}

// ---- results ----------------------------------------------------------------------------------------------

HRESULT QZADOWrapper::GetParameterValue(LPCWSTR pwszName, VARIANT* pValue) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetParameterValue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    qz::CheckPointer(ctx, pValue, u"pValue");
    // Finds output parameters and the return value, nothing else. The map is filled while
    // parameters are added, so before RunCommand a name is found but holds no result yet.
    auto found = outputs_.find(pwszName);
    if (found == outputs_.end()) {
      qz::ErrorItem(ctx, qz::kMsgOutputParam, static_cast<HRESULT>(qz::kMsgOutputParam), u"Output Param",
                    qz::kCategoryDatabase)
          .Param(u"NAME", pwszName)
          .Throw();
    }
    // Frees what the caller's VARIANT held, so it must be initialised before the call; random
    // bytes would be freed as if they were a value.
    VariantClear(pValue);
    AdoStep(found->second->get_Value(pValue), found->second, ctx, u"Get Value");
  });
}

// Reads a parameter and converts it to vt. S_OK means a converted value and S_FALSE a database
// null or empty; failures are thrown. Each overload below decides for itself what a null becomes.
HRESULT QZADOWrapper::ReadConverted(const CQZMethodContext& ctx, LPCWSTR pwszName, VARTYPE vt, qz::Variant* value) {
  qz::ChainIfFailed(GetParameterValue(pwszName, value->Out()), ctx, u"GetParameterValue");
  if (value->vt == VT_NULL || value->vt == VT_EMPTY) return S_FALSE;
  HRESULT changed = value->ChangeType(vt);
  if (FAILED(changed)) {
    qz::ErrorItem(ctx, qz::kMsgVariantChangeType, changed, u"VariantChangeType").Param(u"NAME", pwszName).Throw();
  }
  return S_OK;
}

HRESULT QZADOWrapper::GetParameterValue(LPCWSTR pwszName, std::u16string* pValue) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetParameterValue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pValue, u"pValue");
    qz::Variant value;
    // On a null the caller's string stays as it was, so a default can be put there beforehand.
    if (ReadConverted(ctx, pwszName, VT_BSTR, &value) == S_OK && value.bstrVal) {
      *pValue = std::u16string(qz::BstrView(value.bstrVal));
    }
  });
}

HRESULT QZADOWrapper::GetParameterValue(LPCWSTR pwszName, GUID* pValue) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetParameterValue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pValue, u"pValue");
    qz::Variant value;
    // A null becomes the all-zero GUID, unlike the string overload, which leaves the target alone.
    if (ReadConverted(ctx, pwszName, VT_BSTR, &value) != S_OK || !value.bstrVal) {
      *pValue = GUID{};
      return;
    }
    // Parsed into a local so that a malformed text leaves *pValue untouched. IIDFromString wants
    // the form with braces.
    GUID parsed{};
    HRESULT hr = IIDFromString(value.bstrVal, &parsed);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Result").Throw();
    *pValue = parsed;
  });
}

HRESULT QZADOWrapper::GetParameterValue(LPCWSTR pwszName, LONG* pValue) {
  CQZMethodContext ctx(GetObjectCLSID(), u"GetParameterValue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pValue, u"pValue");
    qz::Variant value;
    // A LONG has no spare value to stand for null, so a null is reported as a type mismatch and
    // *pValue is not written.
    if (ReadConverted(ctx, pwszName, VT_I4, &value) != S_OK) {
      qz::ErrorItem(ctx, qz::kMsgVariantChangeType, DISP_E_TYPEMISMATCH, u"VariantChangeType")
          .Param(u"NAME", pwszName)
          .Throw();
    }
    *pValue = value.lVal;
  });
}

// Ends the current command so that CreateCommand can be called again. Output values must be read
// before this, because their parameters are dropped here.
HRESULT QZADOWrapper::CloseCommand() {
  outputs_.clear();
  parameters_ = nullptr;
  command_ = nullptr;
  return S_OK;
}

HRESULT QZADOWrapper::Close() {
  CQZMethodContext ctx(GetObjectCLSID(), u"Close");
  return qz::FunctionFrame(ctx, [&] {
    CloseCommand();
    // The reference goes before the release, as in Connect.
    connection_ = nullptr;
    if (borrowed_) {
      // If the release fails, this throws before borrowed_, the id and pool_ are reset, so Close
      // can be called again to retry. An object that never borrowed skips the block and succeeds.
      qz::ChainIfFailed(pool_->ReleaseConnection(connection_id_), pool_, ctx, u"Release Conn");
      borrowed_ = false;
      connection_id_ = 0;
    }
    pool_ = nullptr;
  });
}
