// File version information: the ".qz_version" ELF section that the build puts into every program and shared
// library (layout in cmake/qzversion.cmake), read as the Win32 version API reads a version resource.
//
//   DWORD size = GetFileVersionInfoSizeW(u"/opt/ventry/lib/qzdatasinks.so", &handle);   // 0: none
//   std::vector<uint8_t> block(size);
//   GetFileVersionInfoW(path, 0, size, block.data());
//   VS_FIXEDFILEINFO* fixed; UINT len;
//   VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &len);
//   VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\ProductName", &text, &len);
//
// A path in Windows form goes through the path mapper. Only a regular file is read, and a file without the
// section (or with a malformed one) has no version information.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

// Win32 errors of the version API.
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;

// The fixed part of the version information (root block "\"): each version as two double words, the high
// word of the most significant one first (3.1.0.7 is MS 0x00030001, LS 0x00000007).
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size of the block GetFileVersionInfoW fills for the file, or 0 with the last error set
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_RESOURCE_TYPE_NOT_FOUND for a file without version
// information). *lpdwHandle, when given, is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);

// Fills lpData (dwLen bytes) with the file's version information block. FALSE with the last error set when
// the file has none or the buffer is too small (ERROR_INSUFFICIENT_BUFFER). dwHandle is ignored.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);

// Points *lplpBuffer into the block at a value: "\" the VS_FIXEDFILEINFO (*puLen its size in bytes);
// "\VarFileInfo\Translation" one DWORD, language in the low word and code page in the high word (*puLen 4);
// "\StringFileInfo\<language><code page>\<name>" (eight hex digits, names and digits in any case) a terminated
// string (*puLen its length in characters with the terminator). FALSE when the block has no such value.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
