// The data reports of a listing grid scene; see qznodatareport.h.
#include "qznodatareport.h"

#include "framework/qzerrors.h"

#include <mutex>

namespace {

constexpr LONG kCategoryGrid = 5;
constexpr DWORD kMsgFirstNoData = 0xC000213A;
constexpr DWORD kMsgStillNoData = 0xC000213B;
constexpr DWORD kMsgDataReturned = 0x40002140;
constexpr int64_t kHour = 3600000;

std::mutex g_noDataLock;
bool g_noDataReportSet = false;  // guarded by g_noDataLock
CQZDateTime g_lastNoDataReport;  // guarded by g_noDataLock

}  // namespace

void ReportNoDataFor(const CQZMethodContext& ctx, QZNoDataState& state, const std::u16string& description) {
  const CQZDateTime now;
  std::lock_guard lock(g_noDataLock);
  // The first call in the process starts the hour at now, so no "still no data" report can follow
  // from a time that was never set.
  if (!g_noDataReportSet) {
    g_lastNoDataReport = now;
    g_noDataReportSet = true;
  }
  if (state.m_boHadData) {
    qz::ErrorItem(ctx, kMsgFirstNoData, S_OK, description, kCategoryGrid).Log();
    state.m_boHadData = false;
    state.m_boNoDataReported = true;
    g_lastNoDataReport = now;
  }
  // Never true right after a first report, which has just set the shared time to now. The
  // comparison is strict: exactly 3600000 ms logs nothing, one more does.
  if (now.DiffMilliseconds(g_lastNoDataReport) > kHour) {
    qz::ErrorItem(ctx, kMsgStillNoData, S_OK, description, kCategoryGrid)
        .Param(u"Last success", state.m_dtLastSuccess.FormatLocal(std::u16string_view(u"%#m/%#d/%Y %#H:%M:%S")))
        .Log();
    g_lastNoDataReport = now;
  }
}

// Logs on each call, whether or not a series was open. It takes no lock because it changes only
// the scene's own state and leaves the shared report time alone.
void ReportDataFor(const CQZMethodContext& ctx, QZNoDataState& state, const std::u16string& description, LONG rows) {
  qz::ErrorItem(ctx, kMsgDataReturned, S_OK, description, kCategoryGrid).Param(u"Rows returned", rows).Log();
  state.m_boHadData = true;
  state.m_boNoDataReported = false;
  state.m_dtLastSuccess = CQZDateTime();
}
