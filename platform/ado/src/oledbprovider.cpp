// Sessions of providers of their own, found through the registry; see ado/oledbprovider.h.
#include "ado/oledbprovider.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/guid.h"
#include "registry/classes.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace qz::ado {
namespace {

// The provider's session, holding the provider object (and so its library) until the session is gone.
class HeldSession final : public Session {
 public:
  HeldSession(ComPtr<IAdoProvider> provider, std::unique_ptr<Session> inner)
      : provider_(std::move(provider)), inner_(std::move(inner)) {}
  ~HeldSession() override { inner_.reset(); }  // before the provider goes

  void SetCommandTimeout(int32_t seconds) override { inner_->SetCommandTimeout(seconds); }
  ExecResult ExecuteText(std::u16string_view text) override { return inner_->ExecuteText(text); }
  ExecResult CallProcedure(std::u16string_view name, std::vector<ProcArg>& args) override {
    return inner_->CallProcedure(name, args);
  }
  bool ProcedureExists(std::u16string_view name) override { return inner_->ProcedureExists(name); }
  ExecResult OpenTable(std::u16string_view name) override { return inner_->OpenTable(name); }
  ExecResult OpenSchema(SchemaEnum schema) override { return inner_->OpenSchema(schema); }
  void BeginTransaction() override { inner_->BeginTransaction(); }
  void CommitTransaction() override { inner_->CommitTransaction(); }
  void RollbackTransaction() override { inner_->RollbackTransaction(); }
  bool InTransaction() const override { return inner_->InTransaction(); }

 private:
  ComPtr<IAdoProvider> provider_;
  std::unique_ptr<Session> inner_;
};

[[noreturn]] void ProviderNotFound(const std::u16string& progId) {
  throw DbError(AdoHResult(adErrProviderNotFound),
                u"Provider cannot be found. It may not be properly installed. (" + progId + u")");
}

}  // namespace

std::unique_ptr<Session> OpenProviderSession(const std::u16string& progId, const std::u16string& connectionString) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) ProviderNotFound(progId);
  {
    ScopedRegKey key;
    const std::u16string path = u"CLSID\\" + GuidToString(clsid);
    std::u16string marker;
    if (key.OpenForRead(HKEY_CLASSES_ROOT, path.c_str()) != ERROR_SUCCESS ||
        RegReadString(key.Get(), kOleDbProviderValue, &marker) != ERROR_SUCCESS)
      ProviderNotFound(progId);
  }
  ComPtr<IAdoProvider> provider;
  HRESULT hr = CreateInstance(clsid, &provider, CLSCTX_INPROC_SERVER);
  if (hr == E_NOINTERFACE || hr == REGDB_E_CLASSNOTREG) ProviderNotFound(progId);
  if (FAILED(hr)) throw DbError(hr, u"The provider " + progId + u" could not be created.");
  Session* raw = nullptr;
  hr = provider->OpenSession(connectionString.c_str(), &raw);
  std::unique_ptr<Session> session(raw);
  if (FAILED(hr) || !session) {
    std::u16string description = u"The provider " + progId + u" could not open a session.";
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) == S_OK && info) {
      Bstr text;
      if (SUCCEEDED(info->GetDescription(&text)) && text.Length() > 0) description = text.ToU16();
    }
    throw DbError(FAILED(hr) ? hr : E_FAIL, description, u"", 0, progId);
  }
  return std::make_unique<HeldSession>(std::move(provider), std::move(session));
}

}  // namespace qz::ado
