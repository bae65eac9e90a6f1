// CoQZWinRTDIO (Halvora.QZWinRTDIO): a port-I/O digital card with one 8-bit input port and one 8-bit output
// port, reached through the WinRT driver's device object. Inputs read inverted; the output byte is kept in a
// shadow so that one line changes without disturbing the others, and the port is never read back after
// Initialize. Every driver call and every change of the shadow runs under the object lock.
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
#include <string>

class CoQZWinRTDIO : public qz::ComClass<CoQZWinRTDIO, IQZDIO, IQZDevice, qz::SupportsErrorInfo<IQZDIO, IQZDevice>,
                                         qz::FreeThreadedMarshaler>,
                     public qz::ClassMethods<CoQZWinRTDIO, IQZDIO> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZWinRTDIO,
      .progid = u"Halvora.QZWinRTDIO.1",
      .version_independent_progid = u"Halvora.QZWinRTDIO",
      .description = u"QZWinRTDIO Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
      .typelib = LIBID_HalvoraTypeLibrary,
  };

  // ---- IQZDIO -------------------------------------------------------------------------------------------
  HRESULT SetBit(LONG nBit) override { return pins_.SetBit(this, nBit); }
  HRESULT ResetBit(LONG nBit) override { return pins_.ResetBit(this, nBit); }
  HRESULT ReadBit(LONG nBit, LONG* pnStatus) override;
  HRESULT WriteBit(LONG nBit, LONG nStatus) override;
  HRESULT SetPin(LONG nPin) override { return pins_.SetPin(this, nPin); }
  HRESULT ResetPin(LONG nPin) override { return pins_.ResetPin(this, nPin); }
  HRESULT ReadPin(LONG nPin, LONG* pnStatus) override { return pins_.ReadPin(this, nPin, pnStatus); }
  HRESULT WritePin(LONG nPin, LONG nStatus) override { return pins_.WritePin(this, nPin, nStatus); }
  // ---- IQZDevice --------------------------------------------------------------------------------------------
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override { return S_OK; }
  HRESULT DisConnect() override { return S_OK; }
  HRESULT Destroy() override;

 private:
  HRESULT ReadRegistry(const std::u16string& key);
  HRESULT GetBaseAddress();
  // One port command (7 read, 10 write) at base + offset; false with the last error set.
  bool PortCommand(DWORD command, DWORD offset, DWORD* value);

  qz::QZDIOPins pins_{CLSID_QZWinRTDIO, qz::halvora::kMsgWinRTUnmappedPin};
  std::mutex lock_;                          // every driver call and the shadow
  bool initialized_ = false;                 // lock_
  DWORD input_port_ = 0;                     // configuration
  DWORD output_port_ = 2;                    // configuration
  std::u16string device_name_ = u"SeaLevel1";  // configuration
  HANDLE device_ = INVALID_HANDLE_VALUE;     // lock_
  LONG highest_bit_ = 7;                     // lock_
  BYTE shadow_ = 0;                          // lock_
  DWORD base_address_ = 0;                   // lock_
};
