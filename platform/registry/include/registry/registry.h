// The configuration registry: keys, values and the calls components read and write them with.
//
// Five hives (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG) are
// kept in one store file that every process of the site shares (see store.h for where it lives). Each hive
// is a tree of its own: HKEY_CLASSES_ROOT is not a merged view of other keys, and HKEY_CURRENT_USER is one
// hive for every account of the site.
//
// The calls keep the names, arguments and results of the published API:
//  - results are Win32 error values (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key or value,
//    ERROR_MORE_DATA for a short buffer, ERROR_NO_MORE_ITEMS at the end of an enumeration,
//    ERROR_ACCESS_DENIED for a call the handle's access does not allow, ERROR_INVALID_HANDLE, ERROR_KEY_DELETED
//    for a handle whose key was deleted since it was opened, ERROR_BADDB / ERROR_CANTOPEN when the store file
//    is damaged or cannot be opened);
//  - sizes of data are in bytes; names are UTF-16 and their sizes in characters, with the terminator counted
//    on input and not on output, as the published API does;
//  - key and value names compare without regard to case and keep the case they were created with; sub-keys
//    enumerate sorted by name without regard to case, values in the order they were created; a name holding
//    a control character (below 0x20) is refused with ERROR_INVALID_PARAMETER;
//  - keys a registry command from the head end made, and values one set or deleted, are not the site's: these
//    calls pass over them (see registry/headend.h);
//  - data is stored exactly as given: string data keeps or lacks its terminator as the writer passed it, and
//    REG_EXPAND_SZ text is never expanded by a query (the typed readers of regvalue.h check both);
//  - every write is one transaction of the store: a reader in any process sees a value whole or not at all.
//
// Handles are valid in any thread of the process that opened them. The predefined root handles need no
// opening and closing them does nothing.
#pragma once

#include "base/access.h"
#include "base/hresult.h"
#include "base/types.h"
#include "kernel/handle.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using PFILETIME = FILETIME*;

// The predefined roots. Distinct constant handle values; never closed.
#define QZ_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<uintptr_t>(v)))
#define HKEY_CLASSES_ROOT QZ_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER QZ_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE QZ_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS QZ_PREDEFINED_HKEY(0x80000003u)
#define HKEY_CURRENT_CONFIG QZ_PREDEFINED_HKEY(0x80000005u)

// ---- access rights of a key handle -----------------------------------------------------------------------
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE;
constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                  ~SYNCHRONIZE;
static_assert(KEY_READ == 0x20019 && KEY_WRITE == 0x20006 && KEY_ALL_ACCESS == 0xF003F);

// ---- value types -----------------------------------------------------------------------------------------
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// ---- options and dispositions of RegCreateKeyExW -------------------------------------------------------
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
// Accepted for compatibility; such keys are kept in the store like any other.
constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// ---- change notification filters -------------------------------------------------------------------------
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x0001;        // a sub-key was added or deleted
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x0002;  // kept for compatibility; keys have no attributes here
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x0004;    // a value was added, changed or deleted
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x0008;    // kept for compatibility; keys have no security here
constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;
constexpr DWORD REG_LEGAL_CHANGE_FILTER = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                          REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY |
                                          REG_NOTIFY_THREAD_AGNOSTIC;

// Longest key name (one path component) and value name, in characters.
constexpr DWORD QZ_REG_MAX_KEY_NAME = 255;
constexpr DWORD QZ_REG_MAX_VALUE_NAME = 16383;

// ---- the calls ---------------------------------------------------------------------------------------------

// Opens hKey\lpSubKey (a path of names separated by backslashes; null or empty opens a new handle to hKey
// itself) with the access asked for. ERROR_FILE_NOT_FOUND when a key on the path does not exist.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Opens hKey\lpSubKey, creating it and every missing key above it. The handle asked for needs
// KEY_CREATE_SUB_KEY when a key has to be created. lpClass is kept as the new key's class; the security
// attributes are ignored (the store file's permissions protect the whole registry).
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);

LONG RegCloseKey(HKEY hKey);

// Reads a value (null or empty name: the key's unnamed default value). lpData null with lpcbData set asks
// for the size. A buffer that is too small gives ERROR_MORE_DATA with *lpcbData set to the size needed and
// the type still returned.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);

// Writes a value, creating it or replacing its type and data. Needs KEY_SET_VALUE.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// The name (and class) of the sub-key at dwIndex in the sorted order. *lpcchName is the buffer's size in
// characters with room for the terminator; on success it becomes the name's length. ERROR_MORE_DATA when the
// name does not fit, ERROR_NO_MORE_ITEMS past the last sub-key.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// The value at dwIndex in creation order, with its name, type and data as RegQueryValueExW gives them.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Counts and longest lengths of a key's sub-keys and values (names in characters without terminator, data
// in bytes), and its last write time. Every out-pointer may be null.
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);

// Deletes hKey\lpSubKey with its values. Fails with ERROR_ACCESS_DENIED while the key has sub-keys (keys a
// registry command made below it go with it); a predefined root cannot be deleted.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Deletes hKey\lpSubKey and everything below it in one transaction. With a null or empty lpSubKey, deletes
// the sub-keys and values of hKey and keeps hKey itself.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Asks for hEvent to be signalled once, at the first change after this call that the filter selects: in
// the key's sub-keys (REG_NOTIFY_CHANGE_NAME) or values (REG_NOTIFY_CHANGE_LAST_SET), also anywhere below
// the key with bWatchSubtree, by any process. Deleting the key, or closing hKey, signals it as well. Each
// call arms one notification; to hear of later changes, call again. Needs KEY_NOTIFY. With fAsynchronous
// FALSE the call itself waits for the change and hEvent is not used.
LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous);
