// The data reports of a listing grid scene: the first empty query of a series is logged, then at most one
// "still no data" report an hour for all grid scenes of the process together, and the first query with rows
// after that ends the series. Each grid director builds on its own thread, so the process-wide time of the last
// no-data report is read, compared and set under one lock; a scene's own state is its build thread's.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"

#include <string>

struct QZNoDataState {
  bool m_boHadData = true;           // the next empty query starts a series
  bool m_boNoDataReported = false;   // a series was reported and no data report followed
  CQZDateTime m_dtLastSuccess;       // when rows were last reported
};

// Logs the empty query (description: the scene's log text) as the series and the hour allow.
void ReportNoDataFor(const CQZMethodContext& ctx, QZNoDataState& state, const std::u16string& description);
// Logs that rows came back and ends the series.
void ReportDataFor(const CQZMethodContext& ctx, QZNoDataState& state, const std::u16string& description, LONG rows);
