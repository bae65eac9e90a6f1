// Plug-ins named in the registry: the log sinks under a logger's Sinks key and the filters under a sink's
// Filters key are classes that the configuration names by a CLSID value. Before such a class is created it
// must be registered in the component category that admits it (key "Implemented Categories\{catid}" under
// the class's key HKCR\CLSID\{clsid}), so a registry value alone can never make the process load and run
// an arbitrary class.
#pragma once

#include "framework/qzmethodcontext.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <string>
#include <string_view>

namespace qz {

// The most characters a plug-in's CLSID value may hold (a braced GUID is 38; the buffer holds 39 and the
// terminator).
inline constexpr DWORD kPluginClsidMaxChars = 39;

// Reads the string value CLSID of the opened plug-in key at keyPath and converts it (a braced GUID, or a
// registered ProgID). Raises "Query CLSID" (0xC000100A, E_FAIL, KEY and VALUE) when the value is missing, not
// a string or longer than kPluginClsidMaxChars, and "Convert value to CLSID" (0xC000100B, the conversion's
// HRESULT, CLSID = the text) when the text names no class.
CLSID ReadPluginClass(const CQZMethodContext& ctx, HKEY key, std::u16string_view keyPath);

// True when the class is registered in the component category.
bool ClassImplementsCategory(REFCLSID clsid, const CATID& catid);

// Raises "Check Component Category" (0xC0001004, E_ACCESSDENIED, parameters CLSID and CATID) unless the class
// is registered in the component category.
void CheckPluginCategory(const CQZMethodContext& ctx, REFCLSID clsid, const CATID& catid);

}  // namespace qz
