// The item a failed call left on the thread, in short, for compact checks in a table of cases.
#pragma once

#include "testing/itemreader.h"

#include <string>
#include <string_view>

namespace qz::testing {

// A failed call's item: its code and result, the descriptions of its first context (where it was raised) and
// of its last, and the value of one parameter.
struct Failure {
  DWORD code = 0;
  HRESULT hr = 0;
  std::u16string first, last, param;
};

// Takes the thread's item (a test failure when there is none) and keeps the parameter called paramName.
inline Failure TakeFailure(std::u16string_view paramName = u"PARAM") {
  const ItemRecord item = TakeThreadItem();
  Failure f{item.code, item.hr, {}, {}, item.Param(paramName)};
  if (!item.contexts.empty()) {
    f.first = item.contexts.front().description;
    f.last = item.contexts.back().description;
  }
  return f;
}

}  // namespace qz::testing
