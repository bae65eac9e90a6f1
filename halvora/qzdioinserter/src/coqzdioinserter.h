// CoQZDIOInserter (Halvora.QZDIOInserter): drives and watches local-insertion equipment through three pins
// of a digital I/O card: the actuate output (set while an insertion runs), the enable-detect input and the
// on-air-detect input. The actuate pin's level is the insertion state; Connect and DisConnect reset it.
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

class CoQZDIOInserter
    : public qz::ComClass<CoQZDIOInserter, IQZDevice, IQZLocalInsertionDevice2, QZDeviceSourceBase,
                          qz::SupportsErrorInfo<IQZDevice, IQZDeviceSource, IQZLocalInsertionDevice2>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZDIOInserter, IQZDevice> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZDIOInserter, IQZDevice>::Method;
  using qz::ClassMethods<CoQZDIOInserter, IQZDevice>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDIOInserter,
      .progid = u"Halvora.QZDIOInserter.1",
      .version_independent_progid = u"Halvora.QZDIOInserter",
      .description = u"QZDIOInserter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
      .typelib = LIBID_HalvoraTypeLibrary,
  };

  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;
  HRESULT Destroy() override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT get_ExternalEnable(LONG* pVal) override;
  HRESULT get_OnAir(LONG* pVal) override;
  const CLSID& GetObjectCLSID() const override { return CLSID_QZDIOInserter; }

 private:
  HRESULT ReadRegistry(const std::u16string& path);
  HRESULT ReadInput(LPCWSTR method, LONG pin, LPCWSTR step, LONG* pVal);

  qz::QZDIODeviceLink link_;
  LONG actuate_pin_ = 4;        // configuration
  LONG enable_detect_pin_ = 3;  // configuration
  LONG on_air_detect_pin_ = 2;  // configuration
};
