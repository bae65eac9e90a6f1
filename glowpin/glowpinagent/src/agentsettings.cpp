// CoQZGlowpinAgent: its settings. The database's properties are copied into the agent's key and its connection
// types into Connections\<name>; the key is then read into a fresh settings record.
#include "agentinternal.h"
#include "base/paths.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "coqzglowpinagent.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "ado/ado.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <cctype>
#include <optional>

using namespace qz::agent;

namespace {

// A text property: absent (S_FALSE) gives nothing.
std::optional<std::u16string> TextProperty(const CQZMethodContext& ctx, IQZPropertyManager* properties,
                                           const std::u16string& name, std::u16string_view step) {
  qz::Bstr value;
  const HRESULT hr = properties->GetStringValue(name.c_str(), value.GetAddress());
  qz::ChainIfFailed(hr, properties, IID_IQZPropertyManager, ctx, step);
  qz::DiscardErrorInfo();  // an absent property is no failure here
  if (hr != S_OK) return std::nullopt;
  return value.ToU16();
}

std::optional<DWORD> LongProperty(const CQZMethodContext& ctx, IQZPropertyManager* properties, const std::u16string& name,
                                  std::u16string_view step) {
  LONG value = 0;
  const HRESULT hr = properties->GetLongValue(name.c_str(), &value);
  qz::ChainIfFailed(hr, properties, IID_IQZPropertyManager, ctx, step);
  qz::DiscardErrorInfo();
  if (hr != S_OK) return std::nullopt;
  return static_cast<DWORD>(value);
}

// The writers: a missing or empty text is not written; "N/A" in any case is written empty.
void WriteStrToReg(const CQZMethodContext& ctx, HKEY key, const std::optional<std::u16string>& data,
                   std::u16string_view name, const std::u16string& path) {
  if (!data) return;
  if (data->empty()) {
    // Nothing is written for an empty text, and that is told.
    qz::ErrorItem(ctx, kMsgSettingInRegistry, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                  u"Setting " + std::u16string(name) + u" in Registry")
        .Param(u"RegKey", path)
        .Log();
    return;
  }
  std::u16string text = *data;
  std::u16string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char16_t c) { return c < 0x80 ? std::toupper(c) : c; });
  if (upper == u"N/A") text.clear();
  const std::u16string value_name(name);
  const LONG rc = RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgRegistryWrite, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"WriteStrToReg")
        .Param(u"KEY", path)
        .Param(u"VALUE", value_name)
        .Log();
  }
}

void WriteDWORDToReg(const CQZMethodContext& ctx, HKEY key, std::optional<DWORD> data, std::u16string_view name,
                     const std::u16string& path) {
  if (!data) return;
  const std::u16string value_name(name);
  const DWORD value = *data;
  const LONG rc = RegSetValueExW(key, value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgRegistryWrite, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"WriteDWORDToReg")
        .Param(u"KEY", path)
        .Param(u"VALUE", value_name)
        .Log();
  }
}

void WipeOptional(std::optional<std::u16string>& text) {
  if (text) qz::ftp::WipeText(*text);
}

}  // namespace

HRESULT CoQZGlowpinAgent::CreatePropertyManager() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"CreatePropertyManager");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZServiceManager> manager;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&manager);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZServiceManager Pointer").Param(u"IID", IID_IQZServiceManager).Throw();
    qz::ComPtr<IQZService> service;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPropertyManager, &service, u"Property manager");
    qz::ChainIfFailed(service->Create(manager.Get(), m_wsRegistryKey.c_str()), service, ctx, u"Creating Property Manager");
    qz::ChainIfFailed(service->Start(), service, ctx, u"Starting Property Manager");
    qz::ComPtr<IQZDiagnostics> diagnostics;
    hr = GetControllingUnknown()->QueryInterface(&diagnostics);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDiagnostics Pointer").Param(u"IID", IID_IQZDiagnostics).Throw();
    qz::ChainIfFailed(diagnostics->AddObject(u"Property Manager", service.Get()), diagnostics, ctx,
                      u"Adding Service to Diagnostics");
    m_pPropertyManagerService = service;
    qz::ErrorItem(ctx, qz::kMsgServiceStarted, S_OK, u"", 2).Param(u"Service", u"Property Manager").Log();
  });
}

