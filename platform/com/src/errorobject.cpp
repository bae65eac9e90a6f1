// The plain error-info item that CreateErrorInfo makes: a GUID, three texts and a help context, filled
// through ICreateErrorInfo and read through IErrorInfo.
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"

#include <string>

namespace {

// Holds one error description that a creator fills through ICreateErrorInfo and a reader fetches
// through IErrorInfo, both on the same object. Text setters go through Store and text getters
// through Load; the object lock covers each field access singly, so a reader running beside a
// writer may see new and old fields mixed.
class ErrorObject : public qz::ComClass<ErrorObject, ICreateErrorInfo, IErrorInfo> {
 public:
  // ---- ICreateErrorInfo ----
  HRESULT SetGUID(REFGUID rguid) override {
    qz::ObjectLockGuard g(this);
    guid_ = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Store(&source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Store(&description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Store(&help_file_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    qz::ObjectLockGuard g(this);
    help_context_ = context;
    return S_OK;
  }

  // ---- IErrorInfo ----
  HRESULT GetGUID(GUID* out) override {
    if (!out) return E_INVALIDARG;
    qz::ObjectLockGuard g(this);
    *out = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Load(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return Load(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return Load(help_file_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    qz::ObjectLockGuard g(this);
    *out = help_context_;
    return S_OK;
  }

 private:
  // The copy is allocated before the lock is taken, and after the swap it holds the old text,
  // which is freed once the lock is left. A null text is stored as an empty one.
  HRESULT Store(std::u16string* field, LPOLESTR text) {
    try {
      std::u16string copy = text ? text : u"";
      qz::ObjectLockGuard g(this);
      field->swap(copy);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // An empty field yields an empty BSTR, not null, so a null result means that the allocation
  // failed.
  HRESULT Load(const std::u16string& field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    qz::ObjectLockGuard g(this);
    *out = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // All fields are guarded by the object lock.
  GUID guid_ = GUID_NULL;
  std::u16string source_;
  std::u16string description_;
  std::u16string help_file_;
  DWORD help_context_ = 0;
};

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  return ErrorObject::CreateInstance(nullptr, QZ_IID_PPV_ARGS(pperrinfo));
}
