// CoQZVentryGrid's scroll rate and drift correction: the grid builds its sets ahead, each with the time its
// header should reach the screen, while the card scrolls at its own pace. The rate the card really achieves is
// measured over about 10000 appended lines (holds left out) and used for the next builds, and the next build
// time is moved by the drift the last header showed, at most once per correction window.
//
// The measurement's state (stopwatch, line total, begin queue, last corrected time) belongs to each grid; two
// grids of one process do not disturb each other's measurement.
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "gridnumbers.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr DWORD kMsgKtlsRate = 0x4000211C;
constexpr DWORD kMsgKtlsCorrection = 0x4000211A;
constexpr LONG kLinesPerMeasurement = 10000;

using qz::grid::Height;

}  // namespace

DWORD CoQZVentryGrid::GetScrollRate() const {
  std::lock_guard lock(rate_lock_);
  return m_dwScrollRate ? m_dwScrollRate : qz::grid::DefaultScrollRate(m_dwScrollSpeed.load());
}

LONG CoQZVentryGrid::LinesForScrollReCalc() const {
  std::lock_guard lock(rate_lock_);
  return m_lLinesForScrollReCalc;
}

DWORD CoQZVentryGrid::HoldTimeMs() const {
  std::lock_guard lock(rate_lock_);
  return m_dwHoldTime;
}

void CoQZVentryGrid::SetScrollRate(DWORD rate) {
  std::lock_guard lock(rate_lock_);
  m_dwScrollRate = rate;
}

// Called with buffers_lock_ and rate_lock_ held (PrepareFrameBuffersScrolling).
HRESULT CoQZVentryGrid::CalcScrollRate(DWORD lines) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CalcScrollRate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZBodyScrollBuffer.Get(), u"m_pIQZBodyScrollBuffer");
    if (m_lLinesForScrollReCalc == kLinesPerMeasurement) {
      if (rate_stopwatch_.Start() != 0) {
        rate_stopwatch_.Stop();
        rate_stopwatch_.Reset();
        rate_stopwatch_.Start();
      }
      rate_line_total_ = 0;
      m_dwHoldTime = 0;
      LONG queue = 0;
      qz::ChainIfFailed(m_pIQZBodyScrollBuffer->GetBufferQueueLines(&queue), m_pIQZBodyScrollBuffer, ctx,
                        u"Checking begin queue.");
      rate_begin_queue_ = queue;
    } else {
      rate_line_total_ += lines;
    }
    m_lLinesForScrollReCalc = static_cast<LONG>(
        std::max<int64_t>(INT32_MIN, static_cast<int64_t>(m_lLinesForScrollReCalc) - static_cast<int64_t>(lines)));
    if (m_lLinesForScrollReCalc > 0) return;
    if (rate_stopwatch_.Stop() != 0) {
      rate_stopwatch_.Reset();
      return;
    }
    LONG end_queue = 0;
    qz::ChainIfFailed(m_pIQZBodyScrollBuffer->GetBufferQueueLines(&end_queue), m_pIQZBodyScrollBuffer, ctx,
                      u"Checking begin queue.");
    const DWORD old_rate = m_dwScrollRate ? m_dwScrollRate : qz::grid::DefaultScrollRate(m_dwScrollSpeed.load());
    uint64_t elapsed = 0;
    if (rate_stopwatch_.GetElapsed(&elapsed) != 0) {
      rate_stopwatch_.Reset();
      return;
    }
    // A measurement without scrolling time or lines keeps the rate in force.
    if (auto rate = qz::grid::MeasuredScrollRate(rate_line_total_, rate_begin_queue_, end_queue, elapsed, m_dwHoldTime)) {
      m_dwScrollRate = *rate;
    }
    if (static_cast<DWORD>(m_lReportingLevel.load()) > 3) {
      qz::ErrorItem(ctx, kMsgKtlsRate, S_OK, u"Message for KTLS", qz::halvora::kCategoryGrid)
          .Param(u"Config Scroll Rate", m_dwScrollSpeed.load())
          .Param(u"Old Scroll Rate", old_rate)
          .Param(u"New Scroll Rate", m_dwScrollRate ? m_dwScrollRate : old_rate)
          .Param(u"KTLS Reporting Level", m_lReportingLevel.load())
          .Log();
    }
    rate_stopwatch_.Reset();
  });
}

HRESULT CoQZVentryGrid::CorrectBuildTime(FILETIME* time) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetNextBuildTime");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, time, u"pftTime");
    const int64_t now = static_cast<int64_t>(qz::grid::Ticks(qz::CurrentFileTime()));
    const int64_t drift = m_lCurrentDrift.load();
    FILETIME original{}, corrected{};
    {
      std::lock_guard lock(rate_lock_);
      if (last_corrected_ticks_ < 0) last_corrected_ticks_ = now;  // the window opens with the first build time
      if (!qz::grid::DriftCorrectionDue(drift, m_dwMaxDrift.load(), last_corrected_ticks_ / 10000,
                                        m_dwDelayBetweenCorrections.load(), now / 10000)) {
        return;
      }
      original = *time;
      *time = qz::grid::AddMs(*time, drift);
      corrected = *time;
      last_corrected_ticks_ = static_cast<int64_t>(qz::grid::Ticks(corrected));
      if (m_lLinesForScrollReCalc <= 0) m_lLinesForScrollReCalc = kLinesPerMeasurement;
    }
    if (static_cast<DWORD>(m_lReportingLevel.load()) > 3) {
      qz::ErrorItem(ctx, kMsgKtlsCorrection, S_OK, u"Message for KTLS", qz::halvora::kCategoryGrid)
          .Param(u"Current drift", static_cast<LONG>(drift))
          .Param(u"Maximum drift", m_dwMaxDrift.load())
          .Param(u"Original time", static_cast<int64_t>(qz::grid::Ticks(original)))
          .Param(u"Corrected time", static_cast<int64_t>(qz::grid::Ticks(corrected)))
          .Param(u"Config Scroll Rate", m_dwScrollSpeed.load())
          .Param(u"Effective Scroll Rate", GetScrollRate())
          .Param(u"KTLS Reporting Level", m_lReportingLevel.load())
          .Log();
    }
  });
}

HRESULT CoQZVentryGrid::CalcDelayBetweenCorrections() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CalcDelayBetweenCorrections");
  return qz::FunctionFrame(ctx, [&] {
    LONG body_height = 0;
    {
      std::lock_guard lock(buffers_lock_);
      body_height = Height(scene_body_rect_);
    }
    m_dwDelayBetweenCorrections.store(
        qz::grid::DelayBetweenCorrections(body_height, m_lScrollQueueSize.load(), GetScrollRate()));
  });
}
