// CoQZBufferDescriptor (internal, not registered): one horizontal strip of a grid set shown by scrolling: header
// or body rows, its rectangle, whether the scroll holds when it has arrived and for how long. The grid scene
// fills a descriptor through the setters below before it hands out the first reference; readers only get.
// No lock: a descriptor does not change once it is handed out.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzenumimpl.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <memory>
#include <string>
#include <vector>

class CoQZBufferDescriptor : public qz::ComClass<CoQZBufferDescriptor, IQZBufferDescriptor,
                                                 qz::SupportsErrorInfo<IQZBufferDescriptor>,
                                                 qz::FreeThreadedMarshaler> {
 public:
  static constexpr CLSID kClsid = CLSID_QZBufferDescriptor;

  // ---- IQZBufferDescriptor -----------------------------------------------------------------------------------
  HRESULT GetBufferType(tagQZBufferType* pType) override;
  HRESULT GetBufferRect(RECT* pBufferRect) override;
  HRESULT GetScrollAction(DWORD* pAction) override;
  HRESULT GetPauseTime(LONG* pPauseTime) override;
  HRESULT GetSceneName(BSTR* pSceneName) override;
  HRESULT GetChannelNumber(BSTR* pChannelNumber) override;

  // ---- for the grid scene, before the descriptor is handed out -----------------------------------------------
  void SetBufferRect(const RECT& rc) { m_rcBuffer = rc; }
  void SetSceneName(std::u16string_view name) { m_wsSceneName = name; }
  void SetChannelNumber(std::u16string_view number) { m_wsChannelNumber = number; }
  tagQZBufferType m_eBufferType = BT_Body_e;
  DWORD m_dwScrollAction = 0;  // 0 scrolls through; 16 holds
  LONG m_lPauseTime = 0;       // seconds, with the hold only

 private:
  RECT m_rcBuffer{0, 0, 0, 0};
  std::u16string m_wsSceneName;
  std::u16string m_wsChannelNumber;
};

// The strips of one set in top-to-bottom order, one reference each; owned by whoever holds the pointer.
using QZBufferDescriptorVector = std::vector<qz::ComPtr<IQZBufferDescriptor>>;

using QZEnumBufferDescriptors = QZEnumXXXXImpl<IQZEnumBufferDescriptors, CLSID_QZEnumBufferDescriptors, IUnknown*,
                                               QZEnumInterfacePolicy<IUnknown>>;
