// The signal checkers: windows of samples to the items they log.
#include "base/utf.h"
#include "framework/qzexceptions.h"
#include "irdcodes.h"
#include "irdsqchecker.h"
#include "testing/fakelogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The checker items logged, in order: "out <value>" and "better <value>".
std::vector<std::u16string> Outcomes(qz::testing::ScopedFakeLogger& logger) {
  std::vector<std::u16string> out;
  for (const auto& r : logger.Records()) {
    if (r.code == qz::ird::kMsgOutOfTolerance) out.push_back(u"out " + r.Param(u"value ") + u" / " + r.Param(u"threashold"));
    if (r.code == qz::ird::kMsgSignalBetter) out.push_back(u"better " + r.Param(u"value "));
  }
  return out;
}

TEST(IRDCheckers, WindowsToItems) {
  struct Row {
    const char* name;
    bool noise;  // signal-to-noise (floats, low is bad) or quality (unsigned, high is bad)
    double threshold;
    unsigned size;
    std::vector<double> samples;
    size_t expected_items;
    const char16_t* first;
  };
  const Row rows[] = {
      // The (size+1)-th call evaluates the window and is dropped.
      {"snr 4 4 4 below 5", true, 5.0, 3, {4, 4, 4, 99}, 1, u"out 4 / 5"},
      {"snr back above", true, 5.0, 3, {4, 4, 4, 99, 6, 6, 6, 99}, 2, u"out 4 / 5"},
      {"snr twice below", true, 5.0, 3, {4, 4, 4, 0, 4, 4, 4, 0}, 2, u"out 4 / 5"},
      {"snr within from the start", true, 5.0, 3, {6, 6, 6, 0}, 0, nullptr},
      {"quality equal to the threshold", false, 10, 3, {10, 10, 10, 0}, 0, nullptr},
      {"quality 10 11 11 truncates to 10", false, 10, 3, {10, 11, 11, 0}, 0, nullptr},
      {"quality above", false, 10, 3, {20, 20, 21, 0}, 1, u"out 20 / 10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qz::testing::ScopedFakeLogger logger;
    CIRDSignalToNoise snr(nullptr, static_cast<float>(row.threshold), row.size);
    CIRDSignalQuality quality(nullptr, static_cast<ULONG>(row.threshold), row.size);
    for (double s : row.samples) {
      EXPECT_EQ(S_OK, row.noise ? snr.AddSample(static_cast<float>(s)) : quality.AddSample(static_cast<ULONG>(s)));
    }
    const auto items = Outcomes(logger);
    ASSERT_EQ(row.expected_items, items.size());
    if (row.first) {
      EXPECT_EQ(row.first, items[0]);
    }
  }
}

TEST(IRDCheckers, ASampleSizeOfZeroCountsAsSixteen) {
  qz::testing::ScopedFakeLogger logger;
  CIRDSignalQuality quality(nullptr, 10, 0);
  EXPECT_EQ(16u, quality.m_ulSampleSize);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(S_OK, quality.AddSample(50));
  EXPECT_EQ(1u, Outcomes(logger).size());
  bool logged = false;
  for (const auto& r : logger.Records()) logged |= r.contexts.size() && r.Param(u"RegValue") == u"0";
  EXPECT_TRUE(logged);
}

// A window larger than a signal monitor needs is refused before anything is taken for it: the constructor
// logs the value and fails with a length error. The largest is taken.
TEST(IRDCheckers, ASampleSizeAboveTheLargestFailsWithALengthErrorAndARecord) {
  const ULONG sizes[] = {CIRDSQChecker::kMaxSampleSize + 1, 0x4000000, 0x40000000, 0xFFFFFFFF};
  for (ULONG size : sizes) {
    for (bool noise : {true, false}) {
      SCOPED_TRACE(testing::Message() << size << (noise ? " signal-to-noise" : " quality"));
      qz::testing::ScopedFakeLogger logger;
      HRESULT failed = S_OK;
      try {
        if (noise) CIRDSignalToNoise(nullptr, 5.0f, size);
        else CIRDSignalQuality(nullptr, 10, size);
      } catch (const qz::ComError& e) {
        failed = e.Error();
      }
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BAD_LENGTH), failed);
      ASSERT_EQ(1u, logger.Records().size());
      EXPECT_EQ(std::to_string(size), qz::ToUtf8(logger.Records()[0].Param(u"RegValue")));
    }
  }
  qz::testing::ScopedFakeLogger logger;
  CIRDSignalQuality largest(nullptr, 10, CIRDSQChecker::kMaxSampleSize);
  for (ULONG i = 0; i <= CIRDSQChecker::kMaxSampleSize; ++i) EXPECT_EQ(S_OK, largest.AddSample(50));
  EXPECT_EQ(1u, Outcomes(logger).size());
}

}  // namespace
