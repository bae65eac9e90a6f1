// Values between the providers and the ADO objects: a database value as the VARIANT a field or an output
// parameter gives, and a parameter's VARIANT as the value bound for its declared type.
#pragma once

#include "ado/adoenums.h"
#include "ado/dbvalue.h"
#include "com/variant.h"

namespace qz::ado {

// The VARIANT of a value read from a column of the given type (the column type decides booleans, 64-bit and
// small integers; everything else follows the value): VT_NULL, VT_I4/VT_I8/VT_I2/VT_BOOL, VT_R8, VT_BSTR,
// VT_DATE or VT_ARRAY|VT_UI1.
void ToVariant(const DbValue& value, DataTypeEnum columnType, VARIANT* out);

// The VARIANT of an output parameter or return value: the value converted to the parameter's declared type
// when it converts (an adGUID or text parameter gives VT_BSTR, adInteger VT_I4, a date type VT_DATE).
void ToParameterVariant(const DbValue& value, DataTypeEnum parameterType, VARIANT* out);

// The value bound for a parameter of the declared type. VT_EMPTY and VT_NULL give NULL. A value that does
// not convert to the type throws AdoMisuse (adErrDataConversion).
DbValue FromVariant(const VARIANT& value, DataTypeEnum parameterType);

// Bytes a value takes as a field reports them (ActualSize): 2 per character for text, the byte count for
// binary, the size of the fixed types, 0 for NULL.
int32_t ActualSize(const DbValue& value, DataTypeEnum columnType);

}  // namespace qz::ado
