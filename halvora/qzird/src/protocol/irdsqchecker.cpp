// The signal checkers; see irdsqchecker.h.
#include "irdsqchecker.h"

#include "framework/qzerrors.h"
#include "framework/qzexceptions.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/ird.h"
#include "irdcodes.h"
#include "irdmessagemaker.h"

#include <cmath>

namespace {
constexpr ULONG kDefaultSampleSize = 16;
}  // namespace

HRESULT CIRDSQChecker::CheckSampleSize(ULONG sample_size, const std::u16string& name) {
  // The bound is inclusive: 0x10000 passes and 0x10001 is logged and refused. Zero passes as well,
  // because the constructor replaces it with the default.
  if (sample_size <= kMaxSampleSize) return S_OK;
  // A window is averaged from memory: a size from the registry never decides how much is taken.
  const HRESULT too_long = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDSQChecker::CheckSampleSize", name.c_str());
  qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, too_long, u"Sample Size too large")
      .Param(u"RegValue", uint64_t{sample_size})
      .Param(u"Largest", kMaxSampleSize)
      .Log();
  return too_long;
}

// The maker may be null, which leaves the name empty; it is read only here and the pointer is not
// kept.
CIRDSQChecker::CIRDSQChecker(const CMessageMaker* maker, ULONG sample_size)
    : m_ulSampleSize(sample_size), m_strName(maker ? maker->Name() : std::u16string()) {
  // Checked before anything else: the throw ends construction before a derived class allocates its
  // sample vector.
  const HRESULT checked = CheckSampleSize(m_ulSampleSize, m_strName);
  if (FAILED(checked)) throw qz::ComError(checked);
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDSQChecker::CIRDSQChecker", m_strName.c_str());
  if (m_ulSampleSize == 0) {
    qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_INVALIDARG, u"Sample Size")
        .Param(u"RegValue", 0)
        .Param(u"Used", kDefaultSampleSize)
        .Log();
    m_ulSampleSize = kDefaultSampleSize;
  }
}

// The caller compares, since the two checkers fail in opposite directions; the flag carries the
// last outcome to the next window. Windows out, out, in, in log two "Out of tolerance", one
// "Signal is better", then nothing.
void CIRDSQChecker::Evaluate(const char16_t* method, bool out_of_tolerance, const char16_t* metric, double average,
                             double threshold) {
  CQZMethodContext ctx(CLSID_QZIRD, method, m_strName.c_str());
  if (out_of_tolerance) {
    qz::ErrorItem(ctx, qz::ird::kMsgOutOfTolerance, E_FAIL, u"Out of tolerance")
        .Param(u"IRD Signal metric named", metric)
        .Param(u"value ", average)
        .Param(u"threashold", threshold)
        .Log();
    m_bOutOfTolerance = true;
  } else if (m_bOutOfTolerance) {
    qz::ErrorItem(ctx, qz::ird::kMsgSignalBetter, E_FAIL, u"Signal is better")
        .Param(u"IRD Signal metric named", metric)
        .Param(u"value ", average)
        .Param(u"threashold", threshold)
        .Log();
    m_bOutOfTolerance = false;
  }
  // Only the count restarts. Old samples stay in the vector until AddSample overwrites them, which
  // it does for all of them before it reports again.
  m_ulSampleCount = 0;
}

// The base constructor has already bounded m_ulSampleSize and replaced zero, so the vector gets
// its final length here and AddSample never resizes it.
CIRDSignalToNoise::CIRDSignalToNoise(const CMessageMaker* maker, float threshold, ULONG sample_size)
    : CIRDSQChecker(maker, sample_size), threshold_(threshold), m_Samples(m_ulSampleSize) {}

HRESULT CIRDSignalToNoise::AddSample(float sample) {
  if (m_ulSampleCount < m_ulSampleSize) {
    m_Samples[m_ulSampleCount++] = sample;
    return S_OK;
  }
  // With a size of 3, calls one to three store and the fourth reports, so a window takes four
  // calls.
  return Report();
}

HRESULT CIRDSignalToNoise::Report() {
  double sum = 0;
  // Adds up the whole vector, not m_ulSampleCount entries, so the average is meaningful only for a
  // full window.
  for (float s : m_Samples) sum += s;
  const double average = sum / m_ulSampleSize;
  // A window that is not a number counts as within tolerance.
  Evaluate(u"CIRDSignalToNoise::Report", average < threshold_, u"Signal To Noise", average, threshold_);
  return S_OK;
}

CIRDSignalQuality::CIRDSignalQuality(const CMessageMaker* maker, ULONG threshold, ULONG sample_size)
    : CIRDSQChecker(maker, sample_size), threshold_(threshold), m_Samples(m_ulSampleSize) {}

HRESULT CIRDSignalQuality::AddSample(ULONG sample) {
  if (m_ulSampleCount < m_ulSampleSize) {
    m_Samples[m_ulSampleCount++] = sample;
    return S_OK;
  }
  return Report();
}

HRESULT CIRDSignalQuality::Report() {
  // 64 bits are needed: 0x10000 samples near the ULONG maximum add up to almost 2^48.
  uint64_t sum = 0;
  for (ULONG s : m_Samples) sum += s;
  // Integer division drops the fraction: 10, 11, 11 add up to 32 and give 10, which is not above a
  // threshold of 10.
  const ULONG average = static_cast<ULONG>(sum / m_ulSampleSize);
  Evaluate(u"CIRDSignalQuality::Report", average > threshold_, u"Signal Quality", average, threshold_);
  return S_OK;
}
