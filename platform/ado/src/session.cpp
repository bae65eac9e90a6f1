// What a provider session does by default for the requests only some providers serve.
#include "ado/session.h"

namespace qz::ado {

ExecResult Session::OpenTable(std::u16string_view) {
  throw DbError(AdoHResult(adErrFeatureNotAvailable),
                u"Only command texts and stored procedures can be opened.");
}

ExecResult Session::OpenSchema(SchemaEnum) {
  throw DbError(DB_E_NOTSUPPORTED, u"The provider does not support schema rowsets: not supported.");
}

}  // namespace qz::ado
