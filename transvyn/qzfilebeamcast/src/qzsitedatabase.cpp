/*
 * Runs the site's stored procedures on databases named in the registry. Each public SiteDatabase
 * method builds an argument list and passes it to Call, which opens a session from one set of
 * settings, runs the procedure and lets the session go. Request and packet calls use the
 * LocalGlowpin settings, arrival calls the Process settings. PrepareArrivalCall turns a configured
 * command into the ExecCall that RunArrivalCall takes. DbError exceptions are caught here and
 * become an HRESULT or false.
 */
#include "qzfilebeamcast/qzsitedatabase.h"

#include "ado/datasource.h"
#include "ado/dberror.h"
#include "ado/providers.h"
#include "ado/session.h"
#include "transvyn/qzpathsymbols.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <memory>

namespace qz::beam {
namespace {

// Opens the database that the settings name; null (and *hr) when a setting is missing or it cannot open.
std::unique_ptr<qz::ado::Session> OpenFromSettings(const char16_t* dsn_name, const char16_t* uid_name,
                                                   const char16_t* pwd_name, HRESULT* hr) {
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, SiteDatabase::kKey) != ERROR_SUCCESS) {
    *hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::u16string dsn, uid, pwd;
  // The data source name is required, and an empty one counts as missing. User and password are
  // optional: an absent one is passed on as a null pointer, which keeps it distinct from one that
  // is present but empty.
  if (qz::RegReadString(key.Get(), dsn_name, &dsn) != ERROR_SUCCESS || dsn.empty()) {
    *hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const bool has_uid = qz::RegReadString(key.Get(), uid_name, &uid) == ERROR_SUCCESS;
  const bool has_pwd = qz::RegReadString(key.Get(), pwd_name, &pwd) == ERROR_SUCCESS;
  try {
    qz::ado::DataSource source =
        qz::ado::ResolveDataSource(dsn, has_uid ? uid.c_str() : nullptr, has_pwd ? pwd.c_str() : nullptr);
    // The password is wiped as soon as the source is resolved; the handler below wipes it too, for
    // a throw before this line.
    qz::ado::WipeSecret(pwd);
    if (source.kind == qz::ado::DataSource::Kind::kSqlite) return qz::ado::OpenSqliteSession(source.databaseFile, 30);
    auto session = qz::ado::OpenOdbcSession(source.odbcConnectionString, 30);
    qz::ado::WipeSecret(source.odbcConnectionString);
    return session;
  } catch (const qz::ado::DbError& e) {
    qz::ado::WipeSecret(pwd);
    *hr = e.hr();
    return nullptr;
  }
}

HRESULT Call(const char16_t* dsn, const char16_t* uid, const char16_t* pwd, const std::u16string& procedure,
             std::vector<qz::ado::ProcArg>& args) {
  // Replaced by OpenFromSettings when it returns null; a session that opens leaves it unused.
  HRESULT hr = E_FAIL;
  auto session = OpenFromSettings(dsn, uid, pwd, &hr);
  if (!session) return hr;
  try {
    session->CallProcedure(procedure, args);
    return S_OK;
  } catch (const qz::ado::DbError& e) {
    return e.hr();
  }
}

// Accepts 1 to 128 ASCII letters, digits and underscores, not starting with a digit: load_2
// passes, 2load and dbo.load do not. The ranges are spelled out so that the locale has no say.
bool PlainIdentifier(const std::u16string& name) {
  if (name.empty() || name.size() > 128 || !((name[0] >= u'A' && name[0] <= u'Z') ||
                                             (name[0] >= u'a' && name[0] <= u'z') || name[0] == u'_')) {
    return false;
  }
  for (char16_t c : name) {
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

HRESULT SiteDatabase::DeletePendingRequest(const std::u16string& file_name) {
  std::vector<qz::ado::ProcArg> args{
      {u"@file_name", adParamInput, adVarWChar, 260, qz::ado::DbValue::Text(file_name)}};
  return Call(u"LocalGlowpinDSN", u"LocalGlowpinUID", u"LocalGlowpinPWD", u"usp_delete_pending_request", args);
}

HRESULT SiteDatabase::AddPacketData(const std::u16string& file_name, int32_t version, const std::u16string& system_id,
                                    int32_t transmission_id, const std::vector<uint8_t>& bitmask) {
  // In ADO the return value has to be the first parameter, so RETURN_VALUE must stay at the head
  // of the list.
  std::vector<qz::ado::ProcArg> args{
      {u"RETURN_VALUE", adParamReturnValue, adInteger, 0, qz::ado::DbValue::Null()},
      {u"@file_name", adParamInput, adVarWChar, 260, qz::ado::DbValue::Text(file_name)},
      {u"@version_no", adParamInput, adInteger, 0, qz::ado::DbValue::Integer(version)},
      {u"@system_id", adParamInput, adVarWChar, 15, qz::ado::DbValue::Text(system_id)},
      {u"@tx_id", adParamInput, adInteger, 0, qz::ado::DbValue::Integer(transmission_id)},
      {u"@bitmask", adParamInput, adLongVarBinary, static_cast<int32_t>(bitmask.size()),
       qz::ado::DbValue::Blob(bitmask)}};
  return Call(u"LocalGlowpinDSN", u"LocalGlowpinUID", u"LocalGlowpinPWD", u"usp_add_packet_data", args);
}

// Every argument goes in as an input variant under its own name, as its type is known only from
// the parsed command. The procedure name is used as given; PrepareArrivalCall is where it is
// checked.
HRESULT SiteDatabase::RunArrivalCall(const qz::ado::ExecCall& call) {
  std::vector<qz::ado::ProcArg> args;
  for (const auto& arg : call.args) {
    args.push_back({arg.name, adParamInput, adVariant, 0, arg.value});
  }
  return Call(u"ProcessDSN", u"ProcessUID", u"ProcessPWD", call.procedure, args);
}

// Returns false in two ways that code tells apart: it stays kSymbolsExpanded when the command does
// not parse or names an unacceptable procedure, and is kSymbolSyntax or higher when a symbol
// fails. call is written only on success.
bool PrepareArrivalCall(const std::u16string& command, const std::u16string& registry_key,
                        const std::u16string& file_value, qz::ado::ExecCall* call, int* code) {
  *code = kSymbolsExpanded;
  std::optional<qz::ado::ExecCall> parsed;
  try {
    parsed = qz::ado::ParseExecCall(command);
  } catch (const qz::ado::DbError&) {
    return false;
  }
  // Refuses a name that differs from its base name, then one that is not a plain identifier.
  if (!parsed || parsed->procedure != parsed->baseName || !PlainIdentifier(parsed->procedure)) return false;
  // Symbols are expanded after parsing, so a quote or comma in an expanded value stays inside its
  // argument and cannot change the shape of the call. Values that are not text pass unchanged.
  for (auto& arg : parsed->args) {
    if (arg.value.kind() != qz::ado::DbValue::Kind::Text) continue;
    std::u16string expanded;
    *code = ExpandSymbols(arg.value.AsText(), registry_key, &file_value, &expanded);
    if (*code >= kSymbolSyntax) return false;
    arg.value = qz::ado::DbValue::Text(expanded);
  }
  *call = std::move(*parsed);
  return true;
}

}  // namespace qz::beam
