// CoQZLWMonLogItem: the live-monitor log record and its persisted form. See coqzlwmonlogitem.h.
#include "coqzlwmonlogitem.h"

#include "com/activation.h"
#include "com/guid.h"
#include "com/stream.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzexceptions.h"
#include "framework/qzmessagecodes.h"

#include <bit>
#include <vector>

namespace {

// The bytes of one message in the making, written field by field little-endian.
class MessageWriter {
 public:
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    bytes_.insert(bytes_.end(), g.Data4, g.Data4 + 8);
  }
  // The T form: count, characters, terminator. With `empty_is_zero` an empty text is the count 0 alone.
  void Text(std::u16string_view text, bool empty_is_zero) {
    if (text.empty() && empty_is_zero) {
      U32(0);
      return;
    }
    U32(static_cast<uint32_t>(text.size() * 2 + 2));
    for (char16_t c : text) U16(c);
    U16(0);
  }
  void Raw(const std::vector<uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // The low n bytes of v.
  void Int(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Le(uint64_t v, int n) { Int(v, n); }
  std::vector<uint8_t> bytes_;
};

// Reads a message that another process wrote. A stream failure throws qz::ComError with the stream's code; a
// message that ends early or holds a count it cannot hold throws qz::ComError(E_FAIL).
class MessageReader {
 public:
  explicit MessageReader(IStream* stream) : stream_(stream) {
    // The bytes left, when the stream can tell; otherwise only the limits bound what is read.
    STATSTG stat{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    if (SUCCEEDED(stream_->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(stream_->Seek(zero, STREAM_SEEK_CUR, &pos)) &&
        stat.cbSize.QuadPart >= pos.QuadPart) {
      left_ = stat.cbSize.QuadPart - pos.QuadPart;
    }
  }

  void Bytes(void* p, uint32_t n) {
    if (n == 0) return;
    if (n > left_) throw qz::ComError(E_FAIL);
    ULONG got = 0;
    HRESULT hr = stream_->Read(p, n, &got);
    if (FAILED(hr)) throw qz::ComError(hr);
    if (got != n) throw qz::ComError(E_FAIL);
    left_ -= n;
  }
  uint64_t Le(int n) {
    uint8_t b[8] = {};
    Bytes(b, static_cast<uint32_t>(n));
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  GUID Guid() {
    GUID g{};
    g.Data1 = U32();
    g.Data2 = U16();
    g.Data3 = U16();
    Bytes(g.Data4, 8);
    return g;
  }
  // A text in the T form; `null` tells the count 0 apart (only names and value texts may have it). The text
  // ends at its first zero character.
  std::u16string Text(bool* null = nullptr) {
    const uint32_t count = U32();
    if (count == 0) {
      if (!null) throw qz::ComError(E_FAIL);
      *null = true;
      return {};
    }
    if (null) *null = false;
    if (count < 2 || count % 2 != 0 || count > CoQZLWMonLogItem::kMaxTextBytes) throw qz::ComError(E_FAIL);
    std::vector<uint8_t> raw(count);
    Bytes(raw.data(), count);
    std::u16string text;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const char16_t c = static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }

 private:
  IStream* stream_;
  uint64_t left_ = UINT64_MAX;
};

// The size of the data of a numeric variant type, 0 for the types written as text.
int NumericSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
      return 2;
    case VT_I4:
    case VT_R4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    default:
      return 0;
  }
}

uint64_t NumericBits(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return static_cast<uint8_t>(v.cVal);
    case VT_UI1: return v.bVal;
    case VT_I2: return static_cast<uint16_t>(v.iVal);
    case VT_BOOL: return static_cast<uint16_t>(v.boolVal);
    case VT_UI2: return v.uiVal;
    case VT_I4: return static_cast<uint32_t>(v.lVal);
    case VT_R4: return std::bit_cast<uint32_t>(v.fltVal);
    case VT_ERROR: return static_cast<uint32_t>(v.scode);
    case VT_UI4: return v.ulVal;
    case VT_INT: return static_cast<uint32_t>(v.intVal);
    case VT_UINT: return v.uintVal;
    case VT_R8: return std::bit_cast<uint64_t>(v.dblVal);
    case VT_CY: return static_cast<uint64_t>(v.cyVal.int64);
    case VT_DATE: return std::bit_cast<uint64_t>(v.date);
    case VT_I8: return static_cast<uint64_t>(v.llVal);
    case VT_UI8: return v.ullVal;
    default: return 0;
  }
}

void SetNumeric(VARIANT* v, VARTYPE vt, uint64_t bits) {
  v->vt = vt;
  switch (vt) {
    case VT_I1: v->cVal = static_cast<CHAR>(bits); break;
    case VT_UI1: v->bVal = static_cast<BYTE>(bits); break;
    case VT_I2: v->iVal = static_cast<SHORT>(bits); break;
    case VT_BOOL: v->boolVal = static_cast<VARIANT_BOOL>(bits); break;
    case VT_UI2: v->uiVal = static_cast<USHORT>(bits); break;
    case VT_I4: v->lVal = static_cast<LONG>(bits); break;
    case VT_R4: v->fltVal = std::bit_cast<float>(static_cast<uint32_t>(bits)); break;
    case VT_ERROR: v->scode = static_cast<SCODE>(bits); break;
    case VT_UI4: v->ulVal = static_cast<ULONG>(bits); break;
    case VT_INT: v->intVal = static_cast<INT>(bits); break;
    case VT_UINT: v->uintVal = static_cast<UINT>(bits); break;
    case VT_R8: v->dblVal = std::bit_cast<double>(bits); break;
    case VT_CY: v->cyVal.int64 = static_cast<LONGLONG>(bits); break;
    case VT_DATE: v->date = std::bit_cast<double>(bits); break;
    case VT_I8: v->llVal = static_cast<LONGLONG>(bits); break;
    case VT_UI8: v->ullVal = bits; break;
    default: break;
  }
}

// An object in the object form (its class and what its Save writes; a null reference is the all-zero class).
// An object that cannot save itself fails the save.
HRESULT WriteObject(MessageWriter& out, IUnknown* object) {
  if (!object) {
    out.Guid(GUID{});
    return S_OK;
  }
  qz::ComPtr<IPersistStream> persist;
  HRESULT hr = object->QueryInterface(&persist);
  if (FAILED(hr)) return hr;
  qz::ComPtr<IStream> nested;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, nested.GetAddressOf());
  if (SUCCEEDED(hr)) hr = OleSaveToStream(persist.Get(), nested.Get());
  STATSTG stat{};
  if (SUCCEEDED(hr)) hr = nested->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  ULONG got = 0;
  hr = nested->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = nested->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
  if (FAILED(hr)) return hr;
  if (got != bytes.size()) return STG_E_READFAULT;
  out.Raw(bytes);
  return S_OK;
}

// The V form of a value.
HRESULT WriteValue(MessageWriter& out, const VARIANT& value) {
  out.U16(value.vt);
  if (value.vt == VT_UNKNOWN) return WriteObject(out, value.punkVal);
  if (value.vt == VT_DISPATCH) return WriteObject(out, value.pdispVal);
  if (const int size = NumericSize(value.vt)) {
    out.Int(NumericBits(value), size);
    return S_OK;
  }
  if (value.vt == VT_BSTR) {
    if (!value.bstrVal) {
      out.U32(0);
    } else {
      out.Text(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)), false);
    }
    return S_OK;
  }
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    out.Text(u"", false);
    return S_OK;
  }
  qz::Variant text;
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  out.Text(text.bstrVal ? std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)) : std::u16string_view(), false);
  return S_OK;
}