HRESULT CoQZGlowpinAgent::LoadGeneralDataFromDB() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"LoadGeneralDataFromDB");
  std::optional<std::u16string> nt_password, sql_password;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    IQZPropertyManager* p = m_pPropertyManager.Get();
    if (!p) qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"m_pPropertyManager").Throw();
    auto per_day = LongProperty(ctx, p, u"gpn_dialups_per_day", u"Getting Dial Ups Per Day from the Property Manager");
    if (per_day) {
      bool corrected = false;
      per_day = CorrectDialupsPerDay(*per_day, &corrected);
      if (corrected)
        Information(ctx, kMsgGeneralInformation, u"General Information",
                    {{u"Info:", u"Number of Dialups Per Day from db invalid: Defaulted to 2"}});
    }
    auto offset = LongProperty(ctx, p, u"gpn_dialup_offset", u"Getting Dialup Offset from the Property Manager");
    auto retries = LongProperty(ctx, p, u"gpn_dialup_retries", u"Getting Dialup Retries from the Property Manager");
    auto allowance = LongProperty(ctx, p, u"gpn_dialup_daily_allowance", u"Getting Dialup Daily Allowance from the Property Manager");
    auto path = TextProperty(ctx, p, u"gpn_backhaul_local_path", u"Getting Backhaul Local Path from the Property Manager");
    auto nt_user = TextProperty(ctx, p, u"gpn_glowpin_nt_user", u"Getting Glowpin NT User from the Property Manager");
    nt_password = TextProperty(ctx, p, u"gpn_glowpin_nt_password", u"Getting Glowpin NT Password from the Property Manager");
    auto sql_user = TextProperty(ctx, p, u"gpn_SQL_local_UID", u"Getting Glowpin SQL user ID from the Property Manager");
    sql_password = TextProperty(ctx, p, u"gpn_SQL_local_PWD", u"Getting Glowpin SQL Password from the Property Manager");
    auto machine = TextProperty(ctx, p, u"machine_name", u"Getting Machine Name from the Property Manager");
    {
      // The machine name heads every file name: only a plain name is taken.
      std::u16string name = machine.value_or(u"");
      if (!name.empty() && !IsValidMachineName(name)) {
        qz::ErrorItem(ctx, kMsgBadActionRow, S_OK, u"Glowpin", qz::kCategoryStatus)
            .Param(u"Value", name)
            .Param(u"Column", u"machine_name")
            .Param(u"Table", u"properties")
            .Log();
        name.clear();
      }
      machine_name_from_db_ = name.empty() ? u"Unknown" : name;
    }

    qz::ScopedRegKey key;
    const LONG rc = key.Create(HKEY_LOCAL_MACHINE, m_wsRegistryKey.c_str(), KEY_READ | KEY_WRITE);
    CheckKeyOpened(ctx, rc, u"Open GlowpinAgent Key", m_wsRegistryKey);
    WriteDWORDToReg(ctx, key.Get(), retries, u"Retries", m_wsRegistryKey);
    WriteDWORDToReg(ctx, key.Get(), per_day, u"Dialups Per Day", m_wsRegistryKey);
    if (offset) offset = DatabaseDialupOffset(*offset);
    WriteDWORDToReg(ctx, key.Get(), offset, u"Dialup Offset", m_wsRegistryKey);
    if (allowance) allowance = DatabaseDailyAllowance(*allowance);
    WriteDWORDToReg(ctx, key.Get(), allowance, u"Dialup Daily Allowance", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), path, u"Backhaul Local Path", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), nt_user, u"Glowpin NT User", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), nt_password, u"Glowpin NT Password", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), sql_user, u"SQL Local UID", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), sql_password, u"SQL Local PWD", m_wsRegistryKey);
  });
  WipeOptional(nt_password);
  WipeOptional(sql_password);
  return hr;
}

