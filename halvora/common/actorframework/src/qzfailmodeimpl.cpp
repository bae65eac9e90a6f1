// QZFailModeImpl and the parent's rule for a child whose Build failed; see qzfailmodeimpl.h.
#include "actorframework/qzfailmodeimpl.h"

#include "base/asciicase.h"
#include "com/errorinfo.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcostumereaders.h"

// Keeps an actor's fail mode, takes it from a costume, and applies it when a child has failed.
// SetCostume turns the fail-mode text into m_eFailMode, InitClone copies it, and DropFailedChild
// asks a child for it through IQZFailMode to tell the parent whether it may go on without that
// child.
HRESULT QZFailModeImpl::SetFailMode(tagQZFailMode eFailMode) {
  m_eFailMode = eFailMode;
  return S_OK;
}

HRESULT QZFailModeImpl::GetFailMode(tagQZFailMode* peFailMode) {
  if (!peFailMode) return E_POINTER;
  *peFailMode = m_eFailMode;
  return S_OK;
}

HRESULT QZFailModeImpl::SetCostume(IQZCostume* pIQZCostume) {
  CQZMethodContext ctx(GetObjectCLSID(), u"SetCostume");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::Bstr text;
    // A failed read ends here, so the mode set earlier stays in force.
    if (FAILED(GetCostumeString(pIQZCostume, u"fail-mode", &text))) return;
    static constexpr struct {
      std::u16string_view word;
      tagQZFailMode mode;
    } kModes[] = {{u"throw", FM_Throw_e}, {u"ignore", FM_Ignore_e}, {u"Alt", FM_Alt_e}, {u"log", FM_Log_e}};
    // Set before the search, so a text that matches no word gives throw instead of keeping an
    // earlier mode.
    m_eFailMode = FM_Throw_e;
    for (const auto& m : kModes) {
      if (qz::EqualsIgnoringAsciiCase(text.View(), m.word)) {
        m_eFailMode = m.mode;
        break;
      }
    }
  });
}

HRESULT QZFailModeImpl::InitClone(const QZFailModeImpl* pOriginal) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    m_eFailMode = pOriginal->m_eFailMode;
  });
}

void AddFailModeAttribute(QZAttributeList& list) {
  list.AddAttribute(u"fail-mode", AT_Single_Enum_e);
  list.SetDefaultValue(u"throw");
  list.AddValidValue(u"throw");
  list.AddValidValue(u"ignore");
  list.AddValidValue(u"log");
}

bool DropFailedChild(IUnknown* child, HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step) {
  tagQZFailMode mode = FM_Throw_e;
  qz::ComPtr<IQZFailMode> failMode;
  {
    CQZErrorInfoKeeper keep;  // asking for the mode must not disturb the child's error
    // A null child, a child without IQZFailMode and a failing GetFailMode all count as throw; the
    // assignment also covers a call that wrote mode before it failed.
    if (!child || FAILED(child->QueryInterface(&failMode)) || !failMode ||
        FAILED(failMode->GetFailMode(&mode)))
      mode = FM_Throw_e;
  }
  switch (mode) {
    case FM_Ignore_e:
    case FM_Alt_e: {
      qz::ComPtr<IErrorInfo> discarded;
      // GetErrorInfo takes the error object off the thread, so an ignored failure cannot show up
      // as the error of a later call.
      GetErrorInfo(0, discarded.ReleaseAndGetAddressOf());
      return true;
    }
    case FM_Log_e: {
      qz::ComPtr<IQZErrorInfo> item;
      if (qz::ChainInterfaceErrorInfo(hr, child, IID_IQZActor, ctx, __LINE__, qz::SourceFileName(std::source_location::current()), step,
                                      item.ReleaseAndGetAddressOf()) &&
          item)
        ::LogErrorItem(item.Get());
      return true;
    }
    default:
      // The thread's error object is left in place here, for the caller to pass on.
      return false;
  }
}
