// The operator tools' error manager (see qzoperatorcore/errormanager.h).
#include "qzoperatorcore/errormanager.h"

namespace qz::operatortools {

HRESULT CErrorManager::Fail(const std::string& raised, HRESULT hr) {
  // The internal box never goes through the manager itself, so a failing report cannot report again.
  if (presenter_) presenter_->ShowInternalError("An error occured in the exception handling code.\nError details: " + raised);
  return hr;
}

HRESULT CErrorManager::SetTextStore(CTextLookup* text_store) {
  if (!text_store) return Fail("pTextStore == NULL", E_FAIL);
  text_store_ = text_store;
  return S_OK;
}

HRESULT CErrorManager::LookUpTexts(std::string* message, std::string* title) {
  message->clear();
  title->clear();
  if (FAILED(text_store_->GetText(kMessageText, message)) || FAILED(text_store_->GetText(kTitleText, title)))
    return E_FAIL;
  return S_OK;
}

HRESULT CErrorManager::ReportError(const std::string& class_name, const std::string& function,
                                   const std::string& error, HRESULT /*result*/, bool show) {
  if (!text_store_) return Fail("m_pTextStore == NULL", E_FAIL);
  details_ += "Class:" + class_name + "-Function:" + function + "-Error:" + error + "\n";
  if (!show) return S_OK;
  std::string message, title;
  if (FAILED(LookUpTexts(&message, &title))) return Fail("m_pTextStore->GetText failed", E_FAIL);
  CExceptionReport report;
  if (FAILED(report.Initialize(title, message, details_, true)))
    return Fail("ExceptionReportDialog - Initialize failed", E_FAIL);
  if (!presenter_) return Fail("no presenter", E_FAIL);
  HRESULT hr = presenter_->ShowReport(report);
  if (FAILED(hr)) return Fail("ExceptionReportDialog - DoModal failed", hr);
  details_.clear();
  return S_OK;
}

HRESULT CErrorManager::ShowMessage(const std::string& notice) {
  if (!text_store_) return Fail("m_pTextStore == NULL", E_FAIL);
  std::string message, title;
  if (FAILED(LookUpTexts(&message, &title))) return Fail("m_pTextStore->GetText failed", E_FAIL);
  CExceptionReport report;
  if (FAILED(report.Initialize(title, message, notice, false)))
    return Fail("ExceptionReportDialog - Initialize failed", E_FAIL);
  if (!presenter_) return Fail("no presenter", E_FAIL);
  HRESULT hr = presenter_->ShowReport(report);
  return FAILED(hr) ? Fail("ExceptionReportDialog - DoModal failed", hr) : S_OK;
}

}  // namespace qz::operatortools
