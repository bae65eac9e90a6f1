// The owning descriptor closes what it holds once, when it ends, is closed or is assigned over; a released or
// moved-from one closes nothing.
#include "base/uniquefd.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

TEST(UniqueFd, ClosesWhatItHoldsOnce) {
  int raw = -1;
  {
    qz::UniqueFd fd(OpenNull());
    raw = fd.Get();
    ASSERT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  qz::UniqueFd first(OpenNull());
  raw = first.Get();
  qz::UniqueFd second(std::move(first));
  EXPECT_EQ(-1, first.Get());
  EXPECT_EQ(raw, second.Get());
  second = qz::UniqueFd(OpenNull());
  EXPECT_FALSE(IsOpen(raw)) << "assigning over closes the one held before";
  second.Close();
  EXPECT_EQ(-1, second.Get());
  second.Close();  // nothing left to close

  qz::UniqueFd kept(OpenNull());
  const int released = kept.Release();
  { qz::UniqueFd ended(std::move(kept)); }
  EXPECT_TRUE(IsOpen(released));
  ::close(released);
}

TEST(UniqueFd, TheStreamFormClosesItsFile) {
  int raw = OpenNull();
  {
    qz::UniqueFile file(::fdopen(raw, "r"));
    ASSERT_TRUE(file);
  }
  EXPECT_FALSE(IsOpen(raw));
}
