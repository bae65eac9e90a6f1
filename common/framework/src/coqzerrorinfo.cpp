// CoQZErrorInfo: the error-info item; see framework/coqzerrorinfo.h for its fields and stream form.
#include "framework/coqzerrorinfo.h"

#include "base/clock.h"
#include "com/marshal.h"
#include "com/taskmem.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "registry/classes.h"

#include <new>

// The module's version, from the build (the project version; see CMakeLists.txt).
#ifndef QZ_MODULE_VERSION_MAJOR
#define QZ_MODULE_VERSION_MAJOR 0
// The guard tests the major number alone, so a build that sets QZ_MODULE_VERSION_MAJOR must set
// the other three as well, or PutVersion does not compile. With none set, the module reports
// 0.0.0.0.
#define QZ_MODULE_VERSION_MINOR 0
#define QZ_MODULE_VERSION_BUILD 0
#define QZ_MODULE_VERSION_REVISION 0
#endif

namespace {

// Stores a new BSTR copy of text in *out, freeing a string the caller left there.
HRESULT PutBstr(BSTR* out, std::u16string_view text) {
  // The copy is made before *out is touched, so on E_OUTOFMEMORY the caller still has its old
  // string.
  qz::Bstr copy(text.data(), static_cast<UINT>(text.size()));
  if (copy.IsNull()) return E_OUTOFMEMORY;
  qz::ReplaceBstr(out, std::move(copy));
  return S_OK;
}

// A string view must not be built from a null pointer, so null text from a caller becomes an empty
// view here.
std::u16string_view TextOrEmpty(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

HRESULT PutVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
  // All four pointers are tested before the first write, so a failed call never leaves a partly
  // filled version.
  if (!major || !minor || !build || !revision) return E_POINTER;
  *major = QZ_MODULE_VERSION_MAJOR;
  *minor = QZ_MODULE_VERSION_MINOR;
  *build = QZ_MODULE_VERSION_BUILD;
  *revision = QZ_MODULE_VERSION_REVISION;
  return S_OK;
}

}  // namespace

// Both separators count, whichever comes last: in "src/a.cpp" the slash is at index 3 and the
// result starts at 4, "a.cpp". Text ending in a separator gives an empty name. The result points
// into the argument's characters, so it must not outlive them.
std::u16string_view QZFileNameWithoutPath(std::u16string_view file) {
  size_t cut = file.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? file : file.substr(cut + 1);
}

