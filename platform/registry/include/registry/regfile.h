// The registry-editor text form (".reg" files): export of a key with everything below it, and import of a
// whole file as one transaction.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora]
//   @="default value"
//   "Text"="C:\\media\\x \"quoted\""
//   "Count"=dword:0000000c
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,00,...      REG_EXPAND_SZ as UTF-16LE bytes; hex(7) REG_MULTI_SZ, hex(b) REG_QWORD,
//                                 hex(N) any other type; long lists go on over lines ending in a backslash
//   "Old"=-                       deletes the value
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Obsolete]   deletes the key and everything below it
//
// Strings escape only the backslash and the double quote; a key name is written as it is between the brackets
// (the reader takes everything from the first '[' to the last ']'), and no name holds a control character, so
// each name stays on its own line. Lines starting with ';' are comments: an export writes as comments the keys
// a registry command made and the values one set or deleted, which an import so leaves out. Exported files
// are UTF-8; imports accept UTF-8 (with or without a byte-order mark) and UTF-16LE with its mark.
#pragma once

#include "registry/registry.h"

#include <string>
#include <string_view>

namespace qz {

// Splits a full key path ("HKEY_LOCAL_MACHINE\SOFTWARE\x"; the root name in any case, or one of the short
// forms HKLM, HKCU, HKCR, HKU, HKCC) into its predefined root and the path below it. False when the text
// does not start with a root name.
bool ParseKeyPath(std::u16string_view text, HKEY* root, std::u16string* subPath);

// The full name of a predefined root ("HKEY_LOCAL_MACHINE"), or null.
const char16_t* RootKeyName(HKEY root);

// Writes the key at keyPath and everything below it, as of one moment, in the text form with its header.
// ERROR_FILE_NOT_FOUND when the key does not exist; ERROR_BAD_PATHNAME for a path holding a zero character.
LONG ExportRegText(std::u16string_view keyPath, std::string* text);

// Where an import stopped: the line (from 1) and what was wrong with it.
struct RegTextError {
  int line = 0;
  std::string message;
};

// Applies a whole file in one transaction, as the site's own writes. A malformed file (a name holding a
// control character among its faults) changes nothing: the result is ERROR_BAD_FORMAT (or ERROR_INVALID_DATA
// for data that does not fit its type) and *error names the line.
// A failure of the store also changes nothing.
LONG ImportRegText(std::string_view bytes, RegTextError* error);

}  // namespace qz
