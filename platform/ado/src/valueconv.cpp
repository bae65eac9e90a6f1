// Conversions between database values and VARIANTs.
#include "valueconv.h"

#include "adoframe.h"

#include <climits>

namespace qz::ado {
namespace {

// Converts between DbValue, the form the database side uses, and the VARIANTs that ADO callers
// see. On the way out the value's own kind leads and the column type only refines it; a parameter
// is then also coerced to its declared type where that works. On the way in the declared type
// leads, and the VARIANT's own type decides only when the declaration is adVariant, adEmpty or a
// type outside the groups tested here. A failed conversion is tolerated for an outgoing parameter
// but throws for an incoming value.
bool IsTextType(DataTypeEnum t) {
  switch (t) {
    case adBSTR: case adChar: case adVarChar: case adLongVarChar: case adWChar: case adVarWChar:
    case adLongVarWChar: case adGUID:
      return true;
    default:
      return false;
  }
}

bool IsBinaryType(DataTypeEnum t) { return t == adBinary || t == adVarBinary || t == adLongVarBinary; }

bool IsDateType(DataTypeEnum t) { return t == adDate || t == adDBDate || t == adDBTime || t == adDBTimeStamp; }

bool IsRealType(DataTypeEnum t) {
  return t == adSingle || t == adDouble || t == adCurrency || t == adDecimal || t == adNumeric || t == adVarNumeric;
}

// adBoolean is left out on purpose of the callers: FromVariant handles it apart, to reduce it to 0
// or 1.
bool IsIntegerType(DataTypeEnum t) {
  switch (t) {
    case adTinyInt: case adSmallInt: case adInteger: case adBigInt: case adUnsignedTinyInt:
    case adUnsignedSmallInt: case adUnsignedInt: case adUnsignedBigInt: case adError:
      return true;
    default:
      return false;
  }
}

// Must not return: FromVariant's last switch relies on it to end the path that yields no value.
[[noreturn]] void ConversionFailed() {
  ThrowMisuse(adErrDataConversion, u"Application uses a value of the wrong type for the current operation.");
}

}  // namespace

// `out` must be an initialised VARIANT, since its old content is released first. Nothing in
// `value` may therefore depend on what `out` holds.
void ToVariant(const DbValue& value, DataTypeEnum columnType, VARIANT* out) {
  VariantClear(out);
  switch (value.kind()) {
    case DbValue::Kind::Null: out->vt = VT_NULL; return;
    case DbValue::Kind::Integer: {
      const int64_t v = value.AsInteger();
      if (columnType == adBoolean) {
        out->vt = VT_BOOL;
        out->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
      } else if (IsRealType(columnType)) {
        // A whole number in a real column still goes out as a double, so the VARIANT type does not
        // vary from row to row with how the number was stored.
        out->vt = VT_R8;
        out->dblVal = static_cast<double>(v);
      } else if (columnType == adSmallInt && v >= INT16_MIN && v <= INT16_MAX) {
        // The narrowest type applies only when the value fits: 40000 in an adSmallInt column goes
        // on to VT_I4, and 3000000000 in an adInteger column to VT_I8. An adBigInt column gets
        // VT_I8 even for 5.
        out->vt = VT_I2;
        out->iVal = static_cast<SHORT>(v);
      } else if (columnType != adBigInt && v >= INT32_MIN && v <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(v);
      } else {
        out->vt = VT_I8;
        out->llVal = v;
      }
      return;
    }
    case DbValue::Kind::Real:
      out->vt = VT_R8;
      out->dblVal = value.AsReal();
      return;
    case DbValue::Kind::Date:
      out->vt = VT_DATE;
      out->date = value.AsDate();
      return;
    case DbValue::Kind::Text: {
      const auto& t = value.AsText();
      BSTR b = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
      if (!b) throw std::bad_alloc();
      // The type is set only after the allocation succeeded; on bad_alloc `out` stays empty and
      // owns no string.
      out->vt = VT_BSTR;
      out->bstrVal = b;
      return;
    }
    case DbValue::Kind::Blob: {
      Variant bytes = Variant::FromBytes(value.AsBlob());
      bytes.Detach(out);
      return;
    }
  }
}

// Starts from the column form and then coerces it, so that an adInteger parameter holding the text
// "42" yields VT_I4 42. Null stays VT_NULL whatever the type. Types without a target here, such as
// the binary ones and adVariant, keep the form ToVariant chose.
void ToParameterVariant(const DbValue& value, DataTypeEnum parameterType, VARIANT* out) {
  ToVariant(value, parameterType, out);
  if (out->vt == VT_NULL) return;
  VARTYPE target = VT_EMPTY;
  if (IsTextType(parameterType)) target = VT_BSTR;
  else if (parameterType == adInteger || parameterType == adUnsignedInt) target = VT_I4;
  else if (parameterType == adBigInt) target = VT_I8;
  else if (parameterType == adSmallInt) target = VT_I2;
  else if (parameterType == adBoolean) target = VT_BOOL;
  else if (IsRealType(parameterType)) target = VT_R8;
  else if (IsDateType(parameterType)) target = VT_DATE;
  if (target != VT_EMPTY && out->vt != target) VariantChangeType(out, out, 0, target);  // kept as read if not
}

// The caller's VARIANT is never altered: `pv` points at the one being read, and moves to `copy`
// once a change is needed. Read through `pv` after a conversion, not through `value`.
DbValue FromVariant(const VARIANT& value, DataTypeEnum type) {
  // Read in place: a copy is made only to follow a reference or to change the type.
  Variant copy;
  const VARIANT* pv = &value;
  if (value.vt & VT_BYREF) {
    if (FAILED(VariantCopyInd(&copy, &value))) ConversionFailed();
    pv = &copy;
  }
  if (pv->vt == VT_EMPTY || pv->vt == VT_NULL) return DbValue::Null();
  // This error code is how COM marks an optional argument that was left out.
  if (pv->vt == VT_ERROR && pv->scode == DISP_E_PARAMNOTFOUND) return DbValue::Null();

  // Makes the copy at most once; after following a reference `pv` is already `copy`, and this only
  // returns it.
  auto own = [&]() -> Variant& {
    if (pv != &copy) {
      if (FAILED(VariantCopy(&copy, pv))) ConversionFailed();
      pv = &copy;
    }
    return copy;
  };
  // Does nothing when the type already matches, so a string passed for a text parameter is not
  // copied as a VARIANT first.
  auto convert = [&](VARTYPE target) {
    if (pv->vt != target && FAILED(own().ChangeType(target))) ConversionFailed();
  };
  // A byte array without a declared type is taken here too, because the untyped switch at the end
  // has no case for arrays.
  if (IsBinaryType(type) || ((type == adVariant || type == adEmpty) && pv->vt == (VT_ARRAY | VT_UI1))) {
    std::vector<uint8_t> bytes;
    if (FAILED(own().GetBytes(&bytes))) ConversionFailed();
    return DbValue::Blob(std::move(bytes));
  }
  if (IsTextType(type)) {
    convert(VT_BSTR);
    return DbValue::Text(std::u16string(BstrView(pv->bstrVal)));
  }
  if (IsIntegerType(type)) {
    switch (pv->vt) {  // integers that widen to 64 bits as they are
      case VT_I1: return DbValue::Integer(pv->cVal);
      case VT_I2: return DbValue::Integer(pv->iVal);
      case VT_I4: case VT_INT: return DbValue::Integer(pv->lVal);
      case VT_I8: return DbValue::Integer(pv->llVal);
      case VT_UI1: return DbValue::Integer(pv->bVal);
      case VT_UI2: return DbValue::Integer(pv->uiVal);
      case VT_UI4: case VT_UINT: return DbValue::Integer(pv->ulVal);
      default: break;
    }
    // Whatever is left, such as text, reals or VT_UI8, goes through the VARIANT conversion, which
    // fails when the value does not fit 64 signed bits.
    convert(VT_I8);
    return DbValue::Integer(pv->llVal);
  }
  if (type == adBoolean) {
    convert(VT_BOOL);
    // VARIANT_TRUE is -1; the database value is 1.
    return DbValue::Integer(pv->boolVal ? 1 : 0);
  }
  if (IsRealType(type)) {
    convert(VT_R8);
    return DbValue::Real(pv->dblVal);
  }
  if (IsDateType(type) || type == adFileTime) {
    convert(VT_DATE);
    return DbValue::Date(pv->date);
  }
  // Untyped (adVariant, adEmpty): the VARIANT's own type decides.
  switch (pv->vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT:
    case VT_UINT:
      convert(VT_I8);
      return DbValue::Integer(pv->llVal);
    case VT_UI8:
      // Above INT64_MAX the cast below would turn the number negative, so it is refused.
      if (pv->ullVal > static_cast<ULONGLONG>(INT64_MAX)) ConversionFailed();
      return DbValue::Integer(static_cast<int64_t>(pv->ullVal));
    case VT_BOOL: return DbValue::Integer(pv->boolVal ? 1 : 0);
    case VT_R4: case VT_R8: case VT_CY:
      convert(VT_R8);
      return DbValue::Real(pv->dblVal);
    case VT_DATE: return DbValue::Date(pv->date);
    case VT_BSTR: return DbValue::Text(std::u16string(BstrView(pv->bstrVal)));
    default: ConversionFailed();
  }
}

// The size in bytes of the value itself, not the column's defined size.
int32_t ActualSize(const DbValue& value, DataTypeEnum columnType) {
  switch (value.kind()) {
    case DbValue::Kind::Null: return 0;
    // Two bytes for each UTF-16 unit, with no terminator: "abc" is 6.
    case DbValue::Kind::Text: return static_cast<int32_t>(value.AsText().size() * 2);
    case DbValue::Kind::Blob: return static_cast<int32_t>(value.AsBlob().size());
    case DbValue::Kind::Real:
    case DbValue::Kind::Date: return 8;
    case DbValue::Kind::Integer:
      if (columnType == adBoolean || columnType == adSmallInt) return 2;
      // In an adInteger column 5 counts 4 bytes and 3000000000 counts 8, the same split between
      // VT_I4 and VT_I8 that ToVariant makes.
      return columnType == adBigInt || value.AsInteger() < INT32_MIN || value.AsInteger() > INT32_MAX ? 8 : 4;
  }
  return 0;
}

}  // namespace qz::ado
