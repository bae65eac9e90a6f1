// The text forms of error-item parameters: qz::ParamText(value) turns the values that raise sites attach to
// an item into the text the item stores.
//
//   wide text (pointer, array, std::u16string, view, qz::Bstr)  unchanged (a null pointer gives "")
//   narrow text (char pointer, std::string, view)               converted from UTF-8
//   bool and integers of up to 32 bits                          decimal through a signed 32-bit value;
//                                                                16-bit and 32-bit values are read as signed
//                                                                (WORD 0xFFFF gives "-1", DWORD 0xC0001000
//                                                                "-1073737728"), bytes as they are
//   64-bit integers                                             decimal, signed or unsigned as the type is
//   enumerations                                                as their underlying integer
//   double, float                                               seven significant digits, %g style
//   GUID                                                        "{DABAC065-1998-11D1-B9E5-00805FCD9693}"
//   RECT                                                        "Left: l Top: t Right: r Bottom: b"
//   POINT, SIZE                                                 "x: a y: b"
//   FILETIME, CQZDateTime                                       CQZDateTime::Format ("12/15/2026 09:05:03.007")
//   any other pointer or handle                                 "0x" and all 64 bits as 16 upper-case hex digits
#pragma once

#include "base/types.h"
#include "com/bstr.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class CQZDateTime;

namespace qz {

std::u16string ParamTextInt32(int32_t v);
std::u16string ParamTextInt64(int64_t v);
std::u16string ParamTextUInt64(uint64_t v);
std::u16string ParamTextReal(double v);
std::u16string ParamTextGuid(const GUID& g);
std::u16string ParamTextRect(const RECT& rc);
std::u16string ParamTextPair(LONG x, LONG y);
std::u16string ParamTextPointer(const void* p);
std::u16string ParamTextFileTime(const FILETIME& ft);
std::u16string ParamTextDateTime(const CQZDateTime& dt);
std::u16string ParamTextUtf8(std::string_view utf8);

template <class T>
std::u16string ParamText(const T& value) {
  using D = std::remove_cv_t<std::decay_t<T>>;
  if constexpr (std::is_same_v<D, char16_t*> || std::is_same_v<D, const char16_t*>) {
    const char16_t* p = value;  // arrays decay here
    return p ? std::u16string(p) : std::u16string();
  } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>) {
    const char* p = value;
    return p ? ParamTextUtf8(p) : std::u16string();
  } else if constexpr (std::is_same_v<D, Bstr>) {
    return value.ToU16();
  } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
    return std::u16string(std::u16string_view(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return ParamTextUtf8(std::string_view(value));
  } else if constexpr (std::is_enum_v<D>) {
    return ParamText(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_integral_v<D> && sizeof(D) == 2) {
    return ParamTextInt32(static_cast<int16_t>(value));
  } else if constexpr (std::is_integral_v<D> && sizeof(D) <= 4) {
    return ParamTextInt32(static_cast<int32_t>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return ParamTextInt64(static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<D>) {
    return ParamTextUInt64(static_cast<uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<D>) {
    return ParamTextReal(static_cast<double>(value));
  } else if constexpr (std::is_same_v<D, GUID>) {
    return ParamTextGuid(value);
  } else if constexpr (std::is_same_v<D, RECT>) {
    return ParamTextRect(value);
  } else if constexpr (std::is_same_v<D, POINT>) {
    return ParamTextPair(value.x, value.y);
  } else if constexpr (std::is_same_v<D, SIZE>) {
    return ParamTextPair(value.cx, value.cy);
  } else if constexpr (std::is_same_v<D, FILETIME>) {
    return ParamTextFileTime(value);
  } else if constexpr (std::is_same_v<D, CQZDateTime>) {
    return ParamTextDateTime(value);
  } else if constexpr (std::is_pointer_v<D> || std::is_same_v<D, std::nullptr_t>) {
    return ParamTextPointer(static_cast<const void*>(value));
  } else {
    static_assert(sizeof(T) == 0, "no parameter text form for this type");
  }
}

}  // namespace qz
