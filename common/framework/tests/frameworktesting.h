// What several of the framework's tests share: a new error item, and bytes written as hex.
#pragma once

#include "framework/coqzerrorinfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace frameworktest {

// "57 00 07 80" -> bytes.
inline std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  unsigned v;
  int n;
  while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
    out.push_back(static_cast<uint8_t>(v));
    text += n;
  }
  return out;
}

// A new error item of the framework's class.
inline qz::ComPtr<CoQZErrorInfo> NewItem() {
  qz::ComPtr<CoQZErrorInfo> item;
  EXPECT_EQ(S_OK, CoQZErrorInfo::CreateQZErrorInfo(&item));
  return item;
}

}  // namespace frameworktest
