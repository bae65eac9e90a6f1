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
#pragma once

#include "registry/regfile.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qz::testing {

inline void LoadRegistry(std::string_view text) {
  constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
  std::string full(text);
  if (full.find(kHeader) == std::string::npos) full = std::string(kHeader) + "\n" + full;
  RegTextError error;
  LONG rc = ImportRegText(full, &error);
  if (rc != ERROR_SUCCESS) ADD_FAILURE() << "registry text, line " << error.line << ": " << error.message;
}

}  // namespace qz::testing
