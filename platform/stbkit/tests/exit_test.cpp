// A program that ends while the kit presents the external input's test card, without shutting the kit down:
// the kit's threads stop before the process's static state goes, so it exits cleanly.
#include "testing/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KitExitTest, AProgramThatEndsWhileTheTestCardIsPresentedExitsCleanly) {
  // The program ends as presenting starts (the thread's first frame, with the first look-up of the card's
  // font, may be under way) and after one, two and three presented frames.
  for (const char* frames : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("after frames: ") + frames);
    const std::vector<std::string> args = {frames};
    const qz::testing::ProgramResult r = qz::testing::RunProgramApart("qzstbkit_presenting_exit", args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Sanitizer")) << r.err;
  }
}

}  // namespace
