// CoQZFontEngine: the process's font renderer cache; see coqzfontengine.h.
#include "coqzfontengine.h"

#include "com/activation.h"
#include "com/guid.h"
#include "com/marshal.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <utility>

// Answers font requests with shared renderers: GetFont asks FindFontRenderer for a cached one and,
// on a miss, has the enumerator make it, stores it and queries it for the caller. Create must have
// installed that enumerator first, so it decides which class later misses go to. Failures are
// thrown as error items inside the lambdas, and the surrounding frame turns them into the returned
// HRESULT. The cache and the enumerator are the shared state, reached under the object lock by
// these methods, while the final release empties the cache through ClearFontMaps and then drops
// the enumerator.
void CoQZFontEngine::FinalRelease() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZFontEngine, u"FinalRelease");
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(ClearFontMaps(), ctx, u"Clear Font Maps"); });
  enumerator_ = nullptr;
}

// ---- configuration ----------------------------------------------------------------------------------------------

HRESULT CoQZFontEngine::Create(LPWSTR pwszRegistryKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
    // A key given with its trailing backslash gets no second one.
    std::u16string path = pwszRegistryKey;
    // The empty test comes first because back() may not be called on an empty string. "A\B" and
    // "A\B\" both lead to "A\B\FontEngine"; an empty key leads to "\FontEngine".
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += u"FontEngine";

    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Key").Param(u"KEY", path).Throw();
    std::u16string text;
    // The result is held back until the key is closed, so a failed read does not skip the close,
    // and the read failure is reported ahead of a close failure.
    const HRESULT read =
        QueryStringFromRegistry(CLSID_QZFontEngine, key.Get(), path.c_str(), u"EnumeratorCLSID", &text);
    const LONG closed = key.Close();
    qz::ChainIfFailed(read, ctx, u"EnumeratorCLSID");
    if (closed != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Key").Param(u"KEY", path).Throw();

    CLSID clsid{};
    HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Convert to CLSID").Param(u"CLSID", text).Throw();

    // The new enumerator stays in a local until its own Create has succeeded. A throw from any
    // step up to there releases it and leaves enumerator_ as it was.
    qz::ComPtr<IQZFontEnumerator> enumerator;
    qz::CreateInstanceOrRaise(ctx, clsid, &enumerator, u"Create Enumerator");
    qz::ChainIfFailed(enumerator->Create(), enumerator, ctx, u"Enumerator::Create");

    // Declared outside the guarded block so that the old enumerator is released after the lock is
    // left; its last release can run code of another class.
    qz::ComPtr<IQZFontEnumerator> previous;
    {
      qz::ObjectLockGuard guard(this);
      previous = std::exchange(enumerator_, std::move(enumerator));
    }
  });
}

// ---- the cache ----------------------------------------------------------------------------------------------------

HRESULT CoQZFontEngine::GetFont(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight, tagQZFontStyle dwStyle,
                                DWORD dwCharSet, REFIID riid, void** ppvObject) {
  return Method(u"GetFont", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszFaceName != nullptr, u"pwszFaceName");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    const FontKey key{pwszFaceName, nHeight, nWidth, nWeight, static_cast<int32_t>(dwStyle), dwCharSet};

    // FindFontRenderer takes this same lock again on this thread, so the object lock has to be
    // re-entrant.
    qz::ObjectLockGuard guard(this);
    if (SUCCEEDED(FindFontRenderer(key, riid, ppvObject))) return;
    qz::DiscardErrorInfo();  // the miss (or a renderer without riid) is not reported

    if (!enumerator_) {
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"Create Renderer")
          .Param(u"Reason", u"The font engine has no enumerator: Create has not succeeded")
          .Throw();
    }
    qz::ComPtr<IQZFontRenderer> renderer;
    qz::ChainIfFailed(enumerator_->CreateFontRenderer(pwszFaceName, nHeight, nWidth, nWeight, dwStyle, dwCharSet,
                                                      QZ_IID_PPV_ARGS(&renderer)),
                      enumerator_, ctx, u"Create Renderer");
    // Stored before the query, so a renderer that lacks riid still serves a later request for an
    // interface it has.
    cache_[key] = renderer;  // replaces a renderer that did not answer riid
    const HRESULT hr = renderer->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for caller").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZFontEngine::FindFontRenderer(const FontKey& key, REFIID riid, void** ppvObject) {
  CQZMethodContext ctx(CLSID_QZFontEngine, u"FindFontRenderer");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ObjectLockGuard guard(this);
    auto found = cache_.find(key);
    // A miss is returned, not thrown, so it creates no error item; GetFont treats it like the
    // thrown query failure below and goes on to make a renderer.
    if (found == cache_.end()) return E_FAIL;
    const HRESULT hr = found->second->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI Existing Font").Param(u"IID", riid).Throw();
    return S_OK;
  });
}

HRESULT CoQZFontEngine::ClearFontCache() {
  return Method(u"ClearFontCache", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ClearFontMaps(), ctx, u"Clear Font Maps");
  });
}

HRESULT CoQZFontEngine::ClearFontMaps() {
  CQZMethodContext ctx(CLSID_QZFontEngine, u"ClearFontMaps");
  return qz::FunctionFrame(ctx, [&] {
    // Swapping with an empty map takes the entries out under the lock in one short step; they are
    // destroyed with this local.
    FontCache released;
    {
      qz::ObjectLockGuard guard(this);
      released.swap(cache_);
    }
  });
}
