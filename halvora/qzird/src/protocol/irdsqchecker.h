// The signal checkers: each collects a window of samples, averages it and logs "Out of tolerance" for every
// window on the wrong side of its threshold and "Signal is better" once when a window is back. The signal-to-
// noise checker (decibels, floats) is out of tolerance below its threshold, the signal-quality checker (raw
// unsigned values) above it. Used only on the receiver's worker thread.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <string>
#include <vector>

class CMessageMaker;

class CIRDSQChecker {
 public:
  // The largest window (the samples of more than 18 hours at one poll a second).
  static constexpr ULONG kMaxSampleSize = 0x10000;

  // A sample_size above kMaxSampleSize is logged and fails with ERROR_BAD_LENGTH (as a qz::ComError).
  CIRDSQChecker(const CMessageMaker* maker, ULONG sample_size);

  // S_OK for a size the checkers take; else logs "Sample Size too large" for the device `name` and returns
  // HRESULT_FROM_WIN32(ERROR_BAD_LENGTH). The device asks before it opens anything.
  static HRESULT CheckSampleSize(ULONG sample_size, const std::u16string& name);
  virtual ~CIRDSQChecker() = default;
  virtual HRESULT Report() = 0;

  ULONG m_ulSampleCount = 0;
  bool m_bOutOfTolerance = false;
  ULONG m_ulSampleSize;  // at least 1: a size of 0 counts as 16 (logged)
  std::u16string m_strName;

 protected:
  // Logs the outcome of a window and starts the next.
  void Evaluate(const char16_t* method, bool out_of_tolerance, const char16_t* metric, double average,
                double threshold);
};

class CIRDSignalToNoise : public CIRDSQChecker {
 public:
  CIRDSignalToNoise(const CMessageMaker* maker, float threshold, ULONG sample_size);
  // Stores the sample, or (window full) evaluates it and drops this sample.
  HRESULT AddSample(float sample);
  HRESULT Report() override;

 private:
  float threshold_;
  std::vector<float> m_Samples;
};

class CIRDSignalQuality : public CIRDSQChecker {
 public:
  CIRDSignalQuality(const CMessageMaker* maker, ULONG threshold, ULONG sample_size);
  HRESULT AddSample(ULONG sample);
  HRESULT Report() override;

 private:
  ULONG threshold_;
  std::vector<ULONG> m_Samples;
};
