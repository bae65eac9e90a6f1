// Typed reads and writes of registry values over the raw calls of registry.h. The readers apply the type
// rules components rely on: a DWORD is a REG_DWORD of exactly four bytes, a string is REG_SZ or
// REG_EXPAND_SZ stored with its terminating zero (returned without it, and never expanded); any other type
// or form gives ERROR_INVALID_DATA. A missing value gives ERROR_FILE_NOT_FOUND. Names may be null for the
// key's default value. A value a registry command from the head end set or deleted reads as missing, and the
// read (named by its file and line) is recorded once (registry/headend.h).
#pragma once

#include "registry/registry.h"

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The value's type and data as stored, whatever their size.
LONG RegReadRaw(HKEY key, LPCWSTR name, DWORD* type, std::vector<BYTE>* data,
                std::source_location loc = std::source_location::current());

LONG RegReadDword(HKEY key, LPCWSTR name, DWORD* out, std::source_location loc = std::source_location::current());
LONG RegReadQword(HKEY key, LPCWSTR name, ULONGLONG* out,
                  std::source_location loc = std::source_location::current());
// type (optional) receives REG_SZ or REG_EXPAND_SZ.
LONG RegReadString(HKEY key, LPCWSTR name, std::u16string* out, DWORD* type = nullptr,
                   std::source_location loc = std::source_location::current());
// A REG_MULTI_SZ as its strings (an empty list for data holding only the final terminator).
LONG RegReadMultiString(HKEY key, LPCWSTR name, std::vector<std::u16string>* out,
                        std::source_location loc = std::source_location::current());

LONG RegWriteDword(HKEY key, LPCWSTR name, DWORD value);
LONG RegWriteQword(HKEY key, LPCWSTR name, ULONGLONG value);
// Writes the text with its terminator; type is REG_SZ or REG_EXPAND_SZ.
LONG RegWriteString(HKEY key, LPCWSTR name, std::u16string_view text, DWORD type = REG_SZ);
LONG RegWriteMultiString(HKEY key, LPCWSTR name, const std::vector<std::u16string>& strings);

// The bytes of string data as the registry keeps them (UTF-16LE with the terminator), and back.
std::vector<BYTE> StringBytes(std::u16string_view text);
std::vector<BYTE> MultiStringBytes(const std::vector<std::u16string>& strings);

}  // namespace qz
