// QZPersistStream: values to and from streams, field by field, little-endian; see
// framework/qzpersiststream.h.
#include "framework/qzpersiststream.h"

#include "base/utf.h"
#include "com/persist.h"
#include "framework/qzerrors.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kReadChunk = 64 * 1024;

void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw qz::ComError(hr);
}

template <class T>
void PutLE(uint8_t* out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

template <class T>
T GetLE(const uint8_t* in) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return static_cast<T>(v);
}

// The bytes between the stream's position and its end, when the stream can tell.
bool BytesLeft(IStream* stream, uint64_t* left) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  STATSTG stat{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) return false;
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  *left = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  return true;
}

// The text up to its first zero unit, as the string form carries it.
std::u16string_view UpToZero(std::u16string_view text) {
  size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

}  // namespace

void QZPersistStream::WriteBytes(const void* data, ULONG size) {
  ULONG written = 0;
  ThrowIfFailed(stream_->Write(data, size, &written));
  if (written != size) throw qz::ComError(STG_E_WRITEFAULT);
}

void QZPersistStream::ReadBytes(void* data, ULONG size) {
  ULONG read = 0;
  ThrowIfFailed(stream_->Read(data, size, &read));
  if (read != size) throw qz::ComError(E_FAIL);
}

// ---- fixed-size values ----------------------------------------------------------------------------------------

QZPersistStream& QZPersistStream::operator<<(int32_t v) { return *this << static_cast<uint32_t>(v); }

QZPersistStream& QZPersistStream::operator<<(uint32_t v) {
  uint8_t b[4];
  PutLE(b, v);
  WriteBytes(b, sizeof b);
  return *this;
}

QZPersistStream& QZPersistStream::operator<<(int64_t v) { return *this << static_cast<uint64_t>(v); }

QZPersistStream& QZPersistStream::operator<<(uint64_t v) {
  uint8_t b[8];
  PutLE(b, v);
  WriteBytes(b, sizeof b);
  return *this;
}

QZPersistStream& QZPersistStream::operator<<(const FILETIME& v) {
  return *this << ((static_cast<uint64_t>(v.dwHighDateTime) << 32) | v.dwLowDateTime);
}

