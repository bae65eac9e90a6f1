// The two registry readers through which every component reads its configuration values, with the
// system's error reporting. They work on a key the caller has already opened; the key's path text only names
// the key in error reports.
//
// Both follow the function frame (framework/qzmethodframe.h) under the caller's CLSID and a zero IID: S_OK
// with the value, or a failure with an item on the thread ("Checking Parameter" for a null key path or value
// name; code 0xC000100A "QueryValue", category 1, HRESULT_FROM_WIN32 of the registry error, parameters KEY
// and VALUE, for a missing or unreadable value). A missing value is not a separate case: callers with a
// default test the result and use their default. Pending error info is left alone on success. A value a
// registry command from the head end set or deleted is missing to them (registry/headend.h); the read is
// named by the caller's file and line in its record, which the framework logs as an item 0xC00030B8.
#pragma once

#include "base/types.h"
#include "registry/registry.h"

#include <source_location>
#include <string>

// A REG_DWORD value (exactly four bytes); any other type fails with ERROR_INVALID_DATA.
HRESULT QueryDWORDFromRegistry(REFCLSID caller, HKEY key, LPCWSTR pwszKey, LPCWSTR pwszValue, DWORD* pdwValue,
                               std::source_location loc = std::source_location::current());

// A REG_SZ or REG_EXPAND_SZ value (returned unexpanded) stored with its terminating zero; any other type or
// form fails with ERROR_INVALID_DATA. A text longer than maxChars characters fails with ERROR_MORE_DATA:
// nothing is ever cut silently. On failure *pstrValue is emptied.
HRESULT QueryStringFromRegistry(REFCLSID caller, HKEY key, LPCWSTR pwszKey, LPCWSTR pwszValue,
                                std::u16string* pstrValue, DWORD maxChars = 255,
                                std::source_location loc = std::source_location::current());
