// CoQZLogFilter: the category and mask filter; see coqzlogfilter.h.
#include "coqzlogfilter.h"

#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "registry/regvalue.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// The longest Category value that is read; a longer one is ignored.
constexpr size_t kCategoryMaxChars = 63;

// The range from tab to carriage return covers codes 9 to 13. Other Unicode spaces are not blanks,
// so Trim leaves them and ParseCategory rejects the piece.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A piece of the Category list without its surrounding blanks.
std::u16string_view Trim(std::u16string_view piece) {
  while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
  // Still a view into the caller's text, which must outlive it; a piece of nothing but blanks
  // comes back empty.
  return piece;
}

// One trimmed piece of the Category list: an optional sign and decimal digits, nothing else, and a value
// that fits 32 bits.
std::optional<LONG> ParseCategory(std::u16string_view piece) {
  size_t i = 0;
  const size_t end = piece.size();
  bool negative = false;
  if (i < end && (piece[i] == u'+' || piece[i] == u'-')) negative = piece[i++] == u'-';
  // Catches an empty piece and also a sign with no digits, such as "-".
  if (i == end) return std::nullopt;
  int64_t value = 0;
  for (; i < end; ++i) {
    if (piece[i] < u'0' || piece[i] > u'9') return std::nullopt;
    value = value * 10 + (piece[i] - u'0');
    // The limit is one above the LONG maximum because 2147483648 is the magnitude of the minimum.
    // Testing after each digit also keeps value far from overflowing 64 bits, however many digits
    // follow.
    if (value > int64_t{std::numeric_limits<LONG>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // With the sign applied, "-2147483648" is accepted while "2147483648" is refused here.
  if (value > std::numeric_limits<LONG>::max()) return std::nullopt;
  return static_cast<LONG>(value);
}

}  // namespace

HRESULT CoQZLogFilter::OnServiceCreate(IQZServiceManager*, LPCWSTR pwszRegKey) {
  CQZMethodContext ctx(CLSID_QZLogFilter, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, pwszRegKey) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Filter Key").Param(u"REGKEY", pwszRegKey).Throw();
    }
    DWORD mask = 0;
    const bool has_mask = qz::RegReadDword(key.Get(), u"Mask", &mask) == ERROR_SUCCESS;

    std::vector<LONG> categories;
    std::u16string text;
    // A failed read or an overlong text is not an error: the list stays empty and no category is
    // dropped.
    if (qz::RegReadString(key.Get(), u"Category", &text) == ERROR_SUCCESS && text.size() <= kCategoryMaxChars) {
      std::u16string_view rest = text;
      for (;;) {
        const size_t comma = rest.find(u',');
        // Without a further comma, find gives npos and substr takes the whole remainder. "3, 7"
        // yields "3" and then " 7", trimmed to "7"; "3," ends with an empty piece that is skipped.
        const std::u16string_view piece = Trim(rest.substr(0, comma));
        if (!piece.empty()) {  // empty and blank pieces are skipped
          std::optional<LONG> value = ParseCategory(piece);
          if (!value) {
            qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), u"Read Category")
                .Param(u"REGKEY", pwszRegKey)
                .Param(u"VALUE", text)
                .Param(u"PIECE", piece)
                .Throw();
          }
          categories.push_back(*value);
        }
        if (comma == std::u16string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    // The members are set last, after everything that can raise an error item, so a bad Category
    // leaves both old settings in force. The two differ on a missing value: mask_ is kept,
    // categories_ is replaced by an empty list.
    if (has_mask) mask_ = mask;
    categories_ = std::move(categories);
  });
}

HRESULT CoQZLogFilter::FilterItem(IQZLogItem* pIQZLogItem, LONG) {
  return Method(u"FilterItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    // With no test configured the item is not queried at all, so even one whose GetInfo would fail
    // passes.
    if (categories_.empty() && mask_ == 0) return S_OK;
    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT item_hr = S_OK;
    qz::ChainIfFailed(pIQZLogItem->GetInfo(&time, &category, &code, &item_hr), pIQZLogItem, ctx, u"GetInfo");
    if (std::find(categories_.begin(), categories_.end(), category) != categories_.end()) return S_FALSE;
    // All mask bits must be present, not just one. With mask 0xC0000000, code 0x80000005 leaves
    // 0x80000000 and is dropped, while 0xC0000005 leaves the full mask and passes.
    if (mask_ != 0 && (static_cast<DWORD>(code) & mask_) != mask_) return S_FALSE;
    return S_OK;
  });
}
