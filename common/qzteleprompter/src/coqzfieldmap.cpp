// CoQZFieldMap: the fields of one data-driven text; see coqzfieldmap.h.
#include "coqzfieldmap.h"

#include "framework/qzlogiffailed.h"
#include "com/marshal.h"
#include "coqzfield.h"
#include "framework/qzmethodframe.h"

#include <mutex>

namespace {

void CheckKey(const CQZMethodContext& ctx, LPCWSTR lpwsName, LONG lRowNum) {
  qz::CheckParameter(ctx, lpwsName != nullptr, u"lpwsName");
  qz::CheckParameter(ctx, lRowNum >= 0, u"lRowNum");
}

}  // namespace

void CoQZFieldMap::FinalRelease() {
  CQZErrorInfoKeeper keep;
  Destroy();
}

HRESULT CoQZFieldMap::Create() {
  return Method(u"Create", [](const CQZMethodContext&) {});
}

HRESULT CoQZFieldMap::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    for (auto& [key, field] : fields_) {
      field->Destroy();
      qz::DiscardErrorInfo();
    }
    fields_.clear();
  });
}

HRESULT CoQZFieldMap::CreateField(LPCWSTR lpwsName, LONG lRowNum, LPCWSTR lpwsDefault) {
  return Method(u"CreateField", [&](const CQZMethodContext& ctx) {
    CheckKey(ctx, lpwsName, lRowNum);
    Key key(lRowNum, lpwsName);
    {
      std::lock_guard<std::recursive_mutex> guard(ObjectLock());
      if (fields_.count(key)) return;  // the first field, with its first default text, stays
    }

    // The new field is made and declared without the lock.
    qz::ComPtr<CoQZField> made;
    HRESULT hr = CoQZField::CreateObject(&made);
    if (FAILED(hr)) qz::ChainIfFailed(hr, ctx, u"Instantiate new QZField object");
    qz::ComPtr<IQZField> field(static_cast<IQZField*>(made.Get()));
    made = nullptr;
    try {
      qz::ChainIfFailed(field->Create(lpwsName, lRowNum, lpwsDefault), field, ctx, u"");
      std::lock_guard<std::recursive_mutex> guard(ObjectLock());
      // When another thread declared the same key meanwhile, its field is the one that stays.
      if (!fields_.emplace(std::move(key), field).second) {
        field->Destroy();
        qz::DiscardErrorInfo();
      }
    } catch (...) {
      CQZErrorInfoKeeper keep;
      HRESULT destroyed = field->Destroy();
      if (FAILED(destroyed)) qz::LogIfFailed(destroyed, field.Get(), ctx, u"Destroy QZField object");
      throw;
    }
  });
}

HRESULT CoQZFieldMap::DestroyField(LPCWSTR lpwsName, LONG lRowNum) {
  return Method(u"DestroyField", [&](const CQZMethodContext& ctx) -> HRESULT {
    CheckKey(ctx, lpwsName, lRowNum);
    qz::ComPtr<IQZField> field;
    {
      std::lock_guard<std::recursive_mutex> guard(ObjectLock());
      auto found = fields_.find(Key(lRowNum, lpwsName));
      if (found == fields_.end()) return E_FAIL;  // no such field; no error info
      field = std::move(found->second);
      fields_.erase(found);
    }
    HRESULT hr = field->Destroy();
    if (FAILED(hr)) qz::LogIfFailed(hr, field.Get(), ctx, u"Destroy QZField object");
    return hr;
  });
}

HRESULT CoQZFieldMap::ResolveFields(IQZTelePrompter* pIQZTelePrompter) {
  return Method(u"ResolveFields", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZTelePrompter != nullptr, u"pIQZTelePrompter");
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    for (auto& [key, field] : fields_) {
      HRESULT hr = field->Resolve(pIQZTelePrompter);
      if (FAILED(hr)) qz::LogIfFailed(hr, field.Get(), ctx, u"Resolve QZField");  // the walk goes on
    }
  });
}

HRESULT CoQZFieldMap::Find(LPCWSTR lpwsName, LONG lRowNum, IQZField** ppIQZField) {
  return Method(u"Find", [&](const CQZMethodContext& ctx) -> HRESULT {
    CheckKey(ctx, lpwsName, lRowNum);
    qz::CheckPointer(ctx, ppIQZField, u"ppIQZField");
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    auto found = fields_.find(Key(lRowNum, lpwsName));
    if (found == fields_.end()) return E_FAIL;  // no such field; no error info, nothing written
    HRESULT hr = found->second->QueryInterface(ppIQZField);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"").Param(u"IID", IID_IQZField).Throw();
    return S_OK;
  });
}
