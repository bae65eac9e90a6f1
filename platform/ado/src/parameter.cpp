// The ADO Parameter.
#include "parameter.h"

#include "valueconv.h"

namespace qz::ado {

namespace {
bool ValidDirection(LONG d) { return d >= adParamUnknown && d <= adParamReturnValue; }
}  // namespace

HRESULT CoParameter::get_Name(BSTR* pbstr) {
  return Call([&] {
    CheckPointer(pbstr);
    std::lock_guard<std::mutex> g(lock_);
    *pbstr = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    if (!*pbstr) throw std::bad_alloc();
  });
}

HRESULT CoParameter::put_Name(BSTR bstr) {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    name_ = std::u16string(BstrView(bstr));
  });
}

HRESULT CoParameter::get_Value(VARIANT* pvar) {
  return Call([&] {
    CheckPointer(pvar);
    std::lock_guard<std::mutex> g(lock_);
    if (FAILED(VariantCopy(pvar, &value_))) throw std::bad_alloc();
  });
}

HRESULT CoParameter::put_Value(VARIANT val) {
  return Call([&] {
    Variant copy;
    if (FAILED(VariantCopyInd(&copy, &val))) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    value_ = std::move(copy);
    chunked_ = false;
  });
}

HRESULT CoParameter::get_Type(DataTypeEnum* psDataType) {
  return Call([&] {
    CheckPointer(psDataType);
    std::lock_guard<std::mutex> g(lock_);
    *psDataType = type_;
  });
}

HRESULT CoParameter::put_Type(DataTypeEnum sDataType) {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    type_ = sDataType;
  });
}

HRESULT CoParameter::get_Direction(ParameterDirectionEnum* plParmDirection) {
  return Call([&] {
    CheckPointer(plParmDirection);
    std::lock_guard<std::mutex> g(lock_);
    *plParmDirection = direction_;
  });
}

HRESULT CoParameter::put_Direction(ParameterDirectionEnum lParmDirection) {
  return Call([&] {
    if (!ValidDirection(lParmDirection)) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    direction_ = lParmDirection;
  });
}

HRESULT CoParameter::get_Size(LONG* pl) {
  return Call([&] {
    CheckPointer(pl);
    std::lock_guard<std::mutex> g(lock_);
    *pl = size_;
  });
}

HRESULT CoParameter::put_Size(LONG l) {
  return Call([&] {
    if (l < -1) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    size_ = l;
  });
}

// The first chunk replaces the value (also one given to CreateParameter), later chunks append to it, so a
// caller that passes a value both ways sends it once.
HRESULT CoParameter::AppendChunk(VARIANT Val) {
  return Call([&] {
    Variant chunk;
    if (FAILED(VariantCopyInd(&chunk, &Val))) ThrowInvalidArgument();
    std::lock_guard<std::mutex> g(lock_);
    if (!chunked_ || value_.vt == VT_EMPTY || value_.vt == VT_NULL) {
      if (chunk.vt != VT_BSTR && chunk.vt != (VT_ARRAY | VT_UI1) && chunk.vt != VT_NULL) ThrowInvalidArgument();
      value_ = std::move(chunk);
      chunked_ = true;
      return;
    }
    if (value_.vt == VT_BSTR && chunk.vt == VT_BSTR) {
      Bstr joined(BstrView(value_.bstrVal));
      joined.Append(BstrView(chunk.bstrVal));
      value_ = Variant(std::move(joined));
    } else if (value_.vt == (VT_ARRAY | VT_UI1) && chunk.vt == (VT_ARRAY | VT_UI1)) {
      std::vector<uint8_t> a, b;
      value_.GetBytes(&a);
      chunk.GetBytes(&b);
      a.insert(a.end(), b.begin(), b.end());
      value_ = Variant::FromBytes(a);
    } else {
      ThrowInvalidArgument();
    }
  });
}

ProcArg CoParameter::TakeArg() {
  std::lock_guard<std::mutex> g(lock_);
  ProcArg a;
  a.name = name_;
  a.direction = direction_ == adParamUnknown ? adParamInput : direction_;
  a.type = type_;
  a.size = size_;
  if (a.direction != adParamReturnValue && a.direction != adParamOutput) a.value = FromVariant(value_, type_);
  return a;
}

void CoParameter::SetResult(const VARIANT& value) {
  std::lock_guard<std::mutex> g(lock_);
  value_ = value;
  chunked_ = false;
}

std::u16string CoParameter::name() {
  std::lock_guard<std::mutex> g(lock_);
  return name_;
}

}  // namespace qz::ado
