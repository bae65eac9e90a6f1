// The reading position in one result of a command: which result, which row, and whether the recordset that
// reads it is still open. A recordset shares it with its Fields and Field objects, so that a field reads the
// recordset's current row and fails once the recordset is closed, without the objects holding each other.
#pragma once

#include "ado/session.h"

#include <memory>
#include <mutex>

namespace qz::ado {

struct Cursor {
  Cursor(std::shared_ptr<const ExecResult> r, size_t s) : result(std::move(r)), set(s), open(true) {}

  const ResultSet& rows() const { return result->sets[set]; }

  const std::shared_ptr<const ExecResult> result;  // never changes
  const size_t set;                                // the result read, never changes
  std::mutex lock;
  size_t row = 0;     // guarded by lock
  bool open = false;  // guarded by lock
};

}  // namespace qz::ado
