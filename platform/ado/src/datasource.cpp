// Resolution of connection strings and data source names.
#include "ado/datasource.h"

#include "base/asciicase.h"
#include "base/connectionstring.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "tsqllexer.h"

#include <string.h>

#include <optional>
#include <vector>

namespace qz::ado {
namespace {

// Turns a connection string or a bare data source name into a DataSource, which tells what kind of
// session to open and with what. ResolveDataSource splits the text into pairs, settles the user
// and password, then tries a provider, a named driver and last a data source name looked up in the
// registry; the first that fits decides. The ODBC branch and WithoutPassword build strings again
// from the pairs, with OdbcValue bracing the values that need it.
struct Pair {
  std::u16string key;  // as written, trimmed
  std::u16string value;
};

// Strips spaces and tabs only; a text of nothing else becomes empty.
std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return std::u16string(s.substr(b, e - b));
}

// Splits "k=v;k={v;with;semicolons};k=\"v\"" into pairs (base/connectionstring.h): a part without '=' or without
// a name carries nothing. Returns nullopt for a string without any '='.
std::optional<std::vector<Pair>> SplitPairs(std::u16string_view s) {
  // Tells a bare data source name from a list of pairs: on nullopt, ResolveDataSource takes the
  // whole text as the name.
  if (s.find(u'=') == std::u16string_view::npos) return std::nullopt;
  std::vector<Pair> pairs;
  for (const ConnectionAttribute& a : SplitConnectionString(s)) {
    if (a.assigned && !a.name.empty()) pairs.push_back({std::u16string(a.name), ConnectionAttributeValue(a)});
  }
  return pairs;
}

bool IsKey(const Pair& p, std::initializer_list<std::u16string_view> names) {
  for (auto n : names)
    if (qz::EqualsIgnoringAsciiCase(p.key, n)) return true;
  return false;
}

// The result points into pairs and is valid only while the vector is unchanged. Names in one call
// are aliases of equal rank: with "UID=a;User ID=b" the user is b, the later pair.
const std::u16string* Find(const std::vector<Pair>& pairs, std::initializer_list<std::u16string_view> names) {
  const std::u16string* found = nullptr;
  for (const auto& p : pairs)
    if (IsKey(p, names)) found = &p.value;  // the last one wins, as in ODBC
  return found;
}

// A value as ODBC reads it back: braced when it holds characters that would end or open a value.
std::u16string OdbcValue(std::u16string_view v) {
  // An empty value is not plain either and is written as {}.
  bool plain = !v.empty() && v.front() != u' ' && v.back() != u' ';
  for (char16_t c : v)
    if (c == u';' || c == u'{' || c == u'}' || c == u'=') plain = false;
  if (plain) return std::u16string(v);
  std::u16string out = u"{";
  for (char16_t c : v) {
    out += c;
    // A closing brace inside is doubled so that it does not end the value: a}b becomes {a}}b}.
    if (c == u'}') out += u'}';
  }
  return out + u"}";
}

[[noreturn]] void NotFound(const std::u16string& what) {
  throw DbError(E_FAIL, what, u"IM002", 0, kOdbcSource);
}

// Null means that no value was given, and the key is then left out; an empty value in the string
// is still written, as {}.
void AppendCredentials(std::u16string& s, const std::u16string* uid, const std::u16string* pwd) {
  if (uid) s += u";UID=" + OdbcValue(*uid);
  if (pwd) s += u";PWD=" + OdbcValue(*pwd);
}

}  // namespace

