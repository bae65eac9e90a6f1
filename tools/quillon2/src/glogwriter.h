// GLogWriter: the blob mover's log of one call. A message is written as parts (the application name, texts,
// the values involved) ending with a severity marker; at the marker the collected text goes to the database's
// procedure usp_log_message over a connection of the writer's own, and always to the debugger output.
//
//   writer << kAppName << ".ExtractDataToFile(): Opened file: " << path << " successfully." << GLogWriter::kInfo;
//
// The procedure is called with bound values, in the database of the caller's connection:
//   without a log id   {? = call usp_log_message(message, severity)}
//   with a log id      {? = call usp_log_message(log id, message, severity, application name)}
// and the integer it returns becomes the log id of the next message. Nothing goes to the database while the
// caller's connection is not connected; a message the database refused still reaches the debugger output.
#pragma once

#include "godbc.h"
#include "gvalue.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qz::quillon {

class GLogWriter {
 public:
  static constexpr char kInfo[] = "+==+=lOg mEsSaGe iNfO:eMbEdEd cOmMaNd=+==+";
  static constexpr char kWarn[] = "+==+=lOg mEsSaGe wArN:eMbEdEd cOmMaNd=+==+";
  static constexpr char kError[] = "+==+=lOg mEsSaGe eRrR:eMbEdEd cOmMaNd=+==+";

  GLogWriter();
  ~GLogWriter();
  GLogWriter(const GLogWriter&) = delete;
  GLogWriter& operator=(const GLogWriter&) = delete;

  // The application name, the caller's connection (not owned; it gives the connection parameters and tells
  // whether the database is reachable) and which form of the call to use.
  void SetUp(std::string application, GODBC* attached, bool without_log_id);
  void SetLogId(int32_t id) { log_id_ = id; }
  int32_t LogId() const { return log_id_; }

  // Appends the part's text form, or sends the message when the part is exactly one of the markers.
  GLogWriter& operator<<(const GValue& part);

 private:
  void Send(int32_t severity);
  bool CallProcedure(const std::string& message, int32_t severity);

  std::string text_;
  std::string application_ = "Unnamed App";
  GODBC* attached_ = nullptr;
  std::unique_ptr<GODBC> own_;
  bool without_log_id_ = true;
  int32_t log_id_ = 0;
};

}  // namespace qz::quillon
