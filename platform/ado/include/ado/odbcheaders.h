// The unixODBC headers, included so that their own Windows-style type names (a 16-bit unsigned WCHAR, a
// 64-bit ULONG, a BOOL macro) do not clash with the platform's: those names are renamed while the headers
// are read and the platform's come back afterwards. ODBC's wide characters are 16-bit UTF-16 units, the
// same as char16_t.
#pragma once

#include "base/types.h"

#define WCHAR QZ_ODBC_WCHAR
#define LPWSTR QZ_ODBC_LPWSTR
#define LPCWSTR QZ_ODBC_LPCWSTR
#define ULONG QZ_ODBC_ULONG
#include <sql.h>
#include <sqlext.h>
#undef WCHAR
#undef LPWSTR
#undef LPCWSTR
#undef ULONG
#undef BOOL

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16 units");
