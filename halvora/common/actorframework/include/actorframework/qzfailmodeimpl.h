// QZFailModeImpl: the fail mode every actor class carries (IQZFailMode). It tells the actor's parent what to do
// when the actor's Build fails: pass the failure on (throw), drop the actor silently (ignore, alt) or drop it and
// log the failure (log). The mode comes from the costume attribute "fail-mode" or from SetFailMode.
#pragma once

#include "idl/halvora.h"

#include <string_view>

class QZFailModeImpl;
class QZAttributeList;

// Lets qz::ComClass answer IQZFailMode with the part listed among a class's interfaces.
template <>
struct qz_interface_traits<QZFailModeImpl> {
  static constexpr const IID& iid = IID_IQZFailMode;
  using base = IUnknown;
};

class QZFailModeImpl : public IQZFailMode {
 public:
  virtual ~QZFailModeImpl() = default;

  // Stores any value unchecked; no error info.
  HRESULT SetFailMode(tagQZFailMode eFailMode) override;
  // E_POINTER without error info for a null pointer.
  HRESULT GetFailMode(tagQZFailMode* peFailMode) override;

  // The class identity named in this part's method contexts (the actor class's).
  virtual const CLSID& GetObjectCLSID() const = 0;

  // Reads "fail-mode" (ignoring case: "throw", "ignore", "Alt", "log"; any other text gives throw). A costume
  // without the attribute leaves the mode as it was.
  HRESULT SetCostume(IQZCostume* pIQZCostume);
  HRESULT InitClone(const QZFailModeImpl* pOriginal);

 protected:
  tagQZFailMode m_eFailMode = FM_Throw_e;
};

// Appends the description of "fail-mode" (single choice, default "throw", values "throw", "ignore", "log").
void AddFailModeAttribute(QZAttributeList& list);

// What a parent does with a child whose Build failed: true when the child is dropped (ignore, alt, log; a
// logged failure is chained as step and handed to the logger, an ignored one discarded), false when the failure
// is to be passed on (throw, any other value, or no mode to be had).
bool DropFailedChild(IUnknown* child, HRESULT hr, const class CQZMethodContext& ctx, std::u16string_view step);
