// CoQZDirectConnection: see coqzdirectconnection.h. A failure (a null key, a null out-pointer) is handed to
// the process logger and the method answers E_FAIL, leaving the caller's error info alone.
#include "coqzdirectconnection.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "loggedmethod.h"

#include <utility>

namespace {

template <class Body>
HRESULT DirectMethod(LPCWSTR name, Body&& body) {
  return qz::conn::LoggedMethod(CLSID_QZDirectConnection, name, std::forward<Body>(body));
}

}  // namespace

HRESULT CoQZDirectConnection::Create(LPCWSTR pwszRegKey) {
  return DirectMethod(u"Create", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    std::lock_guard guard(lock_);
    reg_key_ = pwszRegKey;
    return S_OK;
  });
}

HRESULT CoQZDirectConnection::Destroy() { return S_OK; }

HRESULT CoQZDirectConnection::Connect() { return S_OK; }

// The link stays up whatever the caller does.
HRESULT CoQZDirectConnection::Disconnect() { return S_CONNECTED; }

HRESULT CoQZDirectConnection::CheckStatusOfConnection() { return S_CONNECTED; }

HRESULT CoQZDirectConnection::GetConnectionInfo(BSTR* pbstrInfo) {
  return DirectMethod(u"GetConnectionInfo", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pbstrInfo, u"pbstrInfo");
    qz::Bstr info(kInfo);
    if (!info) throw qz::ComError(E_OUTOFMEMORY);
    *pbstrInfo = info.Detach();
    return S_OK;
  });
}

std::u16string CoQZDirectConnection::RegKey() const {
  std::lock_guard guard(lock_);
  return reg_key_;
}