QZPersistStream& QZPersistStream::operator<<(const GUID& v) {
  uint8_t b[16];
  PutLE(b, v.Data1);
  PutLE(b + 4, v.Data2);
  PutLE(b + 6, v.Data3);
  std::memcpy(b + 8, v.Data4, 8);
  WriteBytes(b, sizeof b);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(int32_t& v) {
  uint32_t u;
  *this >> u;
  v = static_cast<int32_t>(u);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(uint32_t& v) {
  uint8_t b[4];
  ReadBytes(b, sizeof b);
  v = GetLE<uint32_t>(b);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(int64_t& v) {
  uint64_t u;
  *this >> u;
  v = static_cast<int64_t>(u);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(uint64_t& v) {
  uint8_t b[8];
  ReadBytes(b, sizeof b);
  v = GetLE<uint64_t>(b);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(FILETIME& v) {
  uint64_t ticks;
  *this >> ticks;
  v.dwLowDateTime = static_cast<DWORD>(ticks);
  v.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(GUID& v) {
  uint8_t b[16];
  ReadBytes(b, sizeof b);
  v.Data1 = GetLE<uint32_t>(b);
  v.Data2 = GetLE<uint16_t>(b + 4);
  v.Data3 = GetLE<uint16_t>(b + 6);
  std::memcpy(v.Data4, b + 8, 8);
  return *this;
}

// ---- strings ----------------------------------------------------------------------------------------------------

QZPersistStream& QZPersistStream::operator<<(const char16_t* text) {
  if (!text) return *this << uint32_t{0};
  return *this << std::u16string_view(text);
}

QZPersistStream& QZPersistStream::operator<<(std::u16string_view text) {
  text = UpToZero(text);
  if (text.size() > (UINT32_MAX - 2) / 2) throw qz::ComError(STG_E_MEDIUMFULL);
  const uint32_t count = static_cast<uint32_t>(text.size() * 2 + 2);
  std::vector<uint8_t> bytes(4 + count, 0);
  PutLE(bytes.data(), count);
  for (size_t i = 0; i < text.size(); ++i) PutLE(bytes.data() + 4 + 2 * i, static_cast<uint16_t>(text[i]));
  WriteBytes(bytes.data(), static_cast<ULONG>(bytes.size()));
  return *this;
}

QZPersistStream& QZPersistStream::operator<<(const qz::Bstr& text) {
  if (text.IsNull()) return *this << uint32_t{0};
  return *this << text.View();
}

QZPersistStream& QZPersistStream::operator<<(const char* text) {
  if (!text) return *this << uint32_t{0};
  return *this << std::u16string_view(qz::ToUtf16(text));
}

QZPersistStream& QZPersistStream::operator<<(const std::string& text) {
  return *this << std::u16string_view(qz::ToUtf16(text));
}

void QZPersistStream::RefuseString(uint32_t count) {
  CQZMethodContext own(u"QZPersistStream");
  qz::ErrorItem(ctx_ ? *ctx_ : own, qz::kMsgCheckingParameter, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                u"Invalid String Count")
      .Param(u"COUNT", static_cast<int64_t>(count))
      .Throw();
}

bool QZPersistStream::ReadString(std::u16string* text) {
  uint32_t count;
  *this >> count;
  text->clear();
  if (count == 0) return false;
  if (count < 2 || count % 2 != 0) RefuseString(count);
  uint64_t left;
  if (BytesLeft(stream_, &left) && count > left) RefuseString(count);
  // Read in chunks, so that a count that overstates a stream which cannot tell its size never allocates more
  // than the stream actually holds.
  std::vector<uint8_t> bytes;
  while (bytes.size() < count) {
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>(kReadChunk, count - bytes.size()));
    const size_t at = bytes.size();
    bytes.resize(at + want);
    ULONG read = 0;
    ThrowIfFailed(stream_->Read(bytes.data() + at, want, &read));
    if (read != want) RefuseString(count);
  }
  if (bytes[count - 2] != 0 || bytes[count - 1] != 0) RefuseString(count);
  const size_t units = count / 2 - 1;
  text->resize(units);
  for (size_t i = 0; i < units; ++i) (*text)[i] = static_cast<char16_t>(GetLE<uint16_t>(bytes.data() + 2 * i));
  return true;
}

QZPersistStream& QZPersistStream::operator>>(std::u16string& text) {
  ReadString(&text);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(BSTR& text) {
  std::u16string read;
  text = nullptr;
  if (ReadString(&read)) {
    text = SysAllocStringLen(read.data(), static_cast<UINT>(read.size()));
    if (!text) throw qz::ComError(E_OUTOFMEMORY);
  }
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(qz::Bstr& text) {
  BSTR read = nullptr;
  *this >> read;
  text.Attach(read);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(std::string& text) {
  std::u16string read;
  ReadString(&read);
  text = qz::ToUtf8(read);
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(char*& text) {
  std::string read;
  *this >> read;
  text = new char[read.size() + 1];
  std::memcpy(text, read.c_str(), read.size() + 1);
  return *this;
}

// ---- objects ------------------------------------------------------------------------------------------------------

QZPersistStream& QZPersistStream::operator<<(IUnknown* object) {
  if (!object) return *this << CLSID_NULL;
  qz::ComPtr<IPersistStream> persist;
  if (SUCCEEDED(object->QueryInterface(&persist)) && persist) {
    ThrowIfFailed(OleSaveToStream(persist, stream_));
    return *this;
  }
  qz::ComPtr<IPersistStreamInit> persist_init;
  ThrowIfFailed(object->QueryInterface(&persist_init));
  CLSID clsid;
  ThrowIfFailed(persist_init->GetClassID(&clsid));
  *this << clsid;
  ThrowIfFailed(persist_init->Save(stream_, TRUE));
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(qz::ComPtr<IUnknown>& object) {
  object = nullptr;
  CLSID clsid;
  *this >> clsid;
  if (clsid == CLSID_NULL) return *this;  // no object
  LARGE_INTEGER back;
  back.QuadPart = -16;
  ThrowIfFailed(stream_->Seek(back, STREAM_SEEK_CUR, nullptr));
  ThrowIfFailed(OleLoadFromStream(stream_, QZ_IID_PPV_ARGS(&object)));
  return *this;
}

// ---- VARIANT --------------------------------------------------------------------------------------------------------

namespace {

// Bytes of the value of the fixed-size types; 0 for the types written otherwise.
ULONG FixedSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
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

}  // namespace

QZPersistStream& QZPersistStream::operator<<(const VARIANT& in) {
  qz::Variant v;
  ThrowIfFailed(VariantCopyInd(&v, &in));  // a reference is written as the value it points at
  const VARTYPE vt = v.vt;
  uint8_t b[2];
  PutLE(b, vt);
  WriteBytes(b, 2);
  if (ULONG size = FixedSize(vt)) {
    // The value's bytes sit at the start of the union in the machine's (little-endian) order.
    uint64_t bits = 0;
    std::memcpy(&bits, &v.llVal, size);
    uint8_t out[8];
    PutLE(out, bits);
    WriteBytes(out, size);
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    *this << static_cast<IUnknown*>(v.punkVal);
  } else if (vt == VT_BSTR && !v.bstrVal) {
    *this << uint32_t{0};  // a null string, as the string form writes it
  } else {
    qz::Variant text;
    ThrowIfFailed(VariantChangeType(&text, &v, 0, VT_BSTR));
    *this << qz::BstrView(text.bstrVal);
  }
  return *this;
}

QZPersistStream& QZPersistStream::operator>>(VARIANT& out) {
  ThrowIfFailed(VariantClear(&out));
  uint8_t b[2];
  ReadBytes(b, 2);
  const VARTYPE vt = GetLE<uint16_t>(b);
  if (ULONG size = FixedSize(vt)) {
    uint8_t in[8] = {};
    ReadBytes(in, size);
    uint64_t bits = GetLE<uint64_t>(in);
    std::memcpy(&out.llVal, &bits, size);
    out.vt = vt;
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    qz::ComPtr<IUnknown> object;
    *this >> object;
    if (vt == VT_DISPATCH && object) {
      qz::ComPtr<IDispatch> dispatch;
      ThrowIfFailed(object->QueryInterface(&dispatch));
      out.pdispVal = dispatch.Detach();
    } else {
      out.punkVal = object.Detach();
    }
    out.vt = vt;
  } else if (vt == VT_BSTR) {
    BSTR text = nullptr;
    *this >> text;
    out.bstrVal = text;
    out.vt = VT_BSTR;
  } else {
    qz::Bstr text;
    *this >> text;
    qz::Variant saved(text);
    ThrowIfFailed(VariantChangeType(&out, &saved, 0, vt));
  }
  return *this;
}
