// CoQZAutomationTakeCommands: see coqzautomationtakecommands.h.
#include "coqzautomationtakecommands.h"

#include "ado/ado.h"
#include "ado/proccheck.h"
#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzdatetime.h"
#include "framework/qzlogiffailed.h"
#include "qzautomationcommand.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

using qz::ErrorItem;
using namespace qz::automation;

namespace {

// A cell read as a 32-bit integer; a NULL cell fails the read like a value that does not convert.
LONG ReadLong(const CQZMethodContext& ctx, IQZTelePrompter* table, const char16_t* column, LONG row,
              const char16_t* step) {
  LONG value = 0;
  const HRESULT hr = table->GetLongValue(column, row, &value);
  qz::ChainIfFailed(hr, table, ctx, step);
  // S_FALSE is a success code and passes ChainIfFailed, so a NULL cell needs this test of its own.
  // Without it a NULL could go on as a number, such as the initial 0.
  if (hr == S_FALSE) {
    ErrorItem(ctx, qz::kMsgVariantChangeType, DISP_E_TYPEMISMATCH, step).Param(u"Column", column).Throw();
  }
  return value;
}

}  // namespace

HRESULT CoQZAutomationTakeCommands::Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    CheckCreateArguments(ctx, pIUnkAutomationTarget, pwsRegistryKey);
    HRESULT hr = pIUnkAutomationTarget->QueryInterface(&producer_);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get producer's IQZProducer interface pointer.")
          .Param(u"IID", IID_IQZProducer)
          .Throw();
    }
    qz::ComPtr<IQZDiagnostics> diagnostics;
    hr = producer_->QueryInterface(&diagnostics);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get producer's IQZDiagnostics interface pointer.")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    }
    qz::ChainIfFailed(
        diagnostics->GetObject(u"Executive Director", QZ_IID_PPV_ARGS(&director_)),
        diagnostics, ctx, u"Get executive director's IQZExecutiveDirector interface pointer.");
    qz::ChainIfFailed(producer_->GetDBConnectionPool(pool_.ReleaseAndGetAddressOf()), producer_, ctx,
                      u"Get connection pool's IQZDBConnectionPool interface pointer.");
    qz::ScopedRegKey key;
    // The class key is read once, here. A later change to ConnectionString does not reach this
    // object until Create runs again.
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, pwsRegistryKey) != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Command Class Key.").Param(u"RegKey", pwsRegistryKey).Throw();
    }
    if (qz::RegReadString(key.Get(), u"ConnectionString", &connection_string_) != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query Connect String.")
          .Param(u"RegKey", pwsRegistryKey)
          .Param(u"RegValue", u"ConnectionString")
          .Throw();
    }
  });
}

HRESULT CoQZAutomationTakeCommands::Execute(LPCWSTR pwsMethod, VARIANT varArgs) {
  return Method(u"Execute", [&](const CQZMethodContext& ctx) {
    // producer_ is not tested because only Create uses it; an insert works with the director, the
    // pool and the connection string.
    qz::CheckPrecondition(ctx, director_ && pool_, u"Create");
    // The insert below relies on MethodNotFound not returning for any other name. A null name is
    // compared as empty text and ends there too.
    if (!SameName(pwsMethod ? pwsMethod : u"", u"Insert")) MethodNotFound(ctx, pwsMethod);
    qz::ChainedStep(ctx, u"Execute Insert command", [&] { ExecuteInsert(ctx, &varArgs); });
  });
}

