// The provider failure record.
#include "ado/dberror.h"

#include "base/utf.h"

namespace qz::ado {

// Builds the exception for a provider failure; the base is initialised first, so what() gets its
// UTF-8 copy before description is moved from.
DbError::DbError(HRESULT hr, std::u16string description, std::u16string sqlState, int32_t nativeError,
                 std::u16string source)
    : std::runtime_error(ToUtf8(description)),
      hr_(hr),
      description_(std::move(description)),
      sqlState_(std::move(sqlState)),
      nativeError_(nativeError),
      source_(std::move(source)) {}

}  // namespace qz::ado