HRESULT CoQZErrorInfo::CreateQZErrorInfo(CoQZErrorInfo** out) {
  if (!out) return E_POINTER;
  // Running out of memory is turned into a result code here, since callers of this function expect
  // an HRESULT and not an exception.
  try {
    return CreateObject(out);
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
}

HRESULT CreateQZErrorInfo(IQZErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The smart pointer owns the new item until Detach hands that reference to the caller, who must
  // release it.
  qz::ComPtr<CoQZErrorInfo> item;
  HRESULT hr = CoQZErrorInfo::CreateQZErrorInfo(&item);
  if (FAILED(hr)) return hr;
  *out = static_cast<IQZErrorInfo*>(item.Detach());
  return S_OK;
}

// An item is stamped with the time it was made; SetInfo and the added contexts leave the stamp
// alone, while Load replaces it with the saved one.
CoQZErrorInfo::CoQZErrorInfo() : time_(qz::CurrentFileTime()) {}

// ---- IErrorInfo --------------------------------------------------------------------------------------------

HRESULT CoQZErrorInfo::GetGUID(GUID* pGUID) {
  if (!pGUID) return E_INVALIDARG;
  // The first context stands for the whole item in the IErrorInfo getters; contexts added later
  // are reached through GetContext only.
  const Context* first = FirstContext();
  if (!first) return E_FAIL;
  *pGUID = first->clsid;
  return S_OK;
}

HRESULT CoQZErrorInfo::GetSource(BSTR* pBstrSource) {
  if (!pBstrSource) return E_INVALIDARG;
  const Context* first = FirstContext();
  if (!first) return E_FAIL;
  try {
    std::u16string source;
    LPOLESTR progid = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(first->clsid, &progid)) && progid) source = progid;
    CoTaskMemFree(progid);
    source += u"(";
    source += first->file;
    source += u") Line ";
    source += qz::ParamText(first->line);
    source += u" - ";
    source += first->description;
    return PutBstr(pBstrSource, source);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoQZErrorInfo::GetDescription(BSTR* pBstrDescription) {
  if (!pBstrDescription) return E_INVALIDARG;
  const Context* first = FirstContext();
  if (!first) return E_FAIL;
  return PutBstr(pBstrDescription, first->description);
}

HRESULT CoQZErrorInfo::GetHelpFile(BSTR* pBstrHelpFile) {
  if (!pBstrHelpFile) return E_INVALIDARG;
  return PutBstr(pBstrHelpFile, u"");
}

HRESULT CoQZErrorInfo::GetHelpContext(DWORD* pdwHelpContext) {
  if (!pdwHelpContext) return E_INVALIDARG;
  *pdwHelpContext = 0;
  return S_OK;
}

// ---- IQZErrorInfo / IQZLogItem -------------------------------------------------------------------------------

HRESULT CoQZErrorInfo::AddContext(const CLSID* clsid, const IID* iid, LPCWSTR function, LPCWSTR file, LONG line,
                                  LPCWSTR description) {
  try {
    // A null clsid or iid is stored as the null GUID and null text as empty, so a caller may leave
    // out what it does not know. No exception may leave an interface method, hence the catch-all.
    AppendContext(clsid ? *clsid : CLSID_NULL, iid ? *iid : IID_NULL, TextOrEmpty(function), TextOrEmpty(file), line,
                  TextOrEmpty(description));
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CoQZErrorInfo::GetInfo(FILETIME* time, LONG* category, LONG* code, HRESULT* hr) {
  if (!time || !category || !code || !hr) return E_INVALIDARG;
  *time = time_;
  *category = category_;
  *code = static_cast<LONG>(code_);
  *hr = hr_;
  return S_OK;
}

HRESULT CoQZErrorInfo::GetParam(LONG index, BSTR* name, BSTR* value) {
  if (index < 0 || !name || !value) return E_INVALIDARG;
  // Callers can count up from 0 until S_FALSE. SUCCEEDED is also true for S_FALSE, and name and
  // value are not written then, so the test must be for S_OK.
  if (static_cast<size_t>(index) >= names_.size()) return S_FALSE;
  const std::u16string& key = names_[static_cast<size_t>(index)];
  auto found = values_.find(key);
  // Values are kept by name, not by index. If KEY is added as "a" and again as "b", indexes 0 and
  // 1 both return KEY with "b".
  std::u16string_view text = found == values_.end() ? std::u16string_view() : std::u16string_view(found->second);
  // Both copies exist before either output changes, so a failure leaves both as they were. The
  // strings already in the outputs are freed, so each must be null or a valid BSTR on entry.
  qz::Bstr name_copy(key), value_copy(text);
  if (name_copy.IsNull() || value_copy.IsNull()) return E_OUTOFMEMORY;
  qz::ReplaceBstr(name, std::move(name_copy));
  qz::ReplaceBstr(value, std::move(value_copy));
  return S_OK;
}

HRESULT CoQZErrorInfo::GetContext(LONG index, CLSID* clsid, IID* iid, BSTR* function, BSTR* file, LONG* line,
                                  BSTR* description) {
  if (index < 0 || !clsid || !iid || !function || !file || !line || !description) return E_INVALIDARG;
  if (static_cast<size_t>(index) >= contexts_.size()) return S_FALSE;
  const Context& c = contexts_[static_cast<size_t>(index)];
  // As in GetParam, all allocation comes first, so the seven outputs are filled together or not at
  // all.
  qz::Bstr function_copy(c.function), file_copy(c.file), description_copy(c.description);
  if (function_copy.IsNull() || file_copy.IsNull() || description_copy.IsNull()) return E_OUTOFMEMORY;
  *clsid = c.clsid;
  *iid = c.iid;
  qz::ReplaceBstr(function, std::move(function_copy));
  qz::ReplaceBstr(file, std::move(file_copy));
  *line = c.line;
  qz::ReplaceBstr(description, std::move(description_copy));
  return S_OK;
}

HRESULT CoQZErrorInfo::GetHResult(HRESULT* hr) {
  if (!hr) return E_INVALIDARG;
  *hr = hr_;
  return S_OK;
}

HRESULT CoQZErrorInfo::SetInfo(LONG category, LONG code, HRESULT hr) {
  category_ = category;
  // The code is held unsigned and passed through the interface as a LONG with the same bits:
  // 0xC000100A travels as -1073737718, and GetInfo casts it back the same way.
  code_ = static_cast<DWORD>(code);
  hr_ = hr;
  return S_OK;
}

HRESULT CoQZErrorInfo::AddParam(LPCWSTR name, LPCWSTR value) {
  try {
    return AddParamText(TextOrEmpty(name), TextOrEmpty(value));
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CoQZErrorInfo::GetFileVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
  return PutVersion(major, minor, build, revision);
}

HRESULT CoQZErrorInfo::GetProductVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
  return PutVersion(major, minor, build, revision);
}

// ---- the module's own code --------------------------------------------------------------------------------

void CoQZErrorInfo::SetContext(const CQZMethodContext& ctx, std::u16string_view file, LONG line,
                               std::u16string_view step) {
  // Earlier contexts are dropped, so this one becomes the first, which GetSource and
  // GetDescription report. Neither file nor step may point into this item's own contexts, whose
  // text is destroyed here.
  contexts_.clear();
  AppendContext(ctx.GetCLSID(), ctx.GetIID(), ctx.GetName(), file, line, step);
}

void CoQZErrorInfo::AppendContext(REFCLSID clsid, REFIID iid, std::u16string_view function, std::u16string_view file,
                                  LONG line, std::u16string_view description) {
  Context c{clsid, iid, std::u16string(function), std::u16string(QZFileNameWithoutPath(file)), line,
            std::u16string(description)};
  contexts_.push_back(std::move(c));
}

HRESULT CoQZErrorInfo::AddParamText(std::u16string_view name, std::u16string_view value) {
  try {
    // Everything that can fail happens before the item changes.
    std::u16string key(name), text(value);
    // With the room reserved, the push_back below cannot fail, so names_ never lacks a name whose
    // value was stored. A repeated name gets a second entry in names_ but overwrites the one
    // value.
    names_.reserve(names_.size() + 1);
    auto slot = values_.try_emplace(key).first;
    slot->second = std::move(text);
    names_.push_back(std::move(key));
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- IPersistStream ---------------------------------------------------------------------------------------

HRESULT CoQZErrorInfo::GetClassID(CLSID* pClassID) {
  CQZMethodContext ctx(CLSID_QZErrorInfo, IID_IPersist, u"GetClassID");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, pClassID, u"pClassID");
    *pClassID = CLSID_QZErrorInfo;
  });
}

HRESULT CoQZErrorInfo::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT CoQZErrorInfo::Load(IStream* pStream) {
  CQZMethodContext ctx(CLSID_QZErrorInfo, IID_IPersistStream, u"Load");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pStream != nullptr, u"pStream");
    ReadStreamForm(pStream, ctx);
    // Reached only when reading raised nothing; a failed Load leaves the flag as it was.
    dirty_ = false;
  });
}