void CoQZAutomationTakeCommands::ExecuteInsert(const CQZMethodContext& ctx, const VARIANT* args) {
  // Only a plain string is accepted; unlike Stage.SetDefVidFmt, an array holding one string is
  // refused.
  if (args->vt != VT_BSTR) WrongParameterType(ctx, u"Take.Insert");
  const std::u16string query(qz::BstrView(args->bstrVal));

  // Only a call of a procedure the database defines runs; anything else would run as SQL.
  const auto refuse = [&](const qz::ado::ProcedureCallCheck& check) {
    ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter")
        .Param(u"Query", query)
        .Param(u"Reason", check.reason)
        .Throw();
  };
  qz::ado::ProcedureCallCheck check = qz::ado::CheckProcedureCall(query);
  if (!check.accepted()) refuse(check);  // before a connection is borrowed

  // The pool hands out a connection together with a number, and ReleaseConnection takes that
  // number, so connection_id has to outlive the try block.
  qz::ComPtr<IUnknown> connection;
  LONG connection_id = 0;
  qz::ChainIfFailed(pool_->RequestConnection(connection_string_.c_str(), u"", u"", connection.GetAddressOf(),
                                             &connection_id),
                    pool_, ctx, u"Get database connection.");
  // Everything that uses the borrowed connection stands inside this block, so that a failure at
  // any step still passes through the release below. The request itself stands outside: when it
  // fails, no release is attempted.
  try {
    qz::ComPtr<_Connection> ado;
    const HRESULT queried = connection->QueryInterface(&ado);
    if (FAILED(queried)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get _Connection").Param(u"IID", IID__Connection).Throw();
    }
    // The second check looks the procedure up through the connection and updates the same check
    // object. The HRESULT tells whether the lookup could be made and accepted() what it found, so
    // both are tested before the query is loaded.
    qz::ChainAdoIfFailed(qz::ado::CheckProcedureCall(ado.Get(), check), ado.Get(), IID__Connection, ctx,
                         u"Check Procedure");
    if (!check.accepted()) refuse(check);

    qz::ComPtr<IQZTelePrompter> table;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate CLSID_QZTelePrompter Object");
    qz::ChainIfFailed(table->LoadDBWithConn(connection.Get(), query.c_str()), table, ctx,
                      u"Load teleprompter using supplied stored procedure.");
    LONG rows = 0;
    qz::ChainIfFailed(table->GetRowCount(&rows), table, ctx, u"Get the row count of the returned result set.");
    // Rows count from 0, so three rows are 0, 1 and 2. A call that returns no rows inserts nothing
    // and is not a failure.
    for (LONG row = 0; row < rows; ++row) {
      // With three rows of which row 1 has a NULL Track, rows 0 and 2 still become takes. A row's
      // failure therefore does not reach the handler below; failures of the steps before the loop
      // do.
      GuardElement(ctx, [&] { InsertRow(ctx, table.Get(), row); });
    }
  } catch (...) {
    // The first failure is the one returned; the connection goes back all the same.
    CQZErrorInfoKeeper keep;
    // The ado and table pointers were already released when the try block was left, so this drops
    // the last reference held here before the pool gets its connection back.
    connection.Reset();
    // A failed release is only logged, since raising it would replace the exception that is
    // rethrown next.
    qz::LogIfFailed(pool_->ReleaseConnection(connection_id), pool_, ctx, u"Release Connection.");
    throw;
  }
  connection.Reset();
  // With no earlier failure to protect, a failed release is raised and fails the command, although
  // the takes of this call have already been handed over.
  qz::ChainIfFailed(pool_->ReleaseConnection(connection_id), pool_, ctx, u"Release Connection.");
}

// Reads and checks every cell before the take is created, so a bad cell ends the row with nothing
// handed to the director.
void CoQZAutomationTakeCommands::InsertRow(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG row) {
  const LONG track = ReadLong(ctx, table, u"Track", row, u"Get Track");
  const LONG act_id = ReadLong(ctx, table, u"ActID", row, u"Get ActID");
  const LONG priority = ReadLong(ctx, table, u"Priority", row, u"Get Priority");

  // The play time must be a date of 1601-9999 (treated as UTC); anything else fails the row.
  qz::Variant cell;
  qz::ChainIfFailed(table->GetValue(u"Play_Time", row, &cell), table, ctx, u"Get Play_Time");
  qz::Variant date;
  // The conversion also takes cells that are not dates, such as numbers: 2.5 becomes noon on 1
  // January 1900, counted in days from 30 December 1899. A NULL cell is given the type mismatch
  // directly.
  const HRESULT converted = cell.vt == VT_NULL ? DISP_E_TYPEMISMATCH : VariantChangeType(&date, &cell, 0, VT_DATE);
  CQZDateTime promo(FILETIME{});
  // The date is read only when the conversion succeeded. The error then tells the two cases apart:
  // the conversion's own code, or DISP_E_OVERFLOW for a real date outside the range, such as one
  // in the year 1500.
  if (FAILED(converted) || !promo.SetVariantTime(date.date)) {
    ErrorItem(ctx, qz::kMsgVariantChangeType, FAILED(converted) ? converted : DISP_E_OVERFLOW, u"Get Play_Time")
        .Param(u"Column", u"Play_Time")
        .Throw();
  }

  const LONG duration = ReadLong(ctx, table, u"Duration", row, u"Get Duration");
  qz::Bstr parameters;
  const HRESULT read = table->GetBSTRValue(u"Parameters", row, &parameters);
  qz::ChainIfFailed(read, table, ctx, u"Get Parameters");
  // As in ReadLong, S_FALSE stands for a NULL cell and fails the row. Empty text is not refused
  // here.
  if (read == S_FALSE) {
    ErrorItem(ctx, qz::kMsgVariantChangeType, DISP_E_TYPEMISMATCH, u"Get Parameters").Param(u"Column", u"Parameters").Throw();
  }

  qz::ComPtr<IQZTake> take;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZTake, &take, u"CoCreate CLSID_QZTake Object");
  const std::u16string sp(parameters.View());
  qz::ChainIfFailed(take->Create(track, act_id, priority, promo.GetValue(), duration, sp.c_str()), take, ctx,
                    u"Create Take");
  // Logged before the hand-over, so this item shows that the take was created, not that the
  // director accepted it.
  ErrorItem(ctx, kMsgInsertingTake, S_OK, u"Inserting a take.", qz::kCategoryStatus)
      .Param(u"PromoTime", promo.Format())
      .Param(u"Track", track)
      .Param(u"ActID", act_id)
      .Log();
  qz::ChainIfFailed(director_->ProcessTake(take.Get()), director_, ctx, u"Process take");
}
