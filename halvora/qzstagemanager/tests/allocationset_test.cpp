// The allocation order of a device source's handles: the insertion's admissions and refusals, and a tree that
// stays sound whatever priorities and windows cross.
#include "qzallocationset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr uint64_t kSecond = 10'000'000;  // FILETIME ticks

QZSourceAllocation Record(LONG handle, LONG priority, uint64_t startSeconds, uint64_t durationSeconds) {
  QZSourceAllocation r;
  r.handle = handle;
  r.priority = priority;
  r.start = startSeconds * kSecond;
  r.end = r.start + durationSeconds * kSecond;
  return r;
}

std::vector<LONG> Handles(const QZAllocationSet& set) {
  std::vector<LONG> out;
  for (const auto& r : set.InOrder()) out.push_back(r.handle);
  return out;
}

}  // namespace

TEST(AllocationSet, AdmissionsAndRefusalsFollowTheOrder) {
  struct Step {
    QZSourceAllocation record;
    bool admitted;
    std::vector<LONG> order;  // handles in order afterwards
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"an overlapping window of the same priority is refused",
       {{Record(0, 5, 0, 600), true, {0}}, {Record(1, 5, 300, 600), false, {0}}}},
      {"a later window of the same priority goes first",
       {{Record(0, 5, 0, 600), true, {0}}, {Record(2, 5, 600, 600), true, {2, 0}}}},
      {"touching windows: the later one goes first, either way round",
       {{Record(2, 5, 600, 600), true, {2}}, {Record(0, 5, 0, 600), true, {2, 0}}}},
      {"a stronger record goes first", {{Record(0, 5, 0, 600), true, {0}}, {Record(3, 7, 0, 600), true, {3, 0}}}},
      {"a weaker record goes after", {{Record(0, 5, 0, 600), true, {0}}, {Record(4, 3, 0, 600), true, {0, 4}}}},
      {"a clean-up claim inside a running window goes behind it",
       {{Record(0, 5, 0, 600), true, {0}}, {Record(5, -1, 300, 0), true, {0, 5}}}},
      {"a clean-up claim after the window ended goes first",
       {{Record(0, 5, 0, 600), true, {0}}, {Record(6, -1, 900, 0), true, {6, 0}}}},
      {"a duplicate window is refused", {{Record(0, 5, 0, 600), true, {0}}, {Record(7, 5, 0, 600), false, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QZAllocationSet set;
    for (const Step& step : c.steps) {
      EXPECT_EQ(step.admitted, set.Insert(step.record));
      EXPECT_EQ(step.order, Handles(set));
      EXPECT_TRUE(set.Valid());
    }
  }
}

TEST(AllocationSet, ReleasingTheOwnerHandsOwnershipOn) {
  QZAllocationSet set;
  ASSERT_TRUE(set.Insert(Record(0, 5, 0, 600)));
  ASSERT_TRUE(set.Insert(Record(2, 5, 600, 600)));
  EXPECT_EQ(2, set.First()->handle);
  EXPECT_TRUE(set.RemoveHandle(2));
  EXPECT_EQ(0, set.First()->handle);
  EXPECT_FALSE(set.RemoveHandle(2));
  EXPECT_TRUE(set.RemoveHandle(0));
  EXPECT_EQ(nullptr, set.First());
  EXPECT_TRUE(set.Empty());
}

// Priorities and windows that cross make the order inconsistent; the set must still be a sound tree whose
// first record is the leftmost one, and every admitted record must be removable by its handle.
TEST(AllocationSet, CrossingPrioritiesKeepTheTreeSound) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 200; ++round) {
    QZAllocationSet set;
    std::vector<LONG> admitted;
    for (LONG handle = 0; handle < 60; ++handle) {
      const QZSourceAllocation r = Record(handle, static_cast<LONG>(random() % 5) - 1, random() % 40, random() % 8);
      const bool inserted = set.Insert(r);
      if (inserted) admitted.push_back(handle);
      ASSERT_TRUE(set.Valid());
      ASSERT_EQ(admitted.size(), set.Size());
      const auto order = set.InOrder();
      ASSERT_EQ(order.front().handle, set.First()->handle);
      if (inserted) {
        // The record admitted has, just before it, one that goes before it (or none).
        const auto at = std::find_if(order.begin(), order.end(), [&](const auto& o) { return o.handle == handle; });
        ASSERT_NE(order.end(), at);
        if (at != order.begin()) {
          EXPECT_TRUE(QZSourceAllocation::GoesBefore(*(at - 1), r));
        }
      }
      // Now and then a handle goes.
      if (!admitted.empty() && random() % 4 == 0) {
        const size_t pick = random() % admitted.size();
        ASSERT_TRUE(set.RemoveHandle(admitted[pick]));
        admitted.erase(admitted.begin() + static_cast<ptrdiff_t>(pick));
        ASSERT_TRUE(set.Valid());
      }
    }
    std::shuffle(admitted.begin(), admitted.end(), random);
    for (LONG handle : admitted) {
      ASSERT_TRUE(set.RemoveHandle(handle));
      ASSERT_TRUE(set.Valid());
    }
    EXPECT_TRUE(set.Empty());
  }
}
