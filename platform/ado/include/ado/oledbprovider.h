// Providers of their own: a component class registered as an OLE DB provider. A connection string
// "Provider=<ProgID>[;...]" names it; the ADO Connection looks the ProgID up in HKEY_CLASSES_ROOT, requires the
// class key's "OLE DB Provider" value (what a provider's registration writes, so an arbitrary class is never
// taken for one), creates the class in-process through registry activation and asks it for IAdoProvider,
// whose OpenSession gives the session every command of the connection then runs on.
//
// The session's code lives in the provider's library: the connection holds the provider object for as long
// as the session lives, so the library stays loaded.
#pragma once

#include "ado/session.h"
#include "com/unknown.h"

#include <memory>
#include <string>

QZ_INTERFACE(IAdoProvider, IUnknown, "3C9E5A14-7B2D-4F68-A1E0-5D46B8C2F731") {
  // Opens a new session for the connection string (the whole string, password included; the provider
  // never repeats it). S_OK with a session the caller owns (delete through its virtual destructor), or a
  // failure with the thread's error info describing it.
  virtual HRESULT OpenSession(LPCWSTR connectionString, qz::ado::Session * *session) = 0;
};

namespace qz::ado {

// The class-key value that marks a class as an OLE DB provider.
inline constexpr char16_t kOleDbProviderValue[] = u"OLE DB Provider";

// Opens a session of the provider named by its ProgID. Throws DbError: adErrProviderNotFound when the ProgID
// is not registered or names a class that is no OLE DB provider, the provider's failure otherwise.
std::unique_ptr<Session> OpenProviderSession(const std::u16string& progId, const std::u16string& connectionString);

}  // namespace qz::ado
