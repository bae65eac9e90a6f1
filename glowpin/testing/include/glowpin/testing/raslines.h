// The dial-up lines the remote-access layer has open now, as the connections' tests check them.
#pragma once

#include "ras/ras.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::testing {

// The open connections (RasEnumConnectionsW), at most eight.
inline std::vector<RASCONNW> RasLines() {
  std::vector<RASCONNW> lines(8);
  lines[0].dwSize = sizeof(RASCONNW);
  DWORD size = static_cast<DWORD>(lines.size() * sizeof(RASCONNW)), count = 0;
  EXPECT_EQ(0u, RasEnumConnectionsW(lines.data(), &size, &count));
  lines.resize(count);
  return lines;
}

}  // namespace qz::testing