std::vector<std::u16string> CoQZGlowpinAgent::RegistryConnections(const CQZMethodContext& ctx) {
  std::vector<std::u16string> names;
  const std::u16string path = m_wsRegistryKey + u"\\Connections";
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return names;
  for (DWORD index = 0; index < 100; ++index) {
    char16_t buffer[kKeyNameChars];
    DWORD chars = kKeyNameChars;
    const LONG rc = RegEnumKeyExW(key.Get(), index, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Enum Connections")
          .Param(u"KEY", path)
          .Throw();
    }
    const std::u16string sub = path + u"\\" + std::u16string(buffer, chars);
    qz::ScopedRegKey connection;
    if (connection.OpenForRead(HKEY_LOCAL_MACHINE, sub.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Connections Key").Param(u"KEY", sub).Throw();
    }
    std::u16string name;
    const HRESULT hr = QueryStringFromRegistry(CLSID_QZGlowpinAgent, connection.Get(), sub.c_str(), u"Name", &name);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, ctx, u"QueryStringFromRegistry");
      continue;
    }
    names.push_back(name);
  }
  return names;
}

HRESULT CoQZGlowpinAgent::PersistConnDataFromDBtoReg(IQZTelePrompter*, LONG, const std::u16string& name) {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"PersistConnDataFromDBtoReg");
  std::optional<std::u16string> password;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    IQZPropertyManager* p = m_pPropertyManager.Get();
    const std::u16string stem = u"gpn_" + SwapCharacters(name, u' ', u'_');
    auto clsid = TextProperty(ctx, p, stem + u"_CLSID", u"Getting connection CLSID name from the Property Manager");
    auto phone = TextProperty(ctx, p, stem + u"_phone_num", u"Getting connection phone number from the Property Manager");
    auto user = TextProperty(ctx, p, stem + u"_username", u"Getting connection username from the Property Manager");
    password = TextProperty(ctx, p, stem + u"_password", u"Getting connection password from the Property Manager");
    auto domain = TextProperty(ctx, p, stem + u"_domain", u"Getting connection domain from the Property Manager");
    auto cost = TextProperty(ctx, p, stem + u"_cost", u"Getting connection cost from the Property Manager");
    auto interval = LongProperty(ctx, p, stem + u"_interval", u"Getting connection interval from the Property Manager");
    auto sequence = LongProperty(ctx, p, stem + u"_dial_seq", u"Getting connection dialing sequence from the Property Manager");
    auto dns1 = LongProperty(ctx, p, stem + u"_prim_dns", u"Getting connection primary dns from the Property Manager");
    auto dns2 = LongProperty(ctx, p, stem + u"_sec_dns", u"Getting connection secondary dns from the Property Manager");
    auto wins1 = LongProperty(ctx, p, stem + u"_prim_wins", u"Getting connection primary wins from the Property Manager");
    auto wins2 = LongProperty(ctx, p, stem + u"_sec_wins", u"Getting connection secondary wins from the Property Manager");
    auto script = TextProperty(ctx, p, stem + u"_script", u"Getting connection script from the Property Manager");
    auto destination = TextProperty(ctx, p, stem + u"_dest_path", u"Getting connection destination path from the Property Manager");

    const std::u16string path = m_wsRegistryKey + u"\\Connections\\" + name;
    qz::ScopedRegKey key;
    const LONG rc = key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE);
    CheckKeyOpened(ctx, rc, u"Open Services Key", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), clsid, u"CLSID", path);
    WriteStrToReg(ctx, key.Get(), name, u"Name", path);
    WriteStrToReg(ctx, key.Get(), phone, u"Phone Number", path);
    WriteStrToReg(ctx, key.Get(), user, u"User Name", path);
    WriteStrToReg(ctx, key.Get(), password, u"Password", path);
    WriteStrToReg(ctx, key.Get(), domain, u"Domain", path);
    WriteStrToReg(ctx, key.Get(), cost, u"Cost", path);
    WriteStrToReg(ctx, key.Get(), script, u"Script", path);
    WriteStrToReg(ctx, key.Get(), destination, u"Destination Path", path);
    WriteDWORDToReg(ctx, key.Get(), interval, u"Interval", path);
    WriteDWORDToReg(ctx, key.Get(), sequence, u"Dial Sequence", path);
    WriteDWORDToReg(ctx, key.Get(), dns1, u"Primary DNS", path);
    WriteDWORDToReg(ctx, key.Get(), dns2, u"Secondary DNS", path);
    WriteDWORDToReg(ctx, key.Get(), wins1, u"Primary WINS", path);
    WriteDWORDToReg(ctx, key.Get(), wins2, u"Secondary WINS", path);
  });
  WipeOptional(password);
  return hr;
}