// Reads a V form into *value (cleared first). Objects (types 9 and 13) are refused, but for a null reference: a
// message never makes this process create a class it names.
void ReadValue(MessageReader& in, VARIANT* value) {
  VariantClear(value);
  const VARTYPE vt = in.U16();
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (in.Guid() != GUID{}) throw qz::ComError(E_FAIL);
    value->vt = vt;
    value->punkVal = nullptr;
    return;
  }
  if (const int size = NumericSize(vt)) {
    SetNumeric(value, vt, in.Le(size));
    return;
  }
  bool null = false;
  std::u16string text = in.Text(&null);
  if (vt == VT_EMPTY || vt == VT_NULL) {
    value->vt = vt;
    return;
  }
  qz::Variant as_text;
  as_text.vt = VT_BSTR;
  as_text.bstrVal = null ? nullptr : qz::Bstr(text).Detach();
  if (vt == VT_BSTR) {
    *value = as_text;
    as_text.vt = VT_EMPTY;
    return;
  }
  if (FAILED(VariantChangeType(value, &as_text, 0, vt))) throw qz::ComError(E_FAIL);
}

}  // namespace

HRESULT CoQZLWMonLogItem::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZLWMonLogItem, u"FinalConstruct");
  return qz::FunctionFrame(ctx, [&] {
    qz::CreateInstanceOrRaise(ctx, CLSID_QZLWMonParameters, &parameters_, u"Create Parameters Collection",
                              CLSCTX_SERVER);
  });
}

