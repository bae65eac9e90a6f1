// The workbench's tests and their catalogue (see qzscreeningroom/test.h).
#include "qzscreeningroom/test.h"

#include "base/clock.h"

#include <cstdio>
#include <ctime>

namespace qz::screeningroom {
namespace {

// The platform's wall clock as local broken-down time.
std::tm LocalNow() {
  // Ticks are 100 nanoseconds counted from 1601, and this constant is 1970 on that scale. A value
  // 10,000,000 above it becomes second 1.
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
  const uint64_t ticks = qz::WallTicks();
  const std::time_t seconds = static_cast<std::time_t>((ticks - kUnixEpochTicks) / 10000000ull);
  std::tm local{};
  // The _r form fills the caller's own structure, so threads that stamp messages at the same time
  // do not share a buffer.
  localtime_r(&seconds, &local);
  return local;
}

// The wording and the image number shown for one status code.
struct StatusRow {
  const char* text;
  long image;
};

// Rows stand in the order of the status codes, which count from 1: code 3 reads row 2, "In
// progress". A new code needs its row at the matching place.
constexpr StatusRow kStatusRows[] = {
    {"Uninitialized", 4}, {"Initialized", 4}, {"In progress", 5}, {"Complete and failed", 7},
    {"Complete and passed", 8}, {"User halted", 7},
};

}  // namespace

// ---- error manager -------------------------------------------------------------------------------------------

HRESULT CWorkbenchErrorManager::ReportError(const std::string& class_name, const std::string& function,
                                            const std::string& error, HRESULT /*result*/, bool show) {
  std::string details;
  {
    std::lock_guard lock(mutex_);
    // Each failure adds a line, shown or not. An inner failure with show false followed by an
    // outer one with show true gives a single report holding both lines.
    details_ += "Class:" + class_name + "-Function:" + function + "-Error:" + error + "\n";
    if (!show) return S_OK;
    // The swap empties the collected text, so the next report starts afresh. It also lets the
    // report be shown without the lock, and other threads can go on reporting meanwhile.
    details.swap(details_);
  }
  operatortools::CExceptionReport report;
  report.Initialize(kReportTitle, error, details, true);
  // Without a presenter the result is E_FAIL, and the collected lines have already been taken.
  const HRESULT hr = presenter_ ? presenter_->ShowReport(report) : E_FAIL;
  if (FAILED(hr)) {
    if (presenter_)
      presenter_->ShowInternalError("An error occured in the exception handling code.\nError details: "
                                    "ExceptionReportDialog - DoModal failed");
    return E_FAIL;
  }
  return S_OK;
}

std::string CWorkbenchErrorManager::Details() const {
  std::lock_guard lock(mutex_);
  // Holds only the lines gathered since the last report that was to be shown.
  return details_;
}

// ---- CTest ---------------------------------------------------------------------------------------------------

CTest::CTest(CTestList* list, std::string name, TestKind kind)
    : m_pTestList(list), m_strName(std::move(name)), m_nKind(kind) {
  // Fills the text directly instead of through SetStatus, so creating a test sends no status line
  // to the window.
  long image = 0;
  const HRESULT hr = GetStatusString(QZ_TEST_STATE_UNINITIALIZED, &m_strStatusText, &image);
  if (FAILED(hr)) ReportException("CTest", "CTest", "GetStatusInfo failed", hr, false);
}

HRESULT CTest::RunDialog() {
  // The dialog's outcome is not returned here. It is found in the test's status.
  m_pTestList->Ui().RunTestDialog(*this);
  return 0;
}

HRESULT CTest::GetStatus(long* status) const {
  *status = Status();
  return S_OK;
}

long CTest::Status() const {
  std::lock_guard lock(status_mutex_);
  return m_nStatus;
}

HRESULT CTest::SetStatus(long status) {
  std::string old_text, new_text;
  long image = 0;
  {
    std::lock_guard lock(status_mutex_);
    // Setting the same status again succeeds silently, with no message and no new record.
    if (status == m_nStatus) return S_OK;
    // Both texts are fetched under the lock that covers the change, so the line names the status
    // that was really replaced, as in "from 'Initialized' to 'In progress'".
    GetStatusString(m_nStatus, &old_text, &image);
    GetStatusString(status, &new_text, &image);
    m_nStatus = status;
  }
  // The line and the record are made outside the lock: the line waits for the user-interface thread.
  if (FAILED(AddMessage("Test status changed from '" + old_text + "' to '" + new_text + "'"))) {
    // The new status is already stored at this point, and E_FAIL does not take it back.
    m_pTestList->Ui().MessageBox("Error", "AddMessage");
    return E_FAIL;
  }
  if (FAILED(DisplayStatusInfo())) {
    m_pTestList->Ui().MessageBox("Error", "DisplayStatusInfo failed");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CTest::DisplayStatusInfo() {
  CStatusRecord record;
  // Reads the status afresh, so after two quick changes from different threads the record shows
  // the current one.
  record.status = Status();
  GetStatusString(record.status, &record.status_text, &record.image);
  record.time_item = m_hTimeItem;
  record.status_item = m_hStatusItem;
  FormatTime(&record.time_text);
  m_pTestList->Ui().TestStatus(m_nKind, record);
  return S_OK;
}

HRESULT CTest::GetStatusString(long status, std::string* text, long* image) const {
  // A code outside the table still returns S_OK but leaves both outputs untouched, so callers give
  // them a starting value.
  if (status < QZ_TEST_STATE_UNINITIALIZED || status > QZ_TEST_STATE_USER_HALTED) return S_OK;
  const StatusRow& row = kStatusRows[status - 1];
  *text = row.text;
  *image = row.image;
  // The test with exactly this name shows image 9 while in progress, where the others show 5.
  if (status == QZ_TEST_STATE_IN_PROGRESS && m_strName == "STB Card") *image = 9;
  return S_OK;
}

HRESULT CTest::DisplayStage(const std::string& text) {
  // The number is used first and raised afterwards: at stage 2 of 5 the line reads "Stage 2 of 5 -
  // ..." and the next call says 3.
  m_pTestList->Ui().StageLine(m_strName, "Stage " + std::to_string(m_nStage) + " of " + std::to_string(m_nStages) +
                                             " - " + text);
  ++m_nStage;
  return S_OK;
}

HRESULT CTest::ReportException(const std::string& class_name, const std::string& function, const std::string& error,
                               HRESULT result, bool show) {
  return m_pTestList->ErrorManager().ReportError(class_name, function, error, result, show);
}

HRESULT CTest::AddMessage(const std::string& message) { return m_pTestList->AddMessage(message); }

HRESULT CTest::FormatTime(std::string* text) {
  const std::tm local = LocalNow();
  char buffer[16];
  // The hour has no leading zero and the minute has two digits, giving 9:05 or 14:30.
  std::snprintf(buffer, sizeof(buffer), "%d:%02d", local.tm_hour, local.tm_min);
  *text = buffer;
  return S_OK;
}

CExternalTest::CExternalTest(CTestList* list, std::string command, std::string name, TestKind kind,
                             std::string service)
    : CTest(list, std::move(name), kind),
      m_strCommand(std::move(command)),
      m_pServiceMaster(std::make_unique<operatortools::CServiceMaster>()),
      m_strServiceName(std::move(service)) {
  // A failed enumeration is recorded without being shown, and the test object is still created.
  if (FAILED(m_pServiceMaster->EnumServices()))
    ReportException("CExternalTest", "CExternalTest", "CExternalTest - m_pServiceMaster->EnumServices failed", E_FAIL,
                    false);
}

// ---- CTestList -----------------------------------------------------------------------------------------------

CTestList::CTestList(CWorkbenchUi* ui) : ui_(ui), error_manager_(std::make_unique<CWorkbenchErrorManager>(ui)) {
  // tests_ owns the objects, while required_ and auxiliary_ point into it under keys that start at
  // 1: tests_[5] is auxiliary_[1]. The error manager already exists here, because a test's
  // constructor may report a failure.
  tests_[0] = std::make_unique<CSealevelBitCheckTest>(this);
  required_[1] = tests_[0].get();
  tests_[1] = std::make_unique<CIRDTest>(this, QZ_TEST_KIND_REQUIRED, "IRD Signal Quality - COM1", "COM1");
  required_[2] = tests_[1].get();
  tests_[2] = std::make_unique<CIRDTest>(this, QZ_TEST_KIND_REQUIRED, "IRD Signal Quality - COM2", "COM2");
  required_[3] = tests_[2].get();
  tests_[3] = std::make_unique<CRASHomeTest>(this);
  required_[4] = tests_[3].get();
  tests_[4] = std::make_unique<CSTBCardTest>(this);
  required_[5] = tests_[4].get();
  tests_[5] = std::make_unique<CMemoryProfileTest>(this);
  auxiliary_[1] = tests_[5].get();
  tests_[6] = std::make_unique<CDSR4200VTest>(this);
  auxiliary_[2] = tests_[6].get();
  tests_[7] = std::make_unique<CSatelliteReceptionTest>(this);
  auxiliary_[3] = tests_[7].get();
}

CTestList::~CTestList() = default;

HRESULT CTestList::CheckAllTestsDone() {
  bool done = true;
  // Only a passed status counts, so one halted or untried required test makes the result false.
  // Auxiliary tests are not consulted.
  for (const auto& [key, test] : required_) done = done && test->Status() == QZ_TEST_STATE_COMPLETE_PASSED;
  m_bAllTestsDone = done;
  return S_OK;
}

void CTestList::SetCurrentTest(const std::string& name) {
  // A test's worker thread reads the name through AddMessage while the dialog's side may be
  // setting it.
  std::lock_guard lock(current_mutex_);
  current_test_ = name;
}

std::string CTestList::CurrentTest() const {
  std::lock_guard lock(current_mutex_);
  return current_test_;
}

HRESULT CTestList::AddMessage(const std::string& message) {
  const std::tm local = LocalNow();
  char stamp[16];
  std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
  // The line goes under the current test's name, whichever test sent it, and reads like "14:05:09
  // - Play commanded".
  ui_->OutputMessage(CurrentTest(), std::string(stamp) + " - " + message);
  return S_OK;
}

// A new object holds the wall-clock moment at which it was created.
CDueTime::CDueTime() : ticks_(qz::WallTicks()) {}

}  // namespace qz::screeningroom