HRESULT CoQZGlowpinAgent::DeleteConnectionFromReg(const std::u16string& name) {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"DeleteConnectionFromReg");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    const std::u16string path = m_wsRegistryKey + u"\\Connections";
    qz::ScopedRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE | DELETE);
    CheckKeyOpened(ctx, rc, u"Open Connections Key", path);
    for (DWORD index = 0; index < 100; ++index) {
      char16_t buffer[kKeyNameChars];
      DWORD chars = kKeyNameChars;
      rc = RegEnumKeyExW(key.Get(), index, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;
      const std::u16string sub_name(buffer, chars);
      const std::u16string sub = path + u"\\" + sub_name;
      qz::ScopedRegKey connection;
      if (connection.OpenForRead(HKEY_LOCAL_MACHINE, sub.c_str()) != ERROR_SUCCESS) continue;
      std::u16string found;
      if (FAILED(QueryStringFromRegistry(CLSID_QZGlowpinAgent, connection.Get(), sub.c_str(), u"Name", &found))) {
        qz::DiscardErrorInfo();
        continue;
      }
      if (found != name) continue;
      connection.Close();
      rc = RegDeleteTreeW(key.Get(), sub_name.c_str());
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgRegistryWrite, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Delete Connection Key")
            .Param(u"KEY", sub)
            .Throw();
      }
      return S_OK;
    }
    return S_FALSE;
  });
}

HRESULT CoQZGlowpinAgent::LoadDefaultConnTypeToReg() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"LoadDefaultConnTypeToReg");
  std::optional<std::u16string> password;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // The installation's own settings of the default line; none is built into the program.
    std::optional<std::u16string> phone, user, domain, host;
    {
      const std::u16string source = m_wsRegistryKey + u"\\Default Connection";
      qz::ScopedRegKey key;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, source.c_str()) == ERROR_SUCCESS) {
        auto read = [&](const char16_t* value, std::optional<std::u16string>* out) {
          std::u16string text;
          if (qz::RegReadString(key.Get(), value, &text) == ERROR_SUCCESS && !text.empty()) *out = std::move(text);
        };
        read(u"Phone Number", &phone);
        read(u"User Name", &user);
        read(u"Password", &password);
        read(u"Domain", &domain);
        read(u"Upload Host", &host);
      }
    }
    const std::u16string name = u"OVN Modem Bank";
    const std::u16string path = m_wsRegistryKey + u"\\Connections\\" + name;
    qz::ScopedRegKey key;
    const LONG rc = key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE);
    CheckKeyOpened(ctx, rc, u"Open Services Key", m_wsRegistryKey);
    WriteStrToReg(ctx, key.Get(), u"{DABCC002-1998-11D1-B9E5-00805FCD9693}", u"CLSID", path);
    WriteStrToReg(ctx, key.Get(), name, u"Name", path);
    WriteStrToReg(ctx, key.Get(), phone, u"Phone Number", path);
    WriteStrToReg(ctx, key.Get(), user, u"User Name", path);
    WriteStrToReg(ctx, key.Get(), password, u"Password", path);
    WriteStrToReg(ctx, key.Get(), domain, u"Domain", path);
    WriteStrToReg(ctx, key.Get(), u"0.0043", u"Cost", path);
    WriteStrToReg(ctx, key.Get(), u"N/A", u"Script", path);
    if (host) WriteStrToReg(ctx, key.Get(), u"\\\\" + *host + u"\\backhaul", u"Destination Path", path);
    WriteDWORDToReg(ctx, key.Get(), 6, u"Interval", path);
    // The manager dials only connections with a sequence number: the default line is the first.
    WriteDWORDToReg(ctx, key.Get(), 0, u"Dial Sequence", path);
    for (const char16_t* value : {u"Primary DNS", u"Secondary DNS", u"Primary WINS", u"Secondary WINS"})
      WriteDWORDToReg(ctx, key.Get(), 0, value, path);
  });
  WipeOptional(password);
  return hr;
}

