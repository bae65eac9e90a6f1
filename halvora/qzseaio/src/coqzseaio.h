// CoQZSeaIO (Halvora.QZSeaIO): a Sealevel digital I/O card reached through the SeaIO library. Initialize
// reads the card number and the pin map from the device key and opens the card; the bit methods drive and
// read its lines under the object lock, so calls on one card never overlap.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzdiopins.h"
#include "halvora/qzmessagecodes.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "idl/halvoracategories.h"

#include <mutex>

class CoQZSeaIO : public qz::ComClass<CoQZSeaIO, IQZDIO, IQZDevice, qz::SupportsErrorInfo<IQZDIO, IQZDevice>,
                                      qz::FreeThreadedMarshaler>,
                  public qz::ClassMethods<CoQZSeaIO, IQZDIO> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSeaIO,
      .progid = u"Halvora.QZSeaIO.1",
      .version_independent_progid = u"Halvora.QZSeaIO",
      .description = u"QZSeaIO Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
      .typelib = LIBID_HalvoraTypeLibrary,
  };

  // ---- IQZDIO -------------------------------------------------------------------------------------------
  HRESULT SetBit(LONG nBit) override { return pins_.SetBit(this, nBit); }
  HRESULT ResetBit(LONG nBit) override { return pins_.ResetBit(this, nBit); }
  HRESULT SetPin(LONG nPin) override { return pins_.SetPin(this, nPin); }
  HRESULT ResetPin(LONG nPin) override { return pins_.ResetPin(this, nPin); }
  HRESULT ReadPin(LONG nPin, LONG* pnStatus) override { return pins_.ReadPin(this, nPin, pnStatus); }
  HRESULT WritePin(LONG nPin, LONG nStatus) override { return pins_.WritePin(this, nPin, nStatus); }
  HRESULT ReadBit(LONG nBit, LONG* pnStatus) override;
  HRESULT WriteBit(LONG nBit, LONG nStatus) override;
  // ---- IQZDevice --------------------------------------------------------------------------------------------
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override { return S_OK; }
  HRESULT DisConnect() override { return S_OK; }
  HRESULT Destroy() override;

 private:
  HRESULT ReadRegistry(const std::u16string& key);

  qz::QZDIOPins pins_{CLSID_QZSeaIO, qz::halvora::kMsgSeaIOUnmappedPin};
  std::mutex lock_;            // every library call
  bool initialized_ = false;   // lock_
  USHORT card_number_ = 0;     // configuration
  DWORD handle_ = 0;           // lock_
  LONG highest_bit_ = 7;       // lock_ (written by Initialize)
};
