// Class registration keys and the look-ups that read them (ProgID, CLSID, file extension). Each class is
// registered or unregistered in one store transaction, so a reader never sees half a class.
#include "base/utf.h"
#include "com/taskmem.h"
#include "guidtext.h"
#include "keyname.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"
#include "store.h"

#include <cstring>
#include <optional>

namespace qz {
namespace {

using reg::KeyRow;
using reg::Txn;

constexpr int kMaxCurVerHops = 8;  // CurVer chains longer than this (or cycles) are refused

// A ProgID names one key directly below HKEY_CLASSES_ROOT.
bool ValidProgId(std::u16string_view p) {
  return !p.empty() && p.size() <= QZ_REG_MAX_KEY_NAME && p.find(u'\\') == std::u16string_view::npos;
}

KeyRow Ensure(Txn& t, const KeyRow& parent, std::u16string_view name) {
  std::optional<KeyRow> c = t.Child(parent, name);
  return c ? *c : t.CreateChild(parent, name, {});
}

void SetText(Txn& t, const KeyRow& key, std::u16string_view name, std::u16string_view text) {
  std::vector<BYTE> b = StringBytes(text);
  t.SetValue(key, name, REG_SZ, b.data(), static_cast<DWORD>(b.size()));
}

// The default value of a key as text, when it is a terminated string.
std::optional<std::u16string> DefaultText(Txn& t, const KeyRow& key) {
  std::optional<reg::ValueRow> v = t.Value(key.id, u"");
  if (!v || v->origin != reg::Origin::kSite || (v->type != REG_SZ && v->type != REG_EXPAND_SZ) || v->data.size() < 2 || v->data.size() % 2) return std::nullopt;
  std::u16string s;
  for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
    if (c == 0) return i + 2 == v->data.size() ? std::optional(s) : std::nullopt;
    s.push_back(c);
  }
  return std::nullopt;
}

// Writes a ProgID key naming the class; `curVer` adds CurVer.
void WriteProgId(Txn& t, const KeyRow& hkcr, std::u16string_view progid, const std::u16string& clsid,
                 const char16_t* description, const char16_t* curVer) {
  KeyRow key = Ensure(t, hkcr, progid);
  if (description) SetText(t, key, u"", description);
  SetText(t, Ensure(t, key, u"CLSID"), u"", clsid);
  if (curVer) SetText(t, Ensure(t, key, u"CurVer"), u"", curVer);
}

// Removes a ProgID key only while it still names this class.
void RemoveProgId(Txn& t, const KeyRow& hkcr, std::u16string_view progid, const std::u16string& clsid) {
  std::optional<KeyRow> key = t.Child(hkcr, progid);
  if (!key) return;
  std::optional<KeyRow> c = t.Child(*key, u"CLSID");
  std::optional<std::u16string> named = c ? DefaultText(t, *c) : std::nullopt;
  GUID mine{}, theirs{};
  reg::ParseGuidText(clsid, &mine);
  if (named && reg::ParseGuidText(*named, &theirs) && theirs == mine) t.DeleteTree(*key, false);
}

// A file-name extension names one key directly below HKEY_CLASSES_ROOT and starts with its dot.
bool ValidExtension(const char16_t* ext) {
  return ext && ext[0] == u'.' && ext[1] != 0 && ValidProgId(ext);
}

// The ProgID an extension key of the class names.
const char16_t* ExtensionProgId(const ClassInfo& info) {
  return info.progid ? info.progid : info.version_independent_progid;
}

// Removes an extension key only while its default value still names the ProgID.
void RemoveExtension(Txn& t, const KeyRow& hkcr, std::u16string_view ext, std::u16string_view progid) {
  std::optional<KeyRow> key = t.Child(hkcr, ext);
  if (!key) return;
  std::optional<std::u16string> named = DefaultText(t, *key);
  if (named && *named == progid) t.DeleteTree(*key, false);
}

bool SameKeyName(std::u16string_view a, std::u16string_view b) { return reg::Fold(a) == reg::Fold(b); }

// Reads the default value of HKCR\<path> (a key path below HKEY_CLASSES_ROOT).
LONG ReadClassesDefault(const std::u16string& path, std::u16string* out) {
  ScopedRegKey key;
  LONG rc = key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_QUERY_VALUE);
  if (rc != ERROR_SUCCESS) return rc;
  return RegReadString(key.Get(), nullptr, out);
}

