// CoQZBufferDescriptor: see coqzbufferdescriptor.h.
#include "coqzbufferdescriptor.h"

#include "framework/qzerrors.h"

namespace {

// An empty text gives null and S_FALSE; otherwise a new copy and S_OK.
HRESULT CopyOut(const CQZMethodContext& ctx, const std::u16string& text, BSTR* out) {
  *out = nullptr;
  // S_FALSE still passes SUCCEEDED, so a caller must compare with S_OK or test the pointer before
  // it reads the text.
  if (text.empty()) return S_FALSE;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // A failed allocation leaves by exception with *out already null; the MethodFrame around the
  // calling getter is what stands between it and the COM caller.
  if (!*out) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  return S_OK;
}

}  // namespace

// The getters share one shape: the check of the out pointer comes first inside the frame, because
// the line after it writes through that pointer without another test.
HRESULT CoQZBufferDescriptor::GetBufferType(tagQZBufferType* pType) {
  CQZMethodContext ctx(kClsid, u"GetBufferType");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pType != nullptr, u"pType");
    *pType = m_eBufferType;
  });
}

HRESULT CoQZBufferDescriptor::GetBufferRect(RECT* pBufferRect) {
  CQZMethodContext ctx(kClsid, u"GetBufferRect");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pBufferRect != nullptr, u"pBufferRect");
    *pBufferRect = m_rcBuffer;
  });
}

HRESULT CoQZBufferDescriptor::GetScrollAction(DWORD* pAction) {
  CQZMethodContext ctx(kClsid, u"GetScrollAction");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pAction != nullptr, u"pAction");
    *pAction = m_dwScrollAction;
  });
}

HRESULT CoQZBufferDescriptor::GetPauseTime(LONG* pPauseTime) {
  CQZMethodContext ctx(kClsid, u"GetPauseTime");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pPauseTime != nullptr, u"pPauseTime");
    *pPauseTime = m_lPauseTime;
  });
}

// The lambda returns CopyOut's result, so S_FALSE for an empty name reaches the caller. The copy
// belongs to the caller, who frees it with SysFreeString.
HRESULT CoQZBufferDescriptor::GetSceneName(BSTR* pSceneName) {
  CQZMethodContext ctx(kClsid, u"GetSceneName");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSceneName != nullptr, u"pSceneName");
    return CopyOut(ctx, m_wsSceneName, pSceneName);
  });
}

HRESULT CoQZBufferDescriptor::GetChannelNumber(BSTR* pChannelNumber) {
  CQZMethodContext ctx(kClsid, u"GetChannelNumber");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pChannelNumber != nullptr, u"pChannelNumber");
    return CopyOut(ctx, m_wsChannelNumber, pChannelNumber);
  });
}
