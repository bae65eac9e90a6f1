// CoQZDeviceSource (Halvora.QZDeviceSource): the stage manager's link to one device that acts may drive (a
// video window, a decoder, a switch). The stage manager makes one for each distinct "Source" text among its
// tracks' VideoWindow... and DeviceSource... keys; acts reach it only through a device-source handle. The
// chain logic and its state come from QZDeviceSourceBase; this class maps the device operations onto it.
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZDeviceSource).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzdevicesourcebase.h"
#include "idl/halvora.h"

class CoQZDeviceSource : public qz::ComClass<CoQZDeviceSource, IQZDevice, QZDeviceSourceBase,
                                             qz::SupportsErrorInfo<IQZDeviceSource>,  // ISupportErrorInfo
                                             qz::FreeThreadedMarshaler>,              // IMarshal
                         public qz::ClassMethods<CoQZDeviceSource, IQZDevice> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZDeviceSource, IQZDevice>::Method;
  using qz::ClassMethods<CoQZDeviceSource, IQZDevice>::MethodOf;

 public:
  static constexpr qz::CategoryInfo kCategories[] = {{CATID_HalvoraObjects, u"Halvora Objects"}};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDeviceSource,
      .progid = u"Halvora.QZDeviceSource.1",
      .version_independent_progid = u"Halvora.QZDeviceSource",
      .description = u"QZDeviceSource Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_HalvoraTypeLibrary,
  };

  // ---- IQZDestroy, IQZDevice -----------------------------------------------------------------------------------
  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZDeviceSource; }
};