HRESULT CoQZErrorInfo::Save(IStream* pStream, BOOL fClearDirty) {
  CQZMethodContext ctx(CLSID_QZErrorInfo, IID_IPersistStream, u"Save");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pStream != nullptr, u"pStream");
    WriteStreamForm(pStream);
    if (fClearDirty) dirty_ = false;
  });
}

HRESULT CoQZErrorInfo::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

void CoQZErrorInfo::ReadStreamForm(IStream* stream, const CQZMethodContext& ctx) {
  // The fields must be read in exactly the order and widths WriteStreamForm uses, since no tags
  // mark them in the stream.
  QZPersistStream in(stream, &ctx);
  uint32_t code = 0;
  in >> hr_ >> category_ >> code;
  code_ = code;
  in >> time_;
  int32_t contexts = 0;
  in >> contexts;
  // A count of zero or less reads no contexts.
  for (int32_t i = 0; i < contexts; ++i) {
    Context& c = contexts_.emplace_back();  // a partly read context stays, as far as it was read
    in >> c.clsid >> c.iid >> c.function >> c.file >> c.line >> c.description;
  }
  int32_t params = 0;
  in >> params;
  for (int32_t i = 0; i < params; ++i) {
    std::u16string name, value;
    in >> name >> value;
    AddParamText(name, value);
  }
}

void CoQZErrorInfo::WriteStreamForm(IStream* stream) const {
  QZPersistStream out(stream);
  out << hr_ << category_ << static_cast<uint32_t>(code_) << time_;
  out << static_cast<int32_t>(contexts_.size());
  for (const Context& c : contexts_) out << c.clsid << c.iid << c.function << c.file << c.line << c.description;
  out << static_cast<int32_t>(names_.size());
  // Names go out in the order they were added, repeats included, each with its current value, so
  // loading them one by one through AddParamText rebuilds the same list.
  for (const std::u16string& name : names_) {
    auto found = values_.find(name);
    out << name << (found == values_.end() ? std::u16string_view() : std::u16string_view(found->second));
  }
}