// The class a ProgID names: its CurVer's class when it has a CurVer that resolves (a version-independent
// ProgID names its current version), else its own CLSID key.
bool ClassOfProgId(const std::u16string& progid, int depth, CLSID* clsid) {
  if (!ValidProgId(progid)) return false;
  std::u16string next;
  if (depth < kMaxCurVerHops && ReadClassesDefault(progid + u"\\CurVer", &next) == ERROR_SUCCESS &&
      !SameKeyName(next, progid) && ClassOfProgId(next, depth + 1, clsid))
    return true;
  std::u16string text;
  return ReadClassesDefault(progid + u"\\CLSID", &text) == ERROR_SUCCESS && reg::ParseGuidText(text, clsid);
}

// The ProgIDs looked up by class (the registry's answer: the ProgID, or that it has none), kept while the
// store's change stamp holds (see StampedAnswers): a class registered anew shows at the next look-up, and a
// class named in every event-log record costs no store read while nothing changed.
struct ProgIdAnswer {
  LONG rc;
  std::u16string progid;
};

StampedAnswers<std::u16string, ProgIdAnswer>& KeptProgIds() {
  static auto* kept = new StampedAnswers<std::u16string, ProgIdAnswer>(1024);  // outlives every static destructor that may log
  return *kept;
}

// The default value of CLSID\<clsid>\ProgID, as ReadClassesDefault reads it: the answer kept when no write
// was committed to the store since it was read, else read now (and kept when it says what the store holds).
LONG ReadProgIdOf(const std::u16string& clsid, std::u16string* progid) {
  uint32_t stamp = 0;
  const bool keepable = RegistryChangeStamp(&stamp);
  if (keepable) {
    if (std::optional<ProgIdAnswer> kept = KeptProgIds().Find(stamp, clsid)) {
      *progid = kept->progid;
      return kept->rc;
    }
  }
  progid->clear();
  const LONG rc = ReadClassesDefault(u"CLSID\\" + clsid + u"\\ProgID", progid);
  if (keepable && RegistryAnswerSettled(rc))
    KeptProgIds().Keep(stamp, clsid, ProgIdAnswer{rc, rc == ERROR_SUCCESS ? *progid : std::u16string()});
  return rc;
}

}  // namespace

