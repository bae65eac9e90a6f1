// The local media assistant's text store (see qzlocalmediaassistant/textstore.h).
#include "qzlocalmediaassistant/textstore.h"

#include "ado/ado.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace qz::lma {
namespace {

// Loads the assistant's display texts from a database and answers lookups from memory. Initialize
// must come first: it opens the connection and fills the list of languages that the two selecting
// methods check against. Both go through ChangeLanguage, which loads all texts of one language at
// once, and GetText then reads from that map without touching the database. The chosen language id
// is kept in the registry between runs.
constexpr char16_t kAssistantKey[] = u"SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid";

bool ReadValue(_Recordset* rows, const char16_t* column, qz::Variant* value) {
  qz::ComPtr<Fields> fields;
  qz::ComPtr<Field> field;
  return SUCCEEDED(rows->get_Fields(&fields)) && SUCCEEDED(fields->get_Item(qz::Variant(column), &field)) &&
         SUCCEEDED(field->get_Value(value));
}

// Accepts 32-bit and 64-bit integers, since the type of an id column depends on the database
// provider. For other types it returns false, and ReadPairs skips the row.
bool AsLong(const VARIANT& v, long* out) {
  if (V_VT(&v) == VT_I4) *out = v.lVal;
  else if (V_VT(&v) == VT_I8) *out = static_cast<long>(v.llVal);
  else return false;
  return true;
}

// Each row of a result as (id, text): rows whose text is null are skipped, an id seen before keeps its
// first text.
HRESULT ReadPairs(_Recordset* rows, const char16_t* id_column, const char16_t* text_column,
                  std::map<long, std::string>* out) {
  for (;;) {
    VARIANT_BOOL eof = VARIANT_TRUE;
    if (FAILED(rows->get_EOF(&eof))) return E_FAIL;
    if (eof) return S_OK;
    qz::Variant text, id;
    long key = 0;
    // The text is read and checked before the id, so a null text drops the row without looking
    // further. A row skipped here is no error; only a failing get_EOF or MoveNext makes the whole
    // read fail.
    if (ReadValue(rows, text_column, &text) && V_VT(&text) == VT_BSTR && ReadValue(rows, id_column, &id) &&
        AsLong(id, &key) && !out->count(key)) {
      (*out)[key] = qz::ToUtf8(text.bstrVal ? std::u16string(text.bstrVal) : std::u16string());
    }
    if (FAILED(rows->MoveNext())) return E_FAIL;
  }
}

}  // namespace

struct CTextStore::Connection {
  qz::ComPtr<_Connection> ado;
};

CTextStore::CTextStore() = default;
// Defined here, where Connection is a complete type, because destroying the pointer to it needs
// the full definition.
CTextStore::~CTextStore() = default;

