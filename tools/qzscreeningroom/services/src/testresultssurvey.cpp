// The external-tool test survey (see qzscreeningroom/testresultssurvey.h).
#include "qzscreeningroom/testresultssurvey.h"

namespace qz::screeningroom {

void TestResultsSurvey::Report(const char* function, const std::string& text, HRESULT hr) {
  if (test_) test_->ReportException("CDialogTestResultsSurvey", function, text, hr);
}

HRESULT TestResultsSurvey::Setup(SurveyedTest* test) {
  if (!test) return E_POINTER;
  test_ = test;
  HRESULT hr = test_->SetStatus(kStatusInitialized);
  if (FAILED(hr)) {
    Report("Setup", "m_pTest->SetStatus failed", hr);
    return hr;
  }
  hr = test_->AddMessage("Starting the service named : " + test_->ServiceName());
  if (FAILED(hr)) {
    Report("Setup", "m_pTest->AddMessage failed", hr);
    return hr;
  }
  hr = test_->ServiceMaster().StartService(test_->ServiceName());
  if (FAILED(hr)) Report("Setup", "m_pTest->m_pServiceMaster->StartService Failed", hr);
  return hr;
}

void TestResultsSurvey::Open() {
  if (test_ && view_.set_caption) view_.set_caption(test_->Name());
  if (view_.show_survey) view_.show_survey(false);
}

HRESULT TestResultsSurvey::Run() {
  if (!test_) return E_UNEXPECTED;
  HRESULT hr = test_->SetStatus(kStatusInProgress);
  if (FAILED(hr)) {
    Report("OnOk", "m_pTest->SetStatus failed", hr);
    return hr;
  }
  started_ = true;
  std::vector<std::string> argv;
  hr = ExternalToolArguments(test_->Command(), program_dir_, &argv);
  if (SUCCEEDED(hr)) hr = runner_(argv);
  if (FAILED(hr)) {
    Report("RunPerformanceMonitor", "CreateProcess - RunPerformanceMonitor command failed", hr);
    Report("OnOk", "RunPerformanceMonitor Failed", hr);
    return hr;
  }
  if (view_.show_survey) view_.show_survey(true);
  if (view_.enable_close) view_.enable_close(false);
  survey_open_ = true;
  return S_OK;
}

void TestResultsSurvey::Answer(int status) {
  if (!survey_open_) return;
  if (status != kStatusCompletePassed && status != kStatusCompleteFailed && status != kStatusUserHalted) return;
  answer_ = status;
  answered_ = true;
  if (view_.enable_close) view_.enable_close(true);
}

void TestResultsSurvey::Close() {
  if (!test_) return;
  if (started_) {
    HRESULT hr = test_->AddMessage("Stoping the service named : " + test_->ServiceName());
    if (FAILED(hr)) Report("OnCancel", "m_pTest->AddMessage failed", hr);
    if (answered_) {
      hr = test_->SetStatus(answer_);
      if (FAILED(hr)) Report("OnCancel", "m_pTest->SetStatus failed", hr);
    }
    hr = test_->ServiceMaster().StopService(test_->ServiceName());
    if (FAILED(hr)) Report("OnCancel", "m_pTest->m_pServiceMaster->StopService Failed", hr);
  }
  if (test_->Status() != kStatusCompletePassed) {
    const HRESULT hr = test_->SetStatus(kStatusCompleteFailed);
    if (FAILED(hr)) Report("OnCancel", "m_pTest->SetStatus failed", hr);
  }
}

}  // namespace qz::screeningroom