qz::ComPtr<IQZTelePrompter> CoQZGlowpinAgent::LoadProcedureTable(const CQZMethodContext& ctx,
                                                                 const std::u16string& dsn, const char16_t* call,
                                                                 IUnknown** connection, LONG* cookie,
                                                                 _Connection** ado, LONG* rows) {
  qz::ChainIfFailed(m_pConnectionPool->RequestConnection(dsn.c_str(), u"", u"", connection, cookie),
                    m_pConnectionPool, ctx, u"RequestConnection");
  HRESULT qi = (*connection)->QueryInterface(ado);
  if (FAILED(qi)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, qi, u"QI ADO").Throw();
  qz::ComPtr<IQZTelePrompter> table;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate CLSID_QZTelePrompter Object");
  qz::ChainIfFailed(table->Create(), table, ctx, u"Create on TelePrompter");
  qz::ChainIfFailed(table->LoadDBWithConn(*ado, call), table, ctx, u"Loading data into TelePrompter");
  qz::ChainIfFailed(table->GetRowCount(rows), table, ctx, u"Getting row count from TelePrompter");
  return table;
}

HRESULT CoQZGlowpinAgent::LoadDatabaseSettings() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"LoadDatabaseSettings");
  LONG cookie = 0;
  qz::ComPtr<IUnknown> connection;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(LoadGeneralDataFromDB(), ctx, u"LoadGeneralDataFromDB");
    const Settings settings = CurrentSettings();
    qz::ComPtr<_Connection> ado;
    LONG rows = 0;
    qz::ComPtr<IQZTelePrompter> table = LoadProcedureTable(ctx, settings.dsn, u"EXEC usp_backhaul_get_connection_types",
                                                           &connection, &cookie, &ado, &rows);
    std::vector<std::u16string> database;
    for (LONG row = 0; row < rows; ++row) {
      qz::Bstr type;
      const HRESULT got = table->GetBSTRValue(u"glowpin_connection_type", row, type.GetAddress());
      if (FAILED(got)) {
        qz::LogIfFailed(got, table, ctx, u"Getting connection info from TelePrompter");
        continue;
      }
      const std::u16string name = type.ToU16();
      // The name becomes a registry sub-key: nothing that could name another key or a broken one.
      if (!IsValidConnectionName(name)) {
        qz::ErrorItem(ctx, kMsgBadActionRow, S_OK, u"Glowpin")
            .Param(u"Value", name)
            .Param(u"Column", u"glowpin_connection_type")
            .Param(u"Table", u"backhaul_connection_type")
            .Log();
        continue;
      }
      database.push_back(name);
    }
    if (database.empty()) qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"LoadRegAndDBLists").Throw();
    std::u16string report;
    const auto steps = ReconcileConnections(RegistryConnections(ctx), database, &report);
    for (const auto& step : steps) {
      if (step.kind == ConnectionStep::Kind::kPersist) {
        qz::LogIfFailed(PersistConnDataFromDBtoReg(table.Get(), 0, step.name), ctx, u"PersistConnDataFromDBtoReg");
      } else {
        qz::LogIfFailed(DeleteConnectionFromReg(step.name), ctx, u"DeleteConnectionFromReg");
      }
    }
    if (RegistryConnections(ctx).empty()) {
      Information(ctx, kMsgDefaultConnection, u"", {{u"Info", u"Loading default connection"}}, S_OK, qz::kCategoryStatus);
      qz::LogIfFailed(LoadDefaultConnTypeToReg(), ctx, u"LoadDefaultConnTypeToReg");
    }
    Information(ctx, kMsgGeneralInformation, u"General Information", {{u"Info:", report}});
    connection = nullptr;
    const LONG given = cookie;
    cookie = 0;
    qz::LogIfFailed(m_pConnectionPool->ReleaseConnection(given), m_pConnectionPool, ctx, u"ReleaseConnection");
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    // A database that cannot be read still leaves the default connection for the manager.
    // The listing may be what failed: in its own frame here, its failure logged, and then the default is used.
    std::vector<std::u16string> listed;
    const HRESULT listing = qz::FunctionFrame(ctx, [&] { listed = RegistryConnections(ctx); });
    if (FAILED(listing)) qz::LogIfFailed(listing, ctx, u"Enum Connections");
    if (listed.empty()) qz::LogIfFailed(LoadDefaultConnTypeToReg(), ctx, u"LoadDefaultConnTypeToReg");
    connection = nullptr;
    if (cookie) qz::LogIfFailed(m_pConnectionPool->ReleaseConnection(cookie), m_pConnectionPool, ctx, u"ReleaseConnection");
  }
  return hr;
}

