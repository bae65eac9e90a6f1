// GUIDs as text and new GUIDs. The text form is the registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// 38 characters, upper-case hex on output, either case on input. Data1..Data3 are written as numbers, the
// eight Data4 bytes in order, so the text does not depend on the machine's byte order.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <string>
#include <string_view>

constexpr HRESULT CO_E_IIDSTRING = QZ_HR(0x800401F4);

// Writes the braced text and its terminator into lpsz; returns 39 (the units written, terminator included), or
// 0 when cchMax is below 39 or lpsz is null.
INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax);
// A new braced text from the task allocator (free with CoTaskMemFree). E_INVALIDARG for a null out pointer,
// E_OUTOFMEMORY.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz);
// Reads a class identifier: the braced form, or else a ProgID through the resolver the registry installs
// (see qz::SetProgIdResolver). CO_E_CLASSSTRING for text that is neither; E_INVALIDARG for null arguments.
// On failure *pclsid is CLSID_NULL.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Reads the braced form only; CO_E_IIDSTRING otherwise.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);
// A new random GUID (version 4, from the kernel's random source). E_FAIL when no randomness is available.
HRESULT CoCreateGuid(GUID* pguid);

namespace qz {

std::u16string GuidToString(const GUID& g);
std::string GuidToUtf8(const GUID& g);
// Accepts the braced form and the bare 36-character form; false (and *g untouched) for anything else.
bool ParseGuid(std::u16string_view text, GUID* g);
bool ParseGuid(std::string_view utf8, GUID* g);

// Resolves a ProgID to its class for CLSIDFromString (S_OK, or a failure such as CO_E_CLASSSTRING).
using ProgIdResolver = HRESULT (*)(LPCOLESTR progid, CLSID* clsid);
// Installs the resolver (the registry library does, when it is loaded); null removes it. Without one,
// CLSIDFromString reads only the braced form.
void SetProgIdResolver(ProgIdResolver resolver);

}  // namespace qz
