// CQZHTMLParserClassFactory: the parser's class object and the load of the markup tables; see
// cqzhtmlparserclassfactory.h. The load runs while the module makes its class objects, under the module's
// class-object lock: it must end however the registry behaves.
#include "cqzhtmlparserclassfactory.h"

#include "com/activation.h"
#include "com/guid.h"
#include "coqzhtmlparser.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "qzhtmltagsupport.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <string>

namespace {

// A tag key name has at most 63 characters; a CLSID value at most 127.
constexpr DWORD kTagNameChars = 64;
constexpr size_t kClsidMaxChars = 127;

// The one-character replacement texts of the named entities, in the order they are filed.
struct Entity {
  const char16_t* name;
  char16_t replacement;
};
constexpr Entity kEntities[] = {
    {u"NBSP", 0x00A0}, {u"AMP", u'&'},    {u"GT", u'>'},    {u"LT", u'<'},    {u"COPR", 0x00A9},
    {u"TRADE", 0x2122}, {u"REG", 0x00AE}, {u"DEG", 0x00B0}, {u"QUOT", u'"'}, {u"SHY", u'-'},
};

// Creates the tag class named by the sub-key `name` of the open Tags key and files its object under the
// name it reports. Raises the step that fails.
void LoadTag(const CQZMethodContext& ctx, HKEY tags, const std::u16string& name, QZMarkupTables& tables) {
  const std::u16string path = std::u16string(CQZHTMLParserClassFactory::kTagsKey) + u"\\" + name;
  qz::ScopedRegKey key;
  if (key.OpenForRead(tags, name.c_str()) != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Tag Key").Param(u"RegKey", path).Throw();
  std::u16string text;
  if (qz::RegReadString(key.Get(), u"CLSID", &text) != ERROR_SUCCESS || text.size() > kClsidMaxChars) {
    qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query Tag CLSID")
        .Param(u"RegKey", path)
        .Param(u"RegValue", u"CLSID")
        .Throw();
  }
  if (key.Close() != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Tag Key").Param(u"RegKey", path).Throw();
  CLSID clsid{};
  HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Convert value to CLSID").Param(u"CLSID", text).Throw();
  // A registry value alone never makes the process load and run a class: only markup tag classes are made.
  qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraHTMLTagObjects);
  qz::ComPtr<IQZHTMLItem> tag;
  hr = qz::CreateInstance(clsid, &tag, CLSCTX_INPROC_SERVER);
  if (FAILED(hr) || !tag) {
    qz::ErrorItem(ctx, qz::kMsgCreateObject, FAILED(hr) ? hr : E_NOINTERFACE, u"Create Tag Object")
        .Param(u"CLSID", clsid)
        .Param(u"IID", IID_IQZHTMLItem)
        .Throw();
  }
  qz::Bstr reported;
  qz::ChainIfFailed(tag->GetName(&reported), tag, ctx, u"Get Name");
  tables.tags.insert_or_assign(reported.ToU16(), QZMarkupTag(std::move(tag)));
}

}  // namespace

bool CQZHTMLParserClassFactory::LoadTags(QZMarkupTables& tables) {
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"ClassFactoryConstructor");
  qz::ScopedRegKey tags;
  if (tags.OpenForRead(HKEY_LOCAL_MACHINE, kTagsKey) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Devices Key").Param(u"RegKey", kTagsKey).Log();
    return false;
  }
  int found = 0, loaded = 0;
  bool complete = true;
  for (DWORD index = 0;; ++index) {
    char16_t name[kTagNameChars];
    DWORD chars = kTagNameChars;
    LONG rc = RegEnumKeyExW(tags.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      // A name too long for a tag is skipped. Any other failure (the key deleted meanwhile, the store
      // unreadable) would fail again for every index: the enumeration ends there, and with it the load, since
      // the table could not be read whole.
      qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, E_FAIL, u"Enum Tags").Param(u"RegKey", kTagsKey).Log();
      if (rc == ERROR_MORE_DATA) continue;
      complete = false;
      break;
    }
    ++found;
    const std::u16string tagName(name, chars);
    CQZMethodContext tagCtx(CLSID_QZHTMLParser, u"ClassFactoryConstructor");
    if (SUCCEEDED(qz::LoggingFrame(tagCtx, [&] { LoadTag(tagCtx, tags.Get(), tagName, tables); }))) ++loaded;
  }
  if (tags.Close() != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Devices Key").Param(u"RegKey", kTagsKey).Log();
    return false;
  }
  if (!complete) return false;
  if (found > loaded) {
    qz::ErrorItem(ctx, 0, E_FAIL, u"Not all tags were loaded", qz::markup::kCategoryWarning).Log();
    return false;
  }
  return true;
}