HRESULT RegisterClassKeys(const ClassInfo& info, std::u16string_view module_path) {
  const char16_t* progids[] = {info.progid, info.version_independent_progid};
  for (const char16_t* p : progids)
    if (p && !ValidProgId(p)) return E_INVALIDARG;
  if (module_path.empty()) return E_INVALIDARG;
  for (const char16_t* ext : info.file_extensions)
    if (!ValidExtension(ext) || !ExtensionProgId(info)) return E_INVALIDARG;
  const std::u16string clsid = reg::GuidText(info.clsid);
  DWORD rc = reg::Store::Instance().Write([&](Txn& t) -> DWORD {
    std::optional<KeyRow> hkcr = t.Root("HKEY_CLASSES_ROOT");
    if (!hkcr) return ERROR_BADDB;
    for (const CategoryInfo& cat : info.categories) {
      KeyRow key = Ensure(t, Ensure(t, *hkcr, u"Component Categories"), reg::GuidText(cat.catid));
      if (cat.description) SetText(t, key, u"409", cat.description);
    }
    if (info.progid) WriteProgId(t, *hkcr, info.progid, clsid, info.description, nullptr);
    const char16_t* vi = info.version_independent_progid;
    if (vi && !(info.progid && std::u16string_view(vi) == info.progid))
      WriteProgId(t, *hkcr, vi, clsid, info.description, info.progid);

    KeyRow clsidRoot = Ensure(t, *hkcr, u"CLSID");
    if (std::optional<KeyRow> old = t.Child(clsidRoot, clsid)) t.DeleteTree(*old, false);
    KeyRow key = t.CreateChild(clsidRoot, clsid, {});
    if (info.description) SetText(t, key, u"", info.description);
    KeyRow server = t.CreateChild(key, u"InprocServer32", {});
    SetText(t, server, u"", module_path);
    SetText(t, server, u"ThreadingModel", ThreadingModelText(info.threading_model));
    if (info.progid) SetText(t, t.CreateChild(key, u"ProgID", {}), u"", info.progid);
    if (vi) SetText(t, t.CreateChild(key, u"VersionIndependentProgID", {}), u"", vi);
    if (info.typelib != GUID_NULL) SetText(t, t.CreateChild(key, u"TypeLib", {}), u"", reg::GuidText(info.typelib));
    if (!info.categories.empty()) {
      KeyRow implemented = t.CreateChild(key, u"Implemented Categories", {});
      for (const CategoryInfo& cat : info.categories) Ensure(t, implemented, reg::GuidText(cat.catid));
    }
    if (info.app_id != GUID_NULL) {
      const std::u16string appid = reg::GuidText(info.app_id);
      SetText(t, key, u"AppID", appid);
      KeyRow app = Ensure(t, Ensure(t, *hkcr, u"AppID"), appid);
      if (info.app_name) SetText(t, app, u"", info.app_name);
    }
    for (const char16_t* ext : info.file_extensions) SetText(t, Ensure(t, *hkcr, ext), u"", ExtensionProgId(info));
    return ERROR_SUCCESS;
  });
  return rc == ERROR_SUCCESS ? S_OK : (rc == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : REGDB_E_WRITEREGDB);
}

HRESULT UnregisterClassKeys(const ClassInfo& info, std::u16string_view module_path) {
  const std::u16string clsid = reg::GuidText(info.clsid);
  DWORD rc = reg::Store::Instance().Write([&](Txn& t) -> DWORD {
    std::optional<KeyRow> hkcr = t.Root("HKEY_CLASSES_ROOT");
    if (!hkcr) return ERROR_BADDB;
    for (const char16_t* ext : info.file_extensions)
      if (ValidExtension(ext) && ExtensionProgId(info)) RemoveExtension(t, *hkcr, ext, ExtensionProgId(info));
    for (const char16_t* p : {info.progid, info.version_independent_progid})
      if (p && ValidProgId(p)) RemoveProgId(t, *hkcr, p, clsid);
    if (info.app_id != GUID_NULL)
      if (std::optional<KeyRow> apps = t.Child(*hkcr, u"AppID"))
        if (std::optional<KeyRow> app = t.Child(*apps, reg::GuidText(info.app_id))) t.DeleteTree(*app, false);
    if (std::optional<KeyRow> clsidRoot = t.Child(*hkcr, u"CLSID"))
      if (std::optional<KeyRow> key = t.Child(*clsidRoot, clsid)) t.DeleteTree(*key, false);
    return ERROR_SUCCESS;
  });
  return rc == ERROR_SUCCESS ? S_OK : (rc == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : REGDB_E_WRITEREGDB);
}

HRESULT ClassFromExtension(std::u16string_view extension, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (extension.size() < 2 || extension[0] != u'.' || !ValidProgId(extension)) return MK_E_INVALIDEXTENSION;
  std::u16string progid;
  if (ReadClassesDefault(std::u16string(extension), &progid) != ERROR_SUCCESS || !ValidProgId(progid))
    return MK_E_INVALIDEXTENSION;
  return SUCCEEDED(CLSIDFromProgID(progid.c_str(), clsid)) ? S_OK : MK_E_INVALIDEXTENSION;
}

}  // namespace qz

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  return qz::ClassOfProgId(lpszProgID, 0, lpclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::u16string progid;
  LONG rc = qz::ReadProgIdOf(qz::reg::GuidText(clsid), &progid);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATA) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((progid.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, progid.c_str(), (progid.size() + 1) * sizeof(OLECHAR));
  *lplpszProgID = out;
  return S_OK;
}
