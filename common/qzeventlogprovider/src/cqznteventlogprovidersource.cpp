// The event-log provider's data source and session; see cqznteventlogprovidersource.h.
#include "cqznteventlogprovidersource.h"

#include "com/guid.h"
#include "cqzeventlogtable.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <new>

namespace {

using qz::ado::DbError;
using qz::ado::ExecResult;

// Opens the event log as an ADO provider: the source makes sessions, and a session turns a command
// text or a table name into settings and runs them in the rowset class at once. Nothing is kept
// between executions, so one command's settings cannot reach the next. Calls that would need a
// writable store end in DB_E_NOTSUPPORTED instead.
constexpr char16_t kSource[] = u"QZNTEventLogProvider";

[[noreturn]] void ReadOnly(std::u16string_view what) {
  throw DbError(DB_E_NOTSUPPORTED,
                u"The event log is read-only: " + std::u16string(what) + u" is not supported.", u"", 0, kSource);
}

// One session on the site's event log. Each command text, or table name, is one execution from the
// default settings.
class CQZNTEventLogProviderSession final : public qz::ado::Session {
 public:
  // Accepted and ignored instead of refused, so a caller that sets a timeout by habit can still go
  // on to read.
  void SetCommandTimeout(int32_t) override {}
  ExecResult ExecuteText(std::u16string_view text) override { return Run(text); }
  // A table name is parsed like a command text: "QZEventLog" has no "=", so its one item is
  // ignored and the defaults select the whole log, newest first.
  ExecResult OpenTable(std::u16string_view name) override { return Run(name); }
  ExecResult OpenSchema(SchemaEnum schema) override { return qz::eventlogprovider::SchemaRowset(schema); }
  ExecResult CallProcedure(std::u16string_view, std::vector<qz::ado::ProcArg>&) override { ReadOnly(u"a procedure"); }
  bool ProcedureExists(std::u16string_view) override { return false; }
  void BeginTransaction() override { ReadOnly(u"a transaction"); }
  void CommitTransaction() override { ReadOnly(u"a transaction"); }
  void RollbackTransaction() override { ReadOnly(u"a transaction"); }
  bool InTransaction() const override { return false; }

 private:
  static ExecResult Run(std::u16string_view text) {
    using qz::eventlogprovider::CQZNTEventLogProviderRowset;
    return CQZNTEventLogProviderRowset::Execute(CQZNTEventLogProviderRowset::ParseCommandText(text));
  }
};

std::u16string ClassKeyPath() { return u"CLSID\\" + qz::GuidToString(CLSID_QZNTEventLogProvider); }

}  // namespace

HRESULT CQZNTEventLogProviderSource::OpenSession(LPCWSTR, qz::ado::Session** session) {
  // The session is handed over as a raw pointer that nothing here keeps, so the caller has to
  // release it.
  if (!session) return E_POINTER;
  *session = new (std::nothrow) CQZNTEventLogProviderSession();
  return *session ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQZNTEventLogProviderSource::RegisterProviderKeys() {
  qz::ScopedRegKey key;
  LONG rc = key.Create(HKEY_CLASSES_ROOT, ClassKeyPath().c_str(), KEY_WRITE);
  // A step runs only while rc is still ERROR_SUCCESS, so the first failure skips the rest and is
  // the one returned.
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteString(key.Get(), qz::ado::kOleDbProviderValue, kClassInfo.description);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(key.Get(), u"OLEDB_SERVICES", 0xFFFFFFFF);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT CQZNTEventLogProviderSource::UnregisterProviderKeys() { return S_OK; }  // the class key goes whole