void CQZHTMLParserClassFactory::LoadCharacterReplacementMap(QZMarkupTables& tables) {
  for (const Entity& entity : kEntities) tables.entities.emplace(entity.name, std::u16string(1, entity.replacement));
}

HRESULT CQZHTMLParserClassFactory::FinalConstruct() {
  auto tables = std::make_shared<QZMarkupTables>();  // only running out of memory here fails the creation
  if (LoadTags(*tables)) {
    LoadCharacterReplacementMap(*tables);
    loaded_ = true;
  }
  tables->NumberTags();
  tables_ = std::move(tables);  // a failed load keeps the tags made so far, until Destroy or the end
  return S_OK;
}

void CQZHTMLParserClassFactory::FinalRelease() {
  CQZErrorInfoKeeper keep;  // releasing the tag objects never replaces a caller's pending error
  std::shared_ptr<const QZMarkupTables> dropped;
  {
    std::lock_guard<std::mutex> guard(tables_lock_);
    dropped = std::move(tables_);
  }
}

std::shared_ptr<const QZMarkupTables> CQZHTMLParserClassFactory::Tables() {
  std::lock_guard<std::mutex> guard(tables_lock_);
  return tables_;
}

// ---- IClassFactory ------------------------------------------------------------------------------------------

HRESULT CQZHTMLParserClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
  if (!loaded_) return kNotLoaded;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  try {
    qz::ComPtr<CoQZHTMLParser> parser;
    HRESULT hr = CoQZHTMLParser::CreateObject(&parser);
    if (FAILED(hr)) return hr;
    parser->SetTables(Tables());
    return parser->GetUnknown()->QueryInterface(iid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CQZHTMLParserClassFactory::LockServer(BOOL lock) {
  lock ? qz::ThisModule().Lock() : qz::ThisModule().Unlock();
  return S_OK;
}

// ---- IQZService ---------------------------------------------------------------------------------------------

HRESULT CQZHTMLParserClassFactory::Destroy() {
  std::shared_ptr<const QZMarkupTables> dropped;
  {
    std::lock_guard<std::mutex> guard(tables_lock_);
    dropped = std::exchange(tables_, QZMarkupTables::Empty());
  }
  CQZErrorInfoKeeper keep;  // releasing the tag objects never replaces a caller's pending error
  dropped.reset();          // the tag objects go now, unless a live parser still holds this set
  return S_OK;
}

HRESULT CQZHTMLParserClassFactory::Create(IQZServiceManager*, LPCWSTR) { return E_NOTIMPL; }
HRESULT CQZHTMLParserClassFactory::Start() { return E_NOTIMPL; }
HRESULT CQZHTMLParserClassFactory::Stop() { return E_NOTIMPL; }
HRESULT CQZHTMLParserClassFactory::Suspend(LONG) { return E_NOTIMPL; }
HRESULT CQZHTMLParserClassFactory::Resume() { return E_NOTIMPL; }
HRESULT CQZHTMLParserClassFactory::QueryStatus(tagQZServiceStatusCode*) { return E_NOTIMPL; }