HRESULT CoQZLWMonLogItem::get_Parameters(IQZLWMonParameters** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = parameters_.Get();
  if (*pVal) (*pVal)->AddRef();
  return S_OK;
}

HRESULT CoQZLWMonLogItem::GetText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.empty() ? nullptr : qz::Bstr(text).Detach();
  return S_OK;
}

HRESULT CoQZLWMonLogItem::PutText(std::u16string* text, BSTR value) {
  if (value) *text = std::u16string(value, SysStringLen(value));
  return S_OK;
}

HRESULT CoQZLWMonLogItem::GetGuid(const GUID& guid, BSTR* out) {
  if (!out) return E_POINTER;
  OLECHAR text[40];
  if (StringFromGUID2(guid, text, 40) == 0) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoQZLWMonLogItem::PutGuid(GUID* guid, BSTR text) {
  if (!text) return S_OK;
  CLSID parsed{};
  HRESULT hr = CLSIDFromString(text, &parsed);
  if (SUCCEEDED(hr)) *guid = parsed;
  return hr;
}

HRESULT CoQZLWMonLogItem::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZLWMonLogItem, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard guard(lock_);
    MessageWriter out;
    out.Text(machine_name_, false);
    out.Text(application_, false);
    out.U32(static_cast<uint32_t>(hresult_));
    out.U16(static_cast<uint16_t>(category_));
    out.U32(code_);
    out.U64(std::bit_cast<uint64_t>(time_));
    out.Text(file_, false);
    out.U32(static_cast<uint32_t>(line_));
    out.Text(function_, false);
    out.Text(description_, false);
    out.Guid(clsid_);
    out.Guid(iid_);
    LONG count = 0;
    qz::ChainIfFailed(parameters_->get_Count(&count), parameters_, ctx, u"Gettting Parameter Count");
    out.U32(static_cast<uint32_t>(count));
    for (LONG i = 0; i < count; ++i) {
      qz::ComPtr<IQZLWMonParameter> parameter;
      qz::ChainIfFailed(parameters_->get_Item(i, parameter.GetAddressOf()), parameters_, ctx, u"Get parameter");
      qz::Bstr name;
      qz::ChainIfFailed(parameter->get_Name(name.GetAddress()), parameter, ctx, u"Get parameter name");
      qz::Variant value;
      qz::ChainIfFailed(parameter->get_Value(&value), parameter, ctx, u"Get parameter value");
      out.Text(name.Get() ? std::u16string_view(name.Get(), SysStringLen(name.Get())) : std::u16string_view(), true);
      HRESULT hr = WriteValue(out, value);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckingParameter, hr, u"Write parameter value").Throw();
    }
    const auto& bytes = out.bytes();
    ULONG written = 0;
    HRESULT hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) throw qz::ComError(hr);
    if (written != bytes.size()) throw qz::ComError(STG_E_MEDIUMFULL);
  });
}

HRESULT CoQZLWMonLogItem::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZLWMonLogItem, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard guard(lock_);
    MessageReader in(pStm);
    machine_name_ = in.Text();
    application_ = in.Text();
    hresult_ = static_cast<int32_t>(in.U32());
    category_ = static_cast<short>(in.U16());
    code_ = in.U32();
    time_ = std::bit_cast<double>(in.Le(8));
    file_ = in.Text();
    line_ = static_cast<int32_t>(in.U32());
    function_ = in.Text();
    description_ = in.Text();
    clsid_ = in.Guid();
    iid_ = in.Guid();
    const uint32_t count = in.U32();
    if (count > kMaxParameters) throw qz::ComError(E_FAIL);
    for (uint32_t i = 0; i < count; ++i) {
      bool null = false;
      const std::u16string name = in.Text(&null);
      qz::Variant value;
      ReadValue(in, &value);
      qz::ChainIfFailed(parameters_->AddParameter(qz::Bstr(name), value), parameters_, ctx, u"Adding parameter");
    }
  });
}