// Reads the login, opens the connection and loads the languages, stopping with an error text at
// the first failure. No language is selected yet, so GetText finds nothing until one of the
// selecting methods has succeeded.
HRESULT CTextStore::Initialize(std::string* error) {
  {
    qz::ScopedRegKey key;
    std::u16string dsn, user, password;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kAssistantKey) != ERROR_SUCCESS ||
        qz::RegReadString(key.Get(), u"InternationalDSN", &dsn) != ERROR_SUCCESS) {
      *error = "GetDatabaseInfo failed: no InternationalDSN under HKLM\\" + qz::ToUtf8(kAssistantKey);
      return E_FAIL;
    }
    if (dsn.size() > 127) {
      *error = "GetDatabaseInfo failed: the InternationalDSN under HKLM\\" + qz::ToUtf8(kAssistantKey) +
               " is longer than 127 characters";
      return E_FAIL;
    }
    // The results are not checked: only the DSN is required.
    qz::RegReadString(key.Get(), u"InternationalUserID", &user);
    qz::RegReadString(key.Get(), u"InternationalPassword", &password);
    login_.dsn = dsn;
    login_.user = user;
    login_.password = password;
    // Wipes this local copy of the password before its memory is released; the volatile pointer
    // keeps the compiler from dropping the writes. The copy in login_ is still needed for Open
    // below.
    volatile char16_t* p = password.data();
    for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
  }
  connection_ = std::make_unique<Connection>();
  if (FAILED(qz::CreateInstance(CLSID_Connection, &connection_->ado, CLSCTX_INPROC_SERVER))) {
    *error = "Unable to create an ADOConnection";
    return E_FAIL;
  }
  HRESULT hr = connection_->ado->Open(qz::Bstr(login_.dsn.c_str()), qz::Bstr(login_.user.c_str()),
                                      qz::Bstr(login_.password.c_str()), -1);
  if (FAILED(hr)) {
    *error = OpenFailureText(login_.dsn);
    return hr;
  }
  qz::ComPtr<_Recordset> rows;
  hr = connection_->ado->Execute(qz::Bstr(u"select language_id, language from lma_local_assistant_languages"),
                                 nullptr, adCmdText, &rows);
  if (FAILED(hr) || FAILED(ReadPairs(rows.Get(), u"language_id", u"language", &languages_))) {
    *error = "Unable to read the assistant's languages";
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT CTextStore::ChangeLanguage(long language_id, std::string* error) {
  if (!connection_ || !connection_->ado) {
    *error = "The text store has no connection";
    return E_FAIL;
  }
  qz::ComPtr<_Command> command;
  // Each step runs only if the one before succeeded, so hr keeps the first failure for the return
  // value.
  HRESULT hr = qz::CreateInstance(CLSID_Command, &command, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = command->putref_ActiveConnection(connection_->ado.Get());
  if (SUCCEEDED(hr)) hr = command->put_CommandText(qz::Bstr(u"usp_lma_language_text"));
  qz::ComPtr<_Parameter> parameter;
  if (SUCCEEDED(hr))
    hr = command->CreateParameter(qz::Bstr(u"@language_id"), adInteger, adParamInput, -1,
                                  qz::Variant(static_cast<int32_t>(language_id)), &parameter);
  qz::ComPtr<Parameters> parameters;
  if (SUCCEEDED(hr)) hr = command->get_Parameters(&parameters);
  if (SUCCEEDED(hr)) hr = parameters->Append(parameter.Get());
  qz::ComPtr<_Recordset> rows;
  if (SUCCEEDED(hr)) hr = command->Execute(nullptr, nullptr, adCmdStoredProc, &rows);
  std::map<long, std::string> texts;
  if (FAILED(hr) || !rows || FAILED(ReadPairs(rows.Get(), u"expression_id", u"string", &texts))) {
    *error = "Unable to load the texts of language " + std::to_string(language_id);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The new texts were collected in a local map and replace the old ones only now. If loading
  // fails, the former language stays in use with its id.
  texts_ = std::move(texts);
  current_ = language_id;
  return S_OK;
}

// Uses the stored language if the database lists it, otherwise the one named kFallbackLanguage.
// The registry is only read here, so falling back does not change the stored id.
HRESULT CTextStore::SelectStartLanguage(std::string* error) {
  qz::ScopedRegKey key;
  DWORD stored = 0;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kAssistantKey) != ERROR_SUCCESS ||
      qz::RegReadDword(key.Get(), u"LanguageId", &stored) != ERROR_SUCCESS) {
    *error = "Unable to set the value for the language Id in the registry";
    return E_FAIL;
  }
  // The registry holds an unsigned 32-bit value. Going through int32_t restores a negative id:
  // 0xFFFFFFFF becomes -1 and not 4294967295, matching the ids read from the database.
  const long wanted = static_cast<long>(static_cast<int32_t>(stored));
  if (languages_.count(wanted)) return ChangeLanguage(wanted, error);
  for (const auto& [id, name] : languages_) {
    if (name == kFallbackLanguage) return ChangeLanguage(id, error);
  }
  *error = "Internal error. Unable to select to the default language English (American)";
  return E_FAIL;
}

// Refuses an id the database does not list before anything is written. The id is stored before its
// texts are loaded, so when only the load fails, the current texts stay but the next start will
// try the new language.
HRESULT CTextStore::SelectLanguage(long language_id, std::string* error) {
  if (!languages_.count(language_id)) {
    *error = "Unknown language " + std::to_string(language_id);
    return E_INVALIDARG;
  }
  qz::ScopedRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kAssistantKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
      qz::RegWriteDword(key.Get(), u"LanguageId", static_cast<DWORD>(language_id)) != ERROR_SUCCESS) {
    *error = "Unable to set registry value to store the language id.";
    return E_FAIL;
  }
  return ChangeLanguage(language_id, error);
}

// Closes the connection if there is one; without one it succeeds and does nothing. The loaded
// texts stay available.
HRESULT CTextStore::Destroy(std::string* error) {
  if (connection_ && connection_->ado && FAILED(connection_->ado->Close())) {
    *error = "pIADOConnection->Close failed";
    return E_FAIL;
  }
  return S_OK;
}

// An unknown id gives S_FALSE and leaves the caller's text alone. S_FALSE passes SUCCEEDED, so
// callers have to compare with S_OK.
HRESULT CTextStore::GetText(long expression_id, std::string* text) {
  auto it = texts_.find(expression_id);
  if (it == texts_.end()) return S_FALSE;
  *text = it->second;
  return S_OK;
}

}  // namespace qz::lma