HRESULT CoQZGlowpinAgent::LoadRegistrySettings() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"LoadRegistrySettings");
  auto fresh = std::make_shared<Settings>();
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    Settings& s = *fresh;
    const std::u16string& path = m_wsRegistryKey;
    qz::ScopedRegKey key;
    const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    CheckKeyOpened(ctx, rc, u"Open Services Key", path);
    auto text = [&](const char16_t* value, std::u16string* out, std::u16string_view label) {
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZGlowpinAgent, key.Get(), path.c_str(), value, out), ctx, label);
    };
    auto number = [&](const char16_t* value, DWORD* out, std::u16string_view label) {
      qz::ChainIfFailed(QueryDWORDFromRegistry(CLSID_QZGlowpinAgent, key.Get(), path.c_str(), value, out), ctx, label);
    };
    text(u"Backhaul Local Path", &s.pathname, u"Backhaul Path");
    qz::CheckParameter(ctx, !s.pathname.empty(), u"m_wsPathname.size() < 1");
    if (s.pathname.back() != u'\\') s.pathname += u'\\';
    {
      std::string mapped;
      const HRESULT mapped_hr = qz::MapPath(std::u16string_view(s.pathname).substr(0, s.pathname.size() - 1), &mapped);
      if (FAILED(mapped_hr)) {
        qz::ErrorItem(ctx, qz::kMsgCheckingParameter, mapped_hr, u"Backhaul Path").Param(u"PARAM", s.pathname).Throw();
      }
      while (mapped.size() > 1 && mapped.back() == '/') mapped.pop_back();
      s.directory = mapped;
    }
    number(u"Connection Check Interval", &s.connection_check_interval, u"Connection Check Interval");
    // Offset and allowance are read before either is stored, so a failed read leaves both as they were.
    DWORD offset_minutes = 0, allowance = 0;
    number(u"Dialup Offset", &offset_minutes, u"Dialup Offset");
    number(u"Dialup Daily Allowance", &allowance, u"Allowance");
    bool corrected = false;
    s.dialup_offset_ms = DialupOffsetMs(offset_minutes, &corrected);
    if (corrected) {
      Information(ctx, kMsgGeneralInformation, u"General Information",
                  {{u"Info:", u"Dialup Offset from registry of a day or more: Defaulted to 0"}});
    }
    s.daily_allowance = static_cast<LONG>(allowance);
    number(u"Dialups Per Day", &s.dialups_per_day, u"Dialups Per Day");
    s.dialups_per_day = CorrectDialupsPerDay(s.dialups_per_day, &corrected);
    if (corrected) {
      Information(ctx, kMsgGeneralInformation, u"General Information",
                  {{u"Info:", u"Number of Dialups Per Day from registry invalid: Defaulted to 2"}});
    }
    number(u"Retries", &s.retries, u"Retries");
    text(u"Local Glowpin DSN", &s.dsn, u"DSN");
    text(u"SQL Local PWD", &s.sql_password, u"SQL PWD");
    text(u"SQL Local UID", &s.sql_user, u"SQL UID");
    text(u"Glowpin NT User", &s.nt_user, u"NT User");
    text(u"Glowpin NT Password", &s.nt_password, u"NT Password");
    DWORD days = 0;
    number(u"Days to delete by", &days, u"Days to delete by");
    s.days_to_delete_by = static_cast<LONG>(days);
    s.machine_name = machine_name_from_db_.empty() ? u"Unknown" : machine_name_from_db_;
  });
  if (SUCCEEDED(hr)) {
    std::lock_guard lock(settings_lock_);
    settings_ = fresh;
  }
  return hr;
}