DataSource ResolveDataSource(std::u16string_view connectionString, const char16_t* user, const char16_t* password) {
  const std::u16string text = Trim(connectionString);
  auto pairs = SplitPairs(text);

  // These outlive the pointers below, which may refer to them or into pairs.
  std::u16string userText, passwordText;
  const std::u16string* uid = nullptr;
  const std::u16string* pwd = nullptr;
  if (pairs) {
    uid = Find(*pairs, {u"UID", u"User ID", u"User"});
    pwd = Find(*pairs, {u"PWD", u"Password"});
  }
  // A user or password passed as an argument outranks the one in the string; null or empty leaves
  // the string's value in force.
  if (user && *user) uid = &(userText = user);
  if (password && *password) pwd = &(passwordText = password);

  DataSource ds;
  std::u16string dsn;
  if (pairs) {
    // The database servers' own providers (ODBC's and SQL Server's) are served through ODBC, as without the
    // key; any other names a provider of its own.
    const std::u16string* provider = Find(*pairs, {u"Provider"});
    bool serverProvider = false;
    if (provider) {
      const std::u16string name = provider->substr(0, provider->find(u'.'));  // "SQLOLEDB.1"
      for (std::u16string_view p : {u"MSDASQL", u"SQLOLEDB", u"SQLNCLI", u"SQLNCLI10", u"SQLNCLI11", u"MSOLEDBSQL"})
        serverProvider = serverProvider || qz::EqualsIgnoringAsciiCase(name, p);
    }
    // A Driver key outranks any provider, and an empty Provider counts as none.
    if (provider && !provider->empty() && !serverProvider && !Find(*pairs, {u"Driver"})) {
      ds.kind = DataSource::Kind::kProvider;
      ds.providerProgId = *provider;
      ds.name = *provider;
      return ds;
    }
    if (const std::u16string* driver = Find(*pairs, {u"Driver"})) {
      ds.name = *driver;
      if (qz::EqualsIgnoringAsciiCase(*driver, kSqliteDriverName)) {
        const std::u16string* db = Find(*pairs, {u"Database", u"DBQ", u"Data Source"});
        if (!db || db->empty())
          NotFound(u"The connection string names the " + std::u16string(kSqliteDriverName) + u" driver but no Database.");
        ds.kind = DataSource::Kind::kSqlite;
        ds.databaseFile = ToUtf8(*db);
        return ds;
      }
      ds.kind = DataSource::Kind::kOdbc;
      for (const auto& p : *pairs) {
        // Credentials are left out here and added once by AppendCredentials, so an overridden one
        // does not stay behind: "Driver=X;UID=a;Server=s" with the user b gives
        // "Driver=X;Server=s;UID=b". Provider is not passed on to ODBC.
        if (IsKey(p, {u"UID", u"User ID", u"User", u"PWD", u"Password", u"Provider"})) continue;
        if (!ds.odbcConnectionString.empty()) ds.odbcConnectionString += u';';
        ds.odbcConnectionString += p.key + u"=" + OdbcValue(p.value);
      }
      AppendCredentials(ds.odbcConnectionString, uid, pwd);
      return ds;
    }
    // With neither key present dsn stays empty and the check below reports it.
    if (const std::u16string* d = Find(*pairs, {u"DSN", u"Data Source"})) dsn = *d;
  } else {
    dsn = text;
  }

  if (dsn.empty()) NotFound(u"Data source name not found and no default driver specified.");
  // The name becomes part of a registry path and of an ODBC string below; a backslash, for one,
  // would lead to a different key.
  for (char16_t c : dsn)
    if (c == u'\\' || c == u'[' || c == u']' || c == u'{' || c == u'}' || c == u',' || c == u';' || c == u'?' ||
        c == u'*' || c == u'=' || c == u'!' || c < 0x20)
      NotFound(u"'" + dsn + u"' is not a valid data source name.");
  ds.name = dsn;

  ScopedRegKey key;
  const std::u16string path = u"SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
  // Only a name registered with the SQLite driver is settled here. A missing key or another driver
  // is no error: the name goes on to ODBC, which does its own lookup.
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS) {
    std::u16string driver, database;
    const LONG driverRead = RegReadString(key.Get(), u"Driver", &driver);
    const LONG databaseRead = RegReadString(key.Get(), u"Database", &database);
    key.Close();
    if (driverRead == ERROR_SUCCESS && qz::EqualsIgnoringAsciiCase(driver, kSqliteDriverName)) {
      if (databaseRead != ERROR_SUCCESS || database.empty())
        NotFound(u"The data source '" + dsn + u"' names the " + std::u16string(kSqliteDriverName) +
                 u" driver but has no Database value.");
      ds.kind = DataSource::Kind::kSqlite;
      ds.databaseFile = ToUtf8(database);
      return ds;
    }
  }
  ds.kind = DataSource::Kind::kOdbc;
  ds.odbcConnectionString = u"DSN=" + OdbcValue(dsn);
  AppendCredentials(ds.odbcConnectionString, uid, pwd);
  return ds;
}

void WipeSecret(std::u16string& text) {
  // explicit_bzero is used because a plain memset before clear() could be optimised away. It must
  // run before clear(), which sets the size to zero.
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

std::u16string WithoutPassword(std::u16string_view connectionString) {
  auto pairs = SplitPairs(connectionString);
  // A text without '=' has no pairs to filter and is returned unchanged.
  if (!pairs) return std::u16string(connectionString);
  std::u16string out;
  for (const auto& p : *pairs) {
    if (IsKey(p, {u"PWD", u"Password"})) continue;
    if (!out.empty()) out += u';';
    // Values are written anew, so the spelling may differ from the input: k="a;b" comes back as
    // k={a;b}. Parts that SplitPairs skipped are gone.
    out += p.key + u"=" + OdbcValue(p.value);
  }
  return out;
}

}  // namespace qz::ado
