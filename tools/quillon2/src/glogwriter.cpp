// GLogWriter; see glogwriter.h.
#include "glogwriter.h"

#include "kernel/debugger.h"

#include <algorithm>
#include <vector>

namespace qz::quillon {

// Collects message parts in text_ until a severity marker arrives, then sends the whole to
// usp_log_message and to the debugger output. The database call goes over own_, which connects at
// the first message sent while the caller's connection is up, using that connection's parameters.
// Until SetUp has run there is no attached connection, so messages reach only the debugger output.
// The attached GODBC must outlive its use here.
GLogWriter::GLogWriter() : own_(std::make_unique<GODBC>()) {}

GLogWriter::~GLogWriter() { own_->Disconnect(); }

void GLogWriter::SetUp(std::string application, GODBC* attached, bool without_log_id) {
  application_ = std::move(application);
  attached_ = attached;
  without_log_id_ = without_log_id;
}

GLogWriter& GLogWriter::operator<<(const GValue& part) {
  const std::string text = part.Text();
  if (text == kInfo) {
    Send(1);
  } else if (text == kWarn) {
    Send(2);
  } else if (text == kError) {
    Send(3);
  } else {
    text_ += text;
  }
  return *this;
}

void GLogWriter::Send(int32_t severity) {
  // Callers stream LastError() followed by a marker; when there was no error text, this drops the
  // message.
  if (text_.empty()) return;
  if (attached_ && attached_->Connected()) {
    // A failed connect is tried again at the next message. Having its own connection keeps log
    // entries out of the caller's transaction, so they stay when PutFileIntoDB rolls back.
    if (!own_->Connected()) {
      // The same database as the caller's connection: its extra attributes name it.
      own_->SetExtraAttributes(attached_->ExtraAttributes());
      own_->Connect(attached_->Driver(), attached_->Server(), attached_->User(), attached_->Password());
    }
    if (own_->Connected()) CallProcedure(text_, severity);
  }
  text_ += "\r\n";
  OutputDebugStringA(text_.c_str());
  text_.clear();
}

// Binds, calls and reads back the log id; a failure before the results leaves log_id_ as it was.
// The local buffers must live until the results are read, because the driver uses their addresses
// during execution.
bool GLogWriter::CallProcedure(const std::string& message, int32_t severity) {
  if (!own_->RenewStatement()) return false;
  SQLINTEGER returned = 0;
  SQLINTEGER log_id = log_id_;
  SQLINTEGER level = severity;
  std::vector<char> text(message.begin(), message.end());
  text.push_back('\0');
  std::vector<char> application(application_.begin(), application_.end());
  application.push_back('\0');
  const auto text_length = static_cast<SQLLEN>(message.size());
  const auto application_length = static_cast<SQLLEN>(application_.size());
  // Numbers the markers in binding order: message and severity are 2 and 3 without a log id, but 3
  // and 4 with one, where the id takes 2 and the application name 5.
  SQLUSMALLINT n = 1;
  // The return value's indicator stays null unless the driver sets the value.
  bool bound = own_->BindParameters(n++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &returned,
                                    sizeof returned, SQL_NULL_DATA) != nullptr;
  if (!without_log_id_)
    bound = bound && own_->BindParameters(n++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &log_id,
                                          sizeof log_id, 0) != nullptr;
  bound = bound && own_->BindParameters(n++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                        std::max<SQLULEN>(message.size(), 1), 0, text.data(), text_length + 1,
                                        text_length) != nullptr;
  bound = bound && own_->BindParameters(n++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &level, sizeof level,
                                        0) != nullptr;
  if (!without_log_id_)
    bound = bound && own_->BindParameters(n++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                          std::max<SQLULEN>(application_.size(), 1), 0, application.data(),
                                          application_length + 1, application_length) != nullptr;
  if (!bound) return false;
  const char* call = without_log_id_ ? "{? = call usp_log_message(?, ?)}" : "{? = call usp_log_message(?, ?, ?, ?)}";
  if (!own_->ExecDirect(call)) return false;
  // A driver that answers with the procedure's result as a row gives the id there (the last row wins);
  // otherwise it is the return value, set once the results are read.
  bool from_rows = false;
  do {
    own_->BindResults();
    while (own_->Fetch()) {
      log_id_ = (*own_)[0].Integer();
      from_rows = true;
    }
  } while (own_->MoreResults());
  if (!from_rows && own_->Indicator(1) != SQL_NULL_DATA) log_id_ = returned;
  return true;
}

}  // namespace qz::quillon
