// The catch handlers of the method frame; see framework/qzmethodframe.h.
#include "framework/qzmethodframe.h"

namespace qz::detail {

namespace {

// Leaves an item where the frame kind wants it: on the thread, or with the process logger.
void Deliver(IQZErrorInfo* item, FrameKind kind) noexcept {
  if (kind == FrameKind::kLogging)
    LogErrorItem(item);
  else
    SetErrorInfo(0, item);
}

HRESULT ReportNewItem(const CQZMethodContext& ctx, DWORD code, HRESULT hr, std::u16string_view step, LONG category,
                      FrameKind kind, const std::source_location& loc) noexcept {
  try {
    ErrorItem made(ctx, code, hr, step, category, loc);
    if (ComPtr<IQZErrorInfo> item = made.Get()) Deliver(item, kind);
  } catch (...) {
  }
  return hr;
}

}  // namespace

HRESULT CaughtItem(IQZErrorInfo* item, FrameKind kind) noexcept {
  if (!item) return E_FAIL;
  HRESULT hr = E_FAIL;
  if (FAILED(item->GetHResult(&hr))) hr = E_FAIL;
  Deliver(item, kind);
  item->Release();  // the reference the throw carried
  return hr;
}

HRESULT CaughtStructured(const CQZMethodContext& ctx, DWORD code, FrameKind kind,
                         const std::source_location& loc) noexcept {
  if (static_cast<LONG>(code) >= 0) return E_FAIL;
  return ReportNewItem(ctx, code + kStructuredExceptionCodeOffset, static_cast<HRESULT>(code),
                       u"Win32 Structured Exception", kCategoryError, kind, loc);
}

HRESULT CaughtUnexpected(const CQZMethodContext& ctx, FrameKind kind, const std::source_location& loc) noexcept {
  return ReportNewItem(ctx, 0, E_UNEXPECTED, u"Unexpected Exception", kCategoryUnexpected, kind, loc);
}

}  // namespace qz::detail
