// CoQZDIOAudioSwitch (Halvora.QZDIOAudioSwitch): moves an external audio switch between its two inputs by
// one output pin of a digital I/O card: "left" resets the pin (relay open), "right" sets it (relay closed).
// Video requests it does not handle go up its source chain.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzdevicesourcebase.h"
#include "halvora/qzdiodevicelink.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "idl/halvoracategories.h"

class CoQZDIOAudioSwitch
    : public qz::ComClass<CoQZDIOAudioSwitch, IQZDevice, QZDeviceSourceBase, IQZAudioSelector, IQZVideoSelector,
                          qz::SupportsErrorInfo<IQZDevice, IQZDeviceSource, IQZAudioSelector, IQZVideoSelector>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZDIOAudioSwitch, IQZDevice> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZDIOAudioSwitch, IQZDevice>::Method;
  using qz::ClassMethods<CoQZDIOAudioSwitch, IQZDevice>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDIOAudioSwitch,
      .progid = u"Halvora.QZDIOAudioSwitch.1",
      .version_independent_progid = u"Halvora.QZDIOAudioSwitch",
      .description = u"QZDIOAudioSwitch Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
      .typelib = LIBID_HalvoraTypeLibrary,
  };

  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;
  HRESULT Destroy() override;
  HRESULT SelectAudioSource(LPCWSTR pwszSource) override;
  HRESULT SelectVideoSource(LPCWSTR pwszSource) override;
  const CLSID& GetObjectCLSID() const override { return CLSID_QZDIOAudioSwitch; }

 private:
  HRESULT ReadRegistry(const std::u16string& path);

  qz::QZDIODeviceLink link_;
  LONG actuate_pin_ = 12;  // configuration
};
