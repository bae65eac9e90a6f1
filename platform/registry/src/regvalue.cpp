// Typed registry reads and writes.
#include "registry/regvalue.h"

#include "reads.h"
#include "registry/headend.h"

namespace qz {
namespace {

// Reads and writes registry values as C++ types, converting them from and to the stored
// little-endian bytes. Reads go through ReadRaw to reg::QueryValueAs, with a Reader that carries
// the source position and whether the head end's value may be taken. The typed readers check type
// and length before they touch the caller's output, and answer ERROR_INVALID_DATA instead of
// converting a value of another type or shape. Writers build the bytes and hand them to
// RegSetValueExW.
void PutChar(std::vector<BYTE>& b, char16_t c) {
  b.push_back(static_cast<BYTE>(c & 0xFF));
  b.push_back(static_cast<BYTE>(c >> 8));
}

// i counts characters, not bytes, and is not checked: callers must keep 2 * i + 1 below b.size().
char16_t CharAt(const std::vector<BYTE>& b, size_t i) {
  return static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

LONG Write(HKEY key, LPCWSTR name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

LONG ReadRaw(HKEY key, LPCWSTR name, DWORD* type, std::vector<BYTE>* data, const reg::Reader& reader) {
  // The value may grow between the size query and the read (another process writes it): ask again.
  for (;;) {
    DWORD size = 0;
    LONG rc = reg::QueryValueAs(key, name, type, nullptr, &size, reader);
    if (rc != ERROR_SUCCESS) return rc;
    // At least one byte, so the pointer passed below is not null for an empty value; with a null
    // pointer the call would ask for the size again instead of reading.
    data->resize(size ? size : 1);
    rc = reg::QueryValueAs(key, name, type, data->data(), &size, reader);
    if (rc == ERROR_MORE_DATA) continue;
    // The value may have become shorter since the size query, so the buffer is cut to what was
    // really read.
    if (rc == ERROR_SUCCESS) data->resize(size);
    return rc;
  }
}

LONG ReadDword(HKEY key, LPCWSTR name, DWORD* out, const reg::Reader& reader) {
  DWORD type = 0;
  std::vector<BYTE> d;
  LONG rc = ReadRaw(key, name, &type, &d, reader);
  if (rc != ERROR_SUCCESS) return rc;
  // The length test also guards the four fixed indexes used below.
  if (type != REG_DWORD || d.size() != 4) return ERROR_INVALID_DATA;
  *out = static_cast<DWORD>(d[0]) | (static_cast<DWORD>(d[1]) << 8) | (static_cast<DWORD>(d[2]) << 16) |
         (static_cast<DWORD>(d[3]) << 24);
  return ERROR_SUCCESS;
}

LONG ReadString(HKEY key, LPCWSTR name, std::u16string* out, DWORD* typeOut, const reg::Reader& reader) {
  DWORD type = 0;
  std::vector<BYTE> d;
  LONG rc = ReadRaw(key, name, &type, &d, reader);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  size_t n = d.size() / 2;
  // n == 0 must be tested before CharAt(d, n - 1), which would otherwise index outside the buffer.
  // Text without a terminator is refused, not completed.
  if (d.size() % 2 != 0 || n == 0 || CharAt(d, n - 1) != 0) return ERROR_INVALID_DATA;
  out->clear();
  // The text ends at its first zero, as every reader of a C string sees it.
  for (size_t i = 0; i + 1 < n && CharAt(d, i) != 0; ++i) out->push_back(CharAt(d, i));
  if (typeOut) *typeOut = type;
  return ERROR_SUCCESS;
}

}  // namespace

// One terminator is added: "A" gives 41 00 00 00, and an empty text gives 00 00.
std::vector<BYTE> StringBytes(std::u16string_view text) {
  std::vector<BYTE> b;
  b.reserve(text.size() * 2 + 2);
  for (char16_t c : text) PutChar(b, c);
  PutChar(b, 0);
  return b;
}

// Each string ends in a zero and one more zero ends the list: a and b give the characters a 0 b 0
// 0. An empty vector gives a single zero, which RegReadMultiString reads back as an empty list.
std::vector<BYTE> MultiStringBytes(const std::vector<std::u16string>& strings) {
  std::vector<BYTE> b;
  for (const auto& s : strings) {
    for (char16_t c : s) PutChar(b, c);
    PutChar(b, 0);
  }
  PutChar(b, 0);
  return b;
}

LONG RegReadRaw(HKEY key, LPCWSTR name, DWORD* type, std::vector<BYTE>* data, std::source_location loc) {
  return ReadRaw(key, name, type, data, reg::Reader{.where = loc});
}

LONG RegReadDword(HKEY key, LPCWSTR name, DWORD* out, std::source_location loc) {
  return ReadDword(key, name, out, reg::Reader{.where = loc});
}

// Differs from RegReadDword only in head_end, which tells QueryValueAs that this read may take the
// head end's value.
LONG RegReadHeadEndDword(HKEY key, LPCWSTR name, DWORD* out, std::source_location loc) {
  return ReadDword(key, name, out, reg::Reader{.head_end = true, .where = loc});
}

LONG RegReadQword(HKEY key, LPCWSTR name, ULONGLONG* out, std::source_location loc) {
  DWORD type = 0;
  std::vector<BYTE> d;
  LONG rc = RegReadRaw(key, name, &type, &d, loc);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_QWORD || d.size() != 8) return ERROR_INVALID_DATA;
  ULONGLONG v = 0;
  // Starts at the last byte, the highest one: 01 02 followed by six zero bytes gives 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[i];
  *out = v;
  return ERROR_SUCCESS;
}

LONG RegReadString(HKEY key, LPCWSTR name, std::u16string* out, DWORD* typeOut, std::source_location loc) {
  return ReadString(key, name, out, typeOut, reg::Reader{.where = loc});
}

LONG RegReadHeadEndString(HKEY key, LPCWSTR name, std::u16string* out, std::source_location loc) {
  return ReadString(key, name, out, nullptr, reg::Reader{.head_end = true, .where = loc});
}

LONG RegReadMultiString(HKEY key, LPCWSTR name, std::vector<std::u16string>* out, std::source_location loc) {
  DWORD type = 0;
  std::vector<BYTE> d;
  LONG rc = RegReadRaw(key, name, &type, &d, loc);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_MULTI_SZ || d.size() % 2 != 0) return ERROR_INVALID_DATA;
  size_t n = d.size() / 2;
  // With a zero at the end, each string is closed inside the data and the loop leaves none behind
  // in cur. The extra zero that closes a list is not required: a 0 gives one string. No data at
  // all gives an empty list.
  if (n > 0 && CharAt(d, n - 1) != 0) return ERROR_INVALID_DATA;
  out->clear();
  std::u16string cur;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = CharAt(d, i);
    if (c != 0) {
      cur.push_back(c);
    } else if (cur.empty()) {
      break;  // the empty string that ends the list
    } else {
      out->push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next string is
      // gathered.
      cur.clear();
    }
  }
  return ERROR_SUCCESS;
}

LONG RegWriteDword(HKEY key, LPCWSTR name, DWORD value) {
  std::vector<BYTE> d{static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                      static_cast<BYTE>(value >> 24)};
  return Write(key, name, REG_DWORD, d);
}

LONG RegWriteQword(HKEY key, LPCWSTR name, ULONGLONG value) {
  std::vector<BYTE> d(8);
  for (int i = 0; i < 8; ++i) d[i] = static_cast<BYTE>(value >> (8 * i));
  return Write(key, name, REG_QWORD, d);
}

LONG RegWriteString(HKEY key, LPCWSTR name, std::u16string_view text, DWORD type) {
  // Refused before anything is written; ReadString accepts the same two types.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  return Write(key, name, type, StringBytes(text));
}

LONG RegWriteMultiString(HKEY key, LPCWSTR name, const std::vector<std::u16string>& strings) {
  return Write(key, name, REG_MULTI_SZ, MultiStringBytes(strings));
}

}  // namespace qz
