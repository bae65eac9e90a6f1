// A program that ends while the kit presents the external input's test card, without shutting the kit down:
// the kit's threads stop before the process's static state goes, so it exits cleanly.
#include "testing/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KitExitTest, AProgramThatEndsWhileTheTestCardIsPresentedExitsCleanly) {
  // No argument: after three presented frames; a number: that many milliseconds after presenting starts,
  // spread over the first frames, while the first look-up of the card's font may be under way.
  std::vector<std::vector<std::string>> cases = {{}, {"0"}};
  for (int ms = 30; ms <= 130; ms += 10) cases.push_back({std::to_string(ms)});
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "after three frames" : args[0] + " ms");
    const qz::testing::ProgramResult r = qz::testing::RunProgramApart("qzstbkit_presenting_exit", args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Sanitizer")) << r.err;
  }
}

}  // namespace
