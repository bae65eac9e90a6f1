// The operator tools' error reporting: every operation that fails reports a line of technical details
// (class, function, error text); the error manager collects the lines and, for a report at the top of a user
// action, shows the exception report (a localized title and message for the operator, and the collected
// English details behind a button). The same report without the button serves plain notices.
//
// The error manager decides what a report shows; a CReportPresenter shows it (the assistant's dialog, or a
// test's recorder). Texts are UTF-8.
#pragma once

#include "base/hresult.h"

#include <string>

namespace qz::operatortools {

// The texts of the operator's language, by expression id (the assistant's text store).
class CTextLookup {
 public:
  virtual ~CTextLookup() = default;
  // The text of an expression: S_OK with the text; S_FALSE, the text untouched, when the store has none; a
  // failure when the store cannot be read.
  virtual HRESULT GetText(long expression_id, std::string* text) = 0;
};

// What one showing of the exception report holds.
struct CExceptionReport {
  std::string title;
  std::string message;  // shown when the details button is offered
  std::string details;  // behind the details button, or shown when there is no button
  bool show_details = false;

  // The text of the report's static field.
  const std::string& StaticText() const { return show_details ? message : details; }
  // The caption of the box the details button opens.
  static constexpr const char* kDetailsCaption = "English Exception Technical Details";
  // Keeps the four texts of a showing.
  HRESULT Initialize(std::string title_text, std::string message_text, std::string details_text, bool offer_details) {
    title = std::move(title_text);
    message = std::move(message_text);
    details = std::move(details_text);
    show_details = offer_details;
    return S_OK;
  }
};

class CReportPresenter {
 public:
  virtual ~CReportPresenter() = default;
  // Shows the report modally and returns when the operator closed it.
  virtual HRESULT ShowReport(const CExceptionReport& report) = 0;
  // The internal error box (caption "Internal Error"): a failure of the reporting itself.
  virtual void ShowInternalError(const std::string& text) = 0;
};

class CErrorManager {
 public:
  // Expression ids of the report's texts.
  static constexpr long kMessageText = 25;
  static constexpr long kTitleText = 26;

  explicit CErrorManager(CReportPresenter* presenter) : presenter_(presenter) {}

  // E_FAIL (and the internal error box) without a text store.
  HRESULT SetTextStore(CTextLookup* text_store);
  // Appends "Class:<class>-Function:<function>-Error:<error>\n" to the details; with show, shows the report
  // with every collected line and then empties them. `result` is the failed operation's, kept for callers.
  HRESULT ReportError(const std::string& class_name, const std::string& function, const std::string& error,
                      HRESULT result, bool show);
  // Shows a notice to the operator: the report without the details button; the collected details stay.
  HRESULT ShowMessage(const std::string& notice);

  const std::string& Details() const { return details_; }

 private:
  HRESULT Fail(const std::string& raised, HRESULT hr);
  HRESULT LookUpTexts(std::string* message, std::string* title);

  CReportPresenter* presenter_;  // not owned; the user-interface thread alone uses the manager
  CTextLookup* text_store_ = nullptr;  // not owned
  std::string details_;
};

}  // namespace qz::operatortools
