// Filling the test's own registry store from registry-editor text, for tests of components that read their
// configuration from the registry:
//
//   qz::testing::LoadRegistry(R"(
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Ventry Grid]
//     "Start Delay"=dword:00000005
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Ventry Grid\Database]
//     "DSN"="site"
//   )");
//
// The header line may be left out. The whole text is applied in one transaction; a malformed text fails
// the test with the line at fault. Tests that use it link qzregistry.
//
// RegistryValue reads back a string value; ClassesValue and HasClassesKey what a library's registration wrote
// under HKEY_CLASSES_ROOT. MultiSz and Dword write a REG_MULTI_SZ and a REG_DWORD value for such a text, RegText a
// string between its quotes.
#pragma once

#include "base/utf.h"
#include "registry/regfile.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qz::testing {

// A REG_MULTI_SZ value in registry-editor text.
inline std::string MultiSz(const std::vector<std::string>& strings) {
  std::string out = "hex(7):";
  char hex[8];
  for (const auto& s : strings) {
    for (char16_t c : qz::ToUtf16(s) + u'\0') {
      std::snprintf(hex, sizeof hex, "%02x,%02x,", c & 0xFF, c >> 8);
      out += hex;
    }
  }
  return out + "00,00";
}

// A text as it is written between the quotes of registry-editor text: backslashes and quotes escaped.
inline std::string RegText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A REG_DWORD value as a line of registry-editor text: "name"=dword:<eight hex digits>.
inline std::string Dword(std::string_view name, DWORD value) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", value);
  return "\"" + std::string(name) + "\"=dword:" + hex + "\n";
}

inline void LoadRegistry(std::string_view text) {
  constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
  std::string full(text);
  if (full.find(kHeader) == std::string::npos) full = std::string(kHeader) + "\n" + full;
  RegTextError error;
  LONG rc = ImportRegText(full, &error);
  if (rc != ERROR_SUCCESS) ADD_FAILURE() << "registry text, line " << error.line << ": " << error.message;
}

// The default value (name null) or a named string value of root\key; "<no key>" when the key is missing,
// "<no value>" when the value is.
inline std::u16string RegistryValue(HKEY root, const std::u16string& key, const char16_t* name = nullptr) {
  ScopedRegKey k;
  if (k.OpenForRead(root, key.c_str()) != ERROR_SUCCESS) return u"<no key>";
  std::u16string value;
  if (RegReadString(k.Get(), name, &value) != ERROR_SUCCESS) return u"<no value>";
  return value;
}

// The same under HKEY_CLASSES_ROOT.
inline std::u16string ClassesValue(const std::u16string& key, const char16_t* name = nullptr) {
  return RegistryValue(HKEY_CLASSES_ROOT, key, name);
}

inline bool HasClassesKey(const std::u16string& key) {
  ScopedRegKey k;
  return k.OpenForRead(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS;
}

}  // namespace qz::testing
