// The failure a database provider reports: the HRESULT the ADO objects return, and the fields of the ADO
// Error object they put in the connection's Errors collection (description, SQL state, native error, source).
// Texts never carry a password: the providers build them from the database's message and the object names.
#pragma once

#include "ado/adoerrors.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qz::ado {

class DbError : public std::runtime_error {
 public:
  DbError(HRESULT hr, std::u16string description, std::u16string sqlState = u"", int32_t nativeError = 0,
          std::u16string source = u"");

  HRESULT hr() const { return hr_; }
  const std::u16string& description() const { return description_; }
  const std::u16string& sqlState() const { return sqlState_; }
  int32_t nativeError() const { return nativeError_; }
  const std::u16string& source() const { return source_; }
  // Providers name themselves on failures raised by shared code (the parsers) that leave the source empty.
  void set_source(std::u16string source) { source_ = std::move(source); }

 private:
  HRESULT hr_;
  std::u16string description_;
  std::u16string sqlState_;
  int32_t nativeError_;
  std::u16string source_;
};

// The provider names that ADO Error objects carry as their Source.
inline constexpr char16_t kSqliteSource[] = u"QZ SQLite Provider";
inline constexpr char16_t kOdbcSource[] = u"QZ ODBC Provider";

}  // namespace qz::ado
