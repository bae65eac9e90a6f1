// The Fields of a recordset: the columns of the result being read.
#pragma once

#include "adoframe.h"
#include "com/object.h"
#include "cursor.h"

namespace qz::ado {

class CoFields final : public ComClass<CoFields, Fields, ISupportErrorInfo> {
 public:
  explicit CoFields(std::shared_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}

  HRESULT get_Count(LONG* c) override;
  HRESULT get_Item(VARIANT Index, Field** ppvObject) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Fields ? S_OK : S_FALSE; }

 private:
  const std::shared_ptr<Cursor> cursor_;
};

}  // namespace qz::ado
