// Raising, chaining and logging error-info items; see framework/qzerrors.h.
#include "framework/qzerrors.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"

namespace qz {

namespace {

// A new item with category, code, HRESULT and one context, or null when memory is exhausted.
ComPtr<CoQZErrorInfo> MakeItem(const CQZMethodContext& ctx, DWORD code, HRESULT hr, std::u16string_view file,
                               LONG line, std::u16string_view step, LONG category) {
  ComPtr<CoQZErrorInfo> item;
  if (FAILED(CoQZErrorInfo::CreateQZErrorInfo(&item))) return nullptr;
  try {
    item->SetInfo(category, static_cast<LONG>(code), hr);
    item->SetContext(ctx, file, line, step);
  } catch (...) {
    return nullptr;
  }
  return item;
}

// Hands a new chained item to *out, or throws the bare HRESULT when none could be made.
bool ReturnNewItem(const ComPtr<CoQZErrorInfo>& item, HRESULT hr, IQZErrorInfo** out) {
  if (!item) throw ComError(hr);
  *out = static_cast<IQZErrorInfo*>(ComPtr<CoQZErrorInfo>(item).Detach());
  return true;
}

// Takes the thread's pending error info.
ComPtr<IErrorInfo> TakePendingErrorInfo() {
  ComPtr<IErrorInfo> pending;
  if (GetErrorInfo(0, &pending) != S_OK) pending = nullptr;
  return pending;
}

// Appends a context to a pending item and hands it to *out; false when the item refused it.
bool ExtendItem(IQZErrorInfo* item, REFCLSID clsid, REFIID iid, const CQZMethodContext& ctx, LONG line,
                std::u16string_view file, std::u16string_view step, IQZErrorInfo** out) {
  std::u16string file_text(file), step_text(step);
  if (FAILED(item->AddContext(&clsid, &iid, ctx.GetName(), file_text.c_str(), line, step_text.c_str()))) return false;
  item->AddRef();
  *out = item;
  return true;
}

[[noreturn]] void ThrowItem(IQZErrorInfo* item) { throw item; }

}  // namespace

void detail::ReleasePendingErrorInfo() noexcept {
  IErrorInfo* pending = nullptr;
  if (GetErrorInfo(0, &pending) == S_OK && pending) pending->Release();
}

std::u16string SourceFileName(const std::source_location& loc) {
  return std::u16string(QZFileNameWithoutPath(ToUtf16(loc.file_name())));
}

// ---- ErrorItem ----------------------------------------------------------------------------------------------

ErrorItem::ErrorItem(const CQZMethodContext& ctx, DWORD code, HRESULT hr, std::u16string_view step, LONG category,
                     std::source_location loc)
    : hr_(hr) {
  try {
    item_ = MakeItem(ctx, code, hr, SourceFileName(loc), static_cast<LONG>(loc.line()), step, category);
  } catch (...) {
    item_ = nullptr;
  }
}

void ErrorItem::Throw() {
  if (!item_) throw ComError(hr_);
  ThrowItem(static_cast<IQZErrorInfo*>(item_.Detach()));
}

void ErrorItem::Log() {
  if (item_) LogErrorItem(static_cast<IQZErrorInfo*>(item_.Get()));
  item_ = nullptr;
}

ComPtr<IQZErrorInfo> ErrorItem::Get() const { return ComPtr<IQZErrorInfo>(static_cast<IQZErrorInfo*>(item_.Get())); }

void detail::RaiseCheckingPointer(const CQZMethodContext& ctx, std::u16string_view name,
                                  const std::source_location& loc) {
  ErrorItem(ctx, kMsgCheckingPointer, E_POINTER, u"Checking Pointer", kCategoryError, loc).Param(u"PARAM", name).Throw();
}

void detail::RaiseCheckingParameter(const CQZMethodContext& ctx, std::u16string_view name,
                                    const std::source_location& loc) {
  ErrorItem(ctx, kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter", kCategoryError, loc)
      .Param(u"PARAM", name)
      .Throw();
}

// ---- chaining -------------------------------------------------------------------------------------------------

bool ChainErrorInfo(HRESULT hr, const CQZMethodContext& ctx, LONG line, std::u16string_view file,
                    std::u16string_view step, IQZErrorInfo** out) {
  *out = nullptr;
  DWORD code = kMsgNoErrorInfo;
  if (ComPtr<IErrorInfo> pending = TakePendingErrorInfo()) {
    if (ComPtr<IQZErrorInfo> item; SUCCEEDED(pending->QueryInterface(&item))) {
      if (ExtendItem(item, ctx.GetCLSID(), IID_NULL, ctx, line, file, step, out)) return true;
    }
    code = kMsgForeignErrorInfo;
  }
  return ReturnNewItem(MakeItem(ctx, code, hr, file, line, step, kCategoryError), hr, out);
}

bool ChainInterfaceErrorInfo(HRESULT hr, IUnknown* callee, REFIID iid, const CQZMethodContext& ctx, LONG line,
                             std::u16string_view file, std::u16string_view step, IQZErrorInfo** out) {
  *out = nullptr;
  DWORD code;
  Bstr description, source;
  ComPtr<ISupportErrorInfo> support;
  if (!callee) {
    code = kMsgNoCallee;
  } else if (FAILED(callee->QueryInterface(&support)) || !support) {
    code = kMsgNoSupportErrorInfo;
  } else if (support->InterfaceSupportsErrorInfo(iid) != S_OK) {
    code = kMsgNoInterfaceErrorInfo;
  } else if (ComPtr<IErrorInfo> pending = TakePendingErrorInfo()) {
    if (ComPtr<IQZErrorInfo> item; SUCCEEDED(pending->QueryInterface(&item))) {
      if (ExtendItem(item, ctx.GetCLSID(), iid, ctx, line, file, step, out)) return true;
    }
    code = kMsgForeignErrorInfo;
    pending->GetDescription(&description);
    pending->GetSource(&source);
  } else {
    code = kMsgNoErrorInfo;
  }
  ComPtr<CoQZErrorInfo> item = MakeItem(ctx, code, hr, file, line, step, kCategoryError);
  if (item && code == kMsgForeignErrorInfo) {
    item->AddParam(u"DESCRIPTION", description.View());
    item->AddParam(u"SOURCE", source.View());
  }
  return ReturnNewItem(item, hr, out);
}

void ChainIfFailed(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step, std::source_location loc) {
  if (SUCCEEDED(hr)) return;
  IQZErrorInfo* item = nullptr;
  ChainErrorInfo(hr, ctx, static_cast<LONG>(loc.line()), SourceFileName(loc), step, &item);
  ThrowItem(item);
}

void ChainIfFailed(HRESULT hr, IUnknown* callee, REFIID iid, const CQZMethodContext& ctx, std::u16string_view step,
                   std::source_location loc) {
  if (SUCCEEDED(hr)) return;
  IQZErrorInfo* item = nullptr;
  ChainInterfaceErrorInfo(hr, callee, iid, ctx, static_cast<LONG>(loc.line()), SourceFileName(loc), step, &item);
  ThrowItem(item);
}

void ChainAdoIfFailed(HRESULT hr, IUnknown* adoObject, REFIID iid, const CQZMethodContext& ctx,
                      std::u16string_view step, std::source_location loc) {
  if (SUCCEEDED(hr)) return;
  IQZErrorInfo* item = nullptr;
  AddADOErrorParams(hr, adoObject, iid, ctx, static_cast<LONG>(loc.line()), SourceFileName(loc), step, &item);
  ThrowItem(item);
}

void AddStepContext(IQZErrorInfo* item, REFCLSID clsid, REFIID iid, LPCWSTR method, std::u16string_view description,
                    const std::source_location& loc) {
  const std::u16string file = SourceFileName(loc);
  const std::u16string text(description);
  item->AddContext(&clsid, &iid, method, file.c_str(), static_cast<LONG>(loc.line()), text.c_str());
}

}  // namespace qz

// ---- helpers at global scope ------------------------------------------------------------------------------------

bool SupportsErrorInfo(IUnknown* object, REFIID iid) {
  if (!object) return false;
  qz::ComPtr<IUnknown> answered;
  if (FAILED(object->QueryInterface(iid, answered.ReleaseAndGetVoidAddress())) || !answered) return false;
  qz::ComPtr<ISupportErrorInfo> support;
  if (FAILED(object->QueryInterface(&support)) || !support) return false;
  return support->InterfaceSupportsErrorInfo(iid) == S_OK;
}

bool SupportsErrorInfo(IUnknown* object, REFIID iid, REFIID supportIid) {
  if (!object || iid != supportIid) return false;
  qz::ComPtr<ISupportErrorInfo> support;
  if (FAILED(object->QueryInterface(&support)) || !support) return false;
  return support->InterfaceSupportsErrorInfo(supportIid) == S_OK;
}

void LogErrorItem(IUnknown* item) {
  if (!item) return;
  CQZErrorInfoKeeper keep;  // handing the item over must not disturb the caller's error info
  try {
    qz::ComPtr<IQZLogger> logger;
    qz::ComPtr<IQZLogItem> log_item;
    if (SUCCEEDED(qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER)) &&
        logger && SUCCEEDED(item->QueryInterface(&log_item)) && log_item)
      logger->LogItem(log_item);
  } catch (...) {
  }
  qz::DiscardErrorInfo();  // whatever the hand-over left on the thread is not the caller's
}

std::u16string GetObjectDescription(IUnknown* object) {
  if (object) {
    qz::ComPtr<IQZObjectDescription> described;
    if (SUCCEEDED(object->QueryInterface(&described)) && described) {
      qz::Bstr text;
      if (SUCCEEDED(described->GetDescription(&text))) return text.ToU16();
    }
  }
  return u"Unknown";
}

CQZErrorInfoKeeper::CQZErrorInfoKeeper() {
  if (qz::ErrorInfoPending() && GetErrorInfo(0, &saved_) != S_OK) saved_ = nullptr;
}

CQZErrorInfoKeeper::~CQZErrorInfoKeeper() {
  if (saved_) SetErrorInfo(0, saved_);
}
